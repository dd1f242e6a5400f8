// The test mail through the mail layer KestrovaSendEmail uses: on a background task for the window,
// and straight through for "/test ADDRESS" on the console.
#pragma once

#include <string>

#include "mail.h"
#include "settings_form.h"

namespace kestrova {

// Sends one test mail and stores a rotated refresh token as KestrovaSendEmail does. stop, when
// given, ends the attempt early where the way allows it (the window's Stop).
SendOutcome SendTestMail(const TestMailJob& job, const CancelSignal* stop = nullptr);

// "/test ADDRESS": the test mail with the stored values; its lines go to the console the program
// was started from (or to its redirected output). 0 when sent, 1 otherwise.
int RunTestFromConsole(const std::wstring& address);

}  // namespace kestrova
