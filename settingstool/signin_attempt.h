// The sign-in as a user run on a background task for the window, and straight through for
// "/signin device|browser ADDRESS" on the console.
#pragma once

#include <windows.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "background_task.h"
#include "user_signin.h"

namespace kestrova {

// What the window and its task share. The task runs the flow and stores what it left (unless
// cancelled); what it waits for goes to the window as WM_TASK_PROGRESS, its end as WM_TASK_ENDED.
struct SignInAttempt {
    UserSignInRequest request;
    bool secretTyped = false;  // the client secret was typed in the window: stored with the rest

    std::mutex lock;  // guards the three below
    std::wstring status, userCode, address;

    UserSignInResult result;
    std::wstring storeProblem;          // the sign-in worked but the store refused a value
    std::vector<std::wstring> written;  // the settings the sign-in stored
};

// Starts the attempt's flow on a task that reports to window; null when it could not start.
std::shared_ptr<BackgroundTask> StartSignIn(HWND window, const std::shared_ptr<SignInAttempt>& attempt);

// "/signin device DEVICE-ADDRESS" or "/signin browser AUTHORIZATION-ADDRESS" with the stored token
// address, client and scope; 0 when signed in and stored, 1 otherwise.
int RunSignInFromConsole(const std::wstring& flow, const std::wstring& address);

}  // namespace kestrova
