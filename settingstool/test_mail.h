// The test mail through the mail layer KestrovaSendEmail uses: on a worker thread for the window,
// and straight through for "/test ADDRESS" on the console.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>

#include "handles.h"
#include "mail.h"
#include "settings_form.h"

namespace kestrova {

// The window's message when an attempt has ended; lParam is the attempt's id.
inline constexpr UINT WM_TEST_MAIL_ENDED = WM_APP + 1;

// One attempt, shared by the window and its worker: the worker fills in the outcome, then posts
// WM_TEST_MAIL_ENDED unless the window has let go of the attempt (Stop, Save, Cancel). A stopped
// attempt runs on to the mail layer's own time limits, its outcome unread.
struct TestMailAttempt {
    TestMailJob job;
    HWND window = nullptr;
    LPARAM id = 0;
    std::atomic<bool> abandoned{false};
    SendOutcome outcome;
    unique_handle thread;  // owned by the window's thread, closed when the attempt ends or is left
};

// Starts the attempt on a worker thread; false when the thread could not be started.
bool StartTestMail(const std::shared_ptr<TestMailAttempt>& attempt);

// Sends one test mail and stores a rotated refresh token as KestrovaSendEmail does.
SendOutcome SendTestMail(const TestMailJob& job);

// "/test ADDRESS": the test mail with the stored values; its lines go to the console the program
// was started from (or to its redirected output). 0 when sent, 1 otherwise.
int RunTestFromConsole(const std::wstring& address);

}  // namespace kestrova
