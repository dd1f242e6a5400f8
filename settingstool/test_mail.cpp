#include "test_mail.h"

#include "console_output.h"
#include "send_fax_mail.h"
#include "settings.h"
#include "settings_values.h"
#include "smtp_mail.h"
#include "text.h"

#include <new>

namespace kestrova {

namespace {

DWORD WINAPI TestMailThread(void* parameter) {
    // The thread holds its own share of the attempt, so a window gone first leaves nothing dangling.
    std::unique_ptr<std::shared_ptr<TestMailAttempt>> owned(static_cast<std::shared_ptr<TestMailAttempt>*>(parameter));
    TestMailAttempt& attempt = **owned;
    attempt.outcome = SendTestMail(attempt.job);
    if (!attempt.abandoned) PostMessageW(attempt.window, WM_TEST_MAIL_ENDED, 0, attempt.id);
    return 0;
}

}  // namespace

SendOutcome SendTestMail(const TestMailJob& job) {
    SendOutcome outcome;
    try {
        // As the mail sender does: a rotated refresh token is stored the moment the provider issues
        // it, since the provider may already have retired the old one.
        SignIn signIn = job.signIn;
        if (signIn.oauth) signIn.oauth->keepNewRefreshToken = KeepRefreshTokenIn(WriteSetting);
        outcome = SendSmtpMail(job.mail, job.server, signIn);
    } catch (const std::bad_alloc&) {
        outcome = SendOutcome{};
        outcome.description = L"out of memory while the mail was put together";
    } catch (...) {
        outcome = SendOutcome{};
        outcome.description = L"the mail layer failed unexpectedly";
    }
    return outcome;
}

bool StartTestMail(const std::shared_ptr<TestMailAttempt>& attempt) {
    auto* share = new std::shared_ptr<TestMailAttempt>(attempt);
    attempt->thread.reset(CreateThread(nullptr, 0, TestMailThread, share, 0, nullptr));
    if (!attempt->thread) {
        delete share;
        return false;
    }
    return true;
}

int RunTestFromConsole(const std::wstring& address) {
    ConsoleOutput console;
    if (!LooksLikeAddress(address)) {
        console.Line(L"Usage: KestrovaSettings /test ADDRESS (an e-mail address with \"@\" and \".\")");
        return 1;
    }
    const SettingsForm form = LoadForm(ReadSetting);
    console.Line(L"Sending a test mail to " + address + L"...");
    const SendOutcome outcome = SendTestMail(MakeTestMail(form, address, ReadSetting));
    for (const std::wstring& line : OutcomeLines(outcome)) console.Line(line);
    return outcome.sent ? 0 : 1;
}

}  // namespace kestrova
