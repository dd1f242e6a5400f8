// The one call the job and the settings tool's test mail send through: the way mail_api names.
#include "mail.h"

#include "line_filter.h"
#include "settings_values.h"
#include "text.h"
#include "transfer.h"

#include <vector>

namespace kestrova {

namespace {

SendOutcome SendTheWay(const OutgoingMail& mail, const MailServer& server, const SignIn& signIn,
                            const CancelSignal* stop) {
    // Every request of the send, to the token endpoint as to the mail's server, takes this way out.
    const std::string choice = Utf8FromWide(server.proxy);
    if (std::string problem = ProxyChoiceProblem(choice); !problem.empty()) {
        SendOutcome outcome;
        outcome.description = WideFromUtf8(problem) + L" The mail was not sent.";
        outcome.advice = "what to do: set proxy to direct, to http://host:port of the office's proxy, or leave it "
                         "empty for the system's proxy";
        return outcome;
    }
    ProxySetting proxy{choice, Utf8FromWide(server.proxyUser), Utf8FromWide(server.proxyPassword),
                       server.proxyWindowsSignIn};
    UseProxy(proxy);
    SecureZeroMemory(proxy.password.data(), proxy.password.size());
    // The way is decided before anything else, and before any lock is taken: an automatic
    // configuration that does not answer ends the attempt here, within its limit.
    std::vector<std::string> addresses;
    if (signIn.enabled && signIn.oauth) addresses.push_back(Utf8FromWide(signIn.oauth->tokenUrl));
    if (server.way == MailWay::Smtp && !server.address.empty()) {
        // As the SMTP client names the server; the scheme makes no other decision.
        const std::string host = Utf8FromWide(server.address);
        const bool bareIpv6 = host.find(':') != std::string::npos && host.front() != '[';
        const long port = server.port != 0 ? server.port : (server.startTls == 2 ? 465 : 25);
        addresses.push_back("smtp://" + (bareIpv6 ? "[" + host + "]" : host) + ":" + std::to_string(port));
    }
    for (const std::string& address : addresses) {
        const ProxyRoute way = DecideProxyNow(address);
        if (way.problem.empty()) continue;
        SendOutcome outcome;
        outcome.description = WideFromUtf8(way.problem) + L" The mail was not sent.";
        outcome.advice = way.advice;
        return outcome;
    }
    switch (server.way) {
    case MailWay::Smtp: return SendSmtpMail(mail, server, signIn);
    case MailWay::Graph: return SendGraphMail(mail, server, signIn, stop);
    case MailWay::Gmail: return SendGmailMail(mail, server, signIn, stop);
    case MailWay::Unknown: break;
    }
    // Never SMTP instead: the office chose another way, perhaps because its SMTP is closed.
    SendOutcome outcome;
    outcome.description = L"The setting mail_api holds \"" + FilterLineText(server.api.substr(0, 40)) +
                          L"\", which names no way for the mail (empty: SMTP, graph: Microsoft Graph, gmail: the "
                          L"Gmail API); the mail was not sent.";
    outcome.advice = "what to do: set mail_api to graph or gmail, or leave it empty for SMTP";
    return outcome;
}

// The way, and the proxy its last request took.
SendOutcome SendTheWayNamed(const OutgoingMail& mail, const MailServer& server, const SignIn& signIn,
                            const CancelSignal* stop) {
    SendOutcome outcome = SendTheWay(mail, server, signIn, stop);
    const ProxyRoute route = LastRouteOfThisThread();
    outcome.proxy = WideFromUtf8(route.proxy);
    const bool systemDecided = ReadProxyWay(Utf8FromWide(server.proxy)).kind == ProxyWayKind::System;
    if (systemDecided && !route.source.empty() && (!route.proxy.empty() || RunsAsLocalSystem())) {
        outcome.proxySource = WideFromUtf8(route.source);
    }
    return outcome;
}

}  // namespace

SendOutcome SendMail(const OutgoingMail& mail, const MailServer& server, const SignIn& signIn) {
    return SendTheWayNamed(mail, server, signIn, nullptr);
}

SendOutcome SendMailUnlessStopped(const OutgoingMail& mail, const MailServer& server, const SignIn& signIn,
                                  const CancelSignal& stop) {
    return SendTheWayNamed(mail, server, signIn, &stop);
}

}  // namespace kestrova
