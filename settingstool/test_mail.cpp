#include "test_mail.h"

#include "console_output.h"

#include <new>

namespace kestrova {

SendOutcome SendTestMail(const TestMailJob& job, const CancelSignal* stop) {
    SendOutcome outcome;
    try {
        // As the mail sender does: the token source stores a rotated refresh token the moment the
        // provider issues it, since the provider may already have retired the old one.
        outcome = stop ? SendMailUnlessStopped(job.mail, job.server, job.signIn, *stop)
                       : SendMail(job.mail, job.server, job.signIn);
    } catch (const std::bad_alloc&) {
        outcome = SendOutcome{};
        outcome.description = L"out of memory while the mail was put together";
    } catch (...) {
        outcome = SendOutcome{};
        outcome.description = L"the mail layer failed unexpectedly";
    }
    return outcome;
}

int RunTestFromConsole(const std::wstring& address) {
    ConsoleOutput console;
    if (!LooksLikeAddress(address)) {
        console.Line(L"Usage: KestrovaSettings /test ADDRESS (an e-mail address with \"@\" and \".\")");
        return 1;
    }
    const SettingsForm form = LoadFormInForce();
    console.Line(L"Sending a test mail to " + address + L"...");
    const SendOutcome outcome = SendTestMail(MakeTestMail(form, address, ReadSettingInForce));
    for (const std::wstring& line : OutcomeLines(outcome)) console.Line(line);
    return outcome.sent ? 0 : 1;
}

}  // namespace kestrova
