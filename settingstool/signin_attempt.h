// The sign-in as a user run on a worker thread for the window, and straight through for
// "/signin device|browser ADDRESS" on the console.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "handles.h"
#include "user_signin.h"

namespace kestrova {

// The window's messages: what the sign-in waits for changed, and the sign-in ended; lParam is the
// attempt's id.
inline constexpr UINT WM_SIGNIN_PROGRESS = WM_APP + 2;
inline constexpr UINT WM_SIGNIN_ENDED = WM_APP + 3;

// One attempt, shared by the window and its worker. The worker runs the flow, stores what it left
// (unless cancelled) and posts WM_SIGNIN_ENDED unless the window has cancelled it.
struct SignInAttempt {
    UserSignInRequest request;
    bool secretTyped = false;  // the client secret was typed in the window: stored with the rest
    HWND window = nullptr;
    LPARAM id = 0;
    std::atomic<bool> cancel{false};

    std::mutex lock;  // guards the three below
    std::wstring status, userCode, address;

    UserSignInResult result;
    std::wstring storeProblem;  // the sign-in worked but the store refused a value
    unique_handle thread;
};

bool StartSignIn(const std::shared_ptr<SignInAttempt>& attempt);

// "/signin device DEVICE-ADDRESS" or "/signin browser AUTHORIZATION-ADDRESS" with the stored token
// address, client and scope; 0 when signed in and stored, 1 otherwise.
int RunSignInFromConsole(const std::wstring& flow, const std::wstring& address);

}  // namespace kestrova
