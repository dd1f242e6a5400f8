// The window's words of a failed send, from its facts: the fields named by their labels and a
// value by the choice that stands for it. The log and the console word the same facts in the values'
// names (mailsender/mail_advice.cpp); neither is made from the other.
#include "failure_words.h"

#include "line_filter.h"
#include "text.h"
#include "token_advice.h"

namespace kestrova {

namespace {

// The facts carry UTF-8 text while the window shows UTF-16, so each fact that enters a sentence
// passes through here.
std::wstring Wide(const std::string& text) { return WideFromUtf8(text); }

// The same refusal needs different fields checked: with OAuth the password plays no part, so the
// advice turns to the mailbox's permissions and Scope.
std::wstring SignInWords(bool oauth) {
    if (oauth) {
        return L"what to do: the mail server refused the OAuth access token for the mailbox in User: check that the "
               L"app may send as this mailbox (mailbox permission, SMTP AUTH enabled for the mailbox) and that Scope "
               L"names the mail server";
    }
    return L"what to do: the mail server refused the user name or password: check User and Password (some providers "
           L"want an app password here)";
}

// Words only the three proxy failures of the switch; another transfer failure gives an empty
// string, which WindowFailureLines leaves out.
std::wstring ProxyWords(const FailureFacts& facts) {
    const std::wstring proxy = Wide(facts.route.proxy);
    const std::wstring server = Wide(facts.host) + L" port " + Wide(facts.hostPort);
    // Tells the person where the proxy was set. One taken from the Proxy field can only be
    // corrected there; one found otherwise can be corrected in the system's settings or overridden
    // by Proxy.
    const std::wstring where = facts.route.chosenBy == ProxyChosenBy::Value
                                   ? std::wstring(L"Proxy")
                                   : L"the system's proxy (netsh winhttp show proxy, Internet Options), or Proxy";
    switch (facts.transfer) {
    case TransferFailure::ProxyUnreachable:
        return L"what to do: the proxy " + proxy + L" does not answer: check " + where +
               L" (empty: the system's proxy, direct: none, or http://host:port)";
    case TransferFailure::ProxySignInRefused:
        // Must be asked before the general sentence: with the account withheld, entering a user
        // and password again would change nothing, as they are used only for a proxy named in
        // Proxy.
        if (facts.route.accountWithheld) {
            return L"what to do: the proxy " + proxy + L" came from " + Wide(facts.route.source) +
                   L", and the proxy's password is used only for a proxy named in Proxy: set Proxy to "
                   L"http://host:port of the office's proxy where Proxy user and Proxy password belong";
        }
        // The ending depends on what was offered to the proxy. With no credential offered, the
        // proxy must also be named in Proxy; otherwise the note says what an empty Proxy user
        // means. The parentheses around the choice are needed because + binds tighter than ?:.
        return L"what to do: the proxy " + proxy +
               L" did not take the sign-in: set Proxy user and Proxy password to the proxy account the office's IT "
               L"gives" +
               (facts.route.credential == ProxyCredential::None
                    ? std::wstring(L", and name that proxy in Proxy (a proxy an automatic configuration chose is "
                                   L"offered no sign-in)")
                    : std::wstring(L" (without a Proxy user the Windows sign-in is offered)"));
    case TransferFailure::ProxyRefusedTunnel:
        // The proxy's HTTP answer tells two cases apart. With 502 or 504 the proxy tried and could
        // not reach the server, so address and port are suspected; with 403 it would not open the
        // tunnel, which only its administrator or a direct way can change.
        if (facts.proxyAnswer >= 500) {
            return L"what to do: the proxy " + proxy + L" could not reach " + server +
                   L": check the server's address and port, and ask the office's IT whether the proxy may reach it";
        }
        return L"what to do: ask the office's IT to let the proxy " + proxy + L" open connections (CONNECT) to " +
               server + L", or set Proxy to \"None (direct)\" where the network reaches it without one";
    default: return {};
    }
}

// The APIs' sentences that name no fact of the failure.
const std::pair<ApiAdviceKind, const wchar_t*> kApiWords[] = {
    {ApiAdviceKind::GraphTokenRefused,
     L"what to do: Microsoft Graph did not take the access token, which is usually one issued for "
     L"another service: Scope must be https://graph.microsoft.com/.default for the app-only sign-in, "
     L"or https://graph.microsoft.com/Mail.Send offline_access for a user's sign-in (then sign in "
     L"again in KestrovaSettings)"},
    {ApiAdviceKind::GraphSendAsDenied,
     L"what to do: the mailbox in User may not send as the address in Sender: make Sender the "
     L"mailbox's own address, or give the mailbox Send As rights for it"},
    {ApiAdviceKind::GraphDraftDenied,
     L"what to do: a mail above 4 MB goes through a draft, which needs the permission Mail.ReadWrite "
     L"besides Mail.Send: grant it to the app (as an application permission for the app-only sign-in, "
     L"delegated for a user's) with an administrator's consent; with RBAC for Applications the "
     L"mailbox in User must be in the app's scope for both"},
    {ApiAdviceKind::GraphDenied,
     L"what to do: the app may not send as this mailbox: grant it Mail.Send (the application "
     L"permission for the app-only sign-in, the delegated one for a user's) with an administrator's "
     L"consent; with RBAC for Applications, the mailbox in User must be inside the app's management "
     L"scope"},
    {ApiAdviceKind::GraphNoSuchMailbox,
     L"what to do: Microsoft Graph knows no such mailbox in this tenant: put the mailbox's address "
     L"(its user principal name) in User"},
    {ApiAdviceKind::GraphMailboxNotOnline,
     L"what to do: the mailbox is not in Exchange Online (on-premises, inactive, soft-deleted or "
     L"without an Exchange Online licence), so Graph cannot send from it: use a mailbox in Exchange "
     L"Online, or send through SMTP"},
    {ApiAdviceKind::GmailTokenRefused,
     L"what to do: the Gmail API did not take the access token: Scope must be "
     L"https://www.googleapis.com/auth/gmail.send; sign in again in KestrovaSettings"},
    {ApiAdviceKind::GmailScopeMissing,
     L"what to do: the sign-in does not grant the Gmail API's scope: add "
     L"https://www.googleapis.com/auth/gmail.send to the app's OAuth consent screen, put it in Scope "
     L"and sign in again in KestrovaSettings"},
    {ApiAdviceKind::GmailNotEnabled,
     L"what to do: the Gmail API is not enabled in the app's Google Cloud project: enable it under "
     L"APIs & Services, then send again"},
    {ApiAdviceKind::GmailHeaderRefused,
     L"what to do: the Gmail API refused a header of the mail: Sender must be the signed-in Gmail "
     L"account's address or one of its send-as addresses, and recipient a valid address"},
};

// Kinds whose sentence needs a fact (the service's name or the mail's size) are built in the
// switch; the others are looked up in kApiWords. A new kind with a fixed sentence needs only a row
// in that table.
std::wstring ApiWords(const FailureFacts& facts) {
    const std::wstring size = Wide(ReadableSize(facts.mailBytes));
    const ApiAdviceKind which = ApiAdviceKindOf(facts);
    switch (which) {
    case ApiAdviceKind::Busy:
        // Only the exact value "graph" names Microsoft Graph; with anything else the sentence
        // speaks of the Gmail API.
        return std::wstring(L"what to do: ") + (facts.api == "graph" ? L"Microsoft Graph" : L"the Gmail API") +
               L" is busy with this mailbox or app: send again in a few minutes";
    case ApiAdviceKind::GraphTooLarge:
        return L"what to do: the mail (about " + size +
               L") is larger than Microsoft Graph or the mailbox accepts: send fewer pages, or ask the "
               L"administrator for a higher message size limit";
    case ApiAdviceKind::GmailTooLarge:
        // The 35 MB is part of the sentence and is not read from the facts or compared with the
        // size here; ApiAdviceKindOf has already decided that the mail was too large.
        return L"what to do: the mail (about " + size + L") is larger than the Gmail API takes (35 MB): send fewer pages";
    default: break;
    }
    // The first row with the kind wins, so a second row for the same kind would never be shown. A
    // kind found neither here nor in the switch gives an empty string, and thus no advice line.
    for (const auto& [kind, words] : kApiWords) {
        if (kind == which) return words;
    }
    return {};
}

// Whose failure it was, as the window's sentences begin (in FailedSide's order).
std::wstring WhoFailed(FailedSide side) {
    // The side's number is the index, so a change in the order of FailedSide must be made here
    // too, or a failure is blamed on the wrong party.
    static const wchar_t* const kWho[] = {L"The mail server", L"The OAuth token endpoint", L"Microsoft Graph",
                                          L"The Gmail API"};
    const size_t at = static_cast<size_t>(side);
    // A side beyond the four entries is called the mail server: index 3 is the Gmail API, 4 would
    // already fall back to entry 0. A negative value turns into a huge size_t and falls back as
    // well.
    return at < sizeof(kWho) / sizeof(kWho[0]) ? kWho[at] : kWho[0];
}

// Fits a name from WhoFailed into the middle of a sentence: "The mail server" becomes "the mail
// server", while "Microsoft Graph" has no article and keeps its capital.
std::wstring LowerFirst(std::wstring text) {
    if (text.rfind(L"The ", 0) == 0) text[0] = L't';
    return text;
}

}  // namespace

// The sentences that name no fact of the failure.
const std::pair<AdviceKind, const wchar_t*> kFixedWords[] = {
    {AdviceKind::PasswordSignInOff,
     L"what to do: the mail server no longer accepts a password sign-in: set up OAuth with Token "
     L"address, Client ID, Client secret and Scope (see the README)"},
    {AdviceKind::SenderRejected,
     L"what to do: the server does not accept the sender address (Sender): the fax gateway takes mail "
     L"only from registered sender addresses; register this address with the gateway"},
    {AdviceKind::NoSignInOffered,
     L"what to do: this server and port take mail without a sign-in, so the mail would have gone out "
     L"without one: check Server and Port (the submission port, usually 587 with Connection "
     L"\"STARTTLS, TLS required\", offers the sign-in), or set Sign-in to \"None\" if this server is "
     L"meant to relay without one"},
    {AdviceKind::OauthWithoutTls,
     L"what to do: set Connection to \"STARTTLS, TLS required\" (usually with port 587) or Connection to \"TLS "
     L"from the first byte (SMTPS)\" (usually with port 465)"},
    {AdviceKind::NoXoauth2Offered,
     L"what to do: this mail server does not take OAuth sign-ins: check Server and Port "
     L"(smtp.office365.com or smtp.gmail.com, 587), or sign in with the password by choosing Sign-in "
     L"\"Password\""},
    {AdviceKind::ApiCertificateName,
     L"what to do: the API server's certificate does not name the host of API address (the API's own "
     L"address when it is empty): check API address, and whether a proxy on the way answers in the "
     L"API's place"},
    {AdviceKind::TokenCertificateName,
     L"what to do: the token endpoint's certificate does not name the host of Token address: put the "
     L"host name the certificate names in Token address (an endpoint given by its IP address needs "
     L"that address in its certificate)"},
    {AdviceKind::ServerCertificateName,
     L"what to do: the server's certificate does not name the server as Server gives it: put the host "
     L"name the certificate names in Server (a server given by its IP address needs that address in "
     L"its certificate)"},
    {AdviceKind::CertificateExpired,
     L"what to do: the certificate must be renewed where the server is run (by its provider or "
     L"administrator); check also that this computer's date and time are right"},
    {AdviceKind::CertificateRevoked,
     L"what to do: the certificate must be replaced where the server is run (by its provider or "
     L"administrator)"},
    {AdviceKind::CertificateNotVerified,
     L"what to do: the server's certificate could not be verified: put the certificate authority that "
     L"signed it in the system's certificate store, or name a PEM file of it in CA file"},
    {AdviceKind::TlsNotOffered,
     L"what to do: the mail server does not offer STARTTLS on this port: use its port for TLS from "
     L"the first byte with Connection \"TLS from the first byte (SMTPS)\" (usually 465), or its "
     L"submission port with STARTTLS (usually 587)"},
    {AdviceKind::Port465SpeaksTls,
     L"what to do: port 465 usually speaks TLS from the first byte: set Connection to \"TLS from the "
     L"first byte (SMTPS)\""},
};

// AdviceKindOf sorts the failure and this function only words the result: sentences with a fact in
// the switch, fixed ones from kFixedWords, an empty string for the rest. The text is not passed
// through the line filter here; WindowFailureLines does that, and another caller that shows it as
// a line would have to do the same.
std::wstring WindowAdvice(const FailureFacts& facts) {
    const bool api = facts.side == FailedSide::Graph || facts.side == FailedSide::Gmail;
    // The label of the field that holds the failing address. For a token endpoint that was not
    // found, the sentence below reads "the host name in Token address was not found"; for the mail
    // server it names Server.
    const std::wstring value = facts.side == FailedSide::TokenEndpoint ? L"Token address"
                               : api ? L"API address (the API's own address when it is empty)"
                                     : L"Server";
    const AdviceKind which = AdviceKindOf(facts);
    switch (which) {
    // Proxy and Api can still come back empty when their own functions have no sentence for the
    // case; the fixed table is not tried after them.
    case AdviceKind::Proxy: return ProxyWords(facts);
    case AdviceKind::Api: return ApiWords(facts);
    case AdviceKind::SignInRefused: return SignInWords(facts.oauth);
    case AdviceKind::MailTooLarge:
        return L"what to do: the mail (about " + Wide(ReadableSize(facts.mailBytes)) +
               L") is larger than the mail server accepts: send fewer pages, or ask the mail provider for a "
               L"higher limit";
    // The sentence is made elsewhere from the endpoint's error code and description, and arrives
    // as UTF-8.
    case AdviceKind::TokenRefused: return Wide(TokenAdvice(facts.tokenError, facts.tokenDescription));
    // Built here because it quotes the port in use, say "port 587 usually speaks plain SMTP with
    // STARTTLS". Its counterpart for port 465 has a fixed number and so stands in the table.
    case AdviceKind::PortSpeaksStartTls:
        return L"what to do: port " + std::to_wstring(facts.port) +
               L" usually speaks plain SMTP with STARTTLS: set Connection to \"STARTTLS, TLS required\"";
    case AdviceKind::Refused:
        // The mail server's address is spread over two fields, Server and Port, and has the
        // Connection choice beside it. The API and the token endpoint have a single address field,
        // so they share the shorter sentence with `value`.
        return facts.side == FailedSide::MailServer
                   ? L"what to do: nothing took the connection at Server and Port: check the port (usually 587 with "
                     L"Connection \"STARTTLS, TLS required\", or 465 with Connection \"TLS from the first byte "
                     L"(SMTPS)\"), that the mail server runs, and that no firewall blocks this computer's connection "
                     L"to it"
                   : L"what to do: nothing took the connection at the address in " + value +
                         L": check the address and its port, and that no firewall blocks this computer's connection";
    case AdviceKind::Unresolved:
        return L"what to do: the host name in " + value +
               L" was not found: check its spelling, and that this computer's network and name service (DNS) work";
    case AdviceKind::TimedOut:
        // Only the subject changes: "Server and Port did not answer in time" for the mail server,
        // "the address in Token address did not answer in time" for the token endpoint. The
        // explicit std::wstring lets the result be joined with + on both sides.
        return L"what to do: " +
               std::wstring(facts.side == FailedSide::MailServer ? L"Server and Port" : L"the address in " + value) +
               L" did not answer in time: check the name and the port, and whether a firewall or a proxy on the "
               L"way blocks the connection";
    default: break;
    }
    // Reached only by kinds the switch does not return for. As in kApiWords, the first matching
    // row counts.
    for (const auto& [kind, words] : kFixedWords) {
        if (kind == which) return words;
    }
    return {};
}

// Gives one to three lines: the "Not sent" line is always there, "Detail" follows only a sentence
// about the secure connection, and the advice comes last if there is one. An expired certificate
// at Microsoft Graph starts with "Not sent: Microsoft Graph's certificate has expired."
std::vector<std::wstring> WindowFailureLines(const FailureFacts& facts, const std::wstring& description) {
    std::vector<std::wstring> lines;
    // A secure connection that failed gets the window's own sentence, and libcurl's words below it.
    const std::wstring who = WhoFailed(facts.side);
    // Stays empty unless the switch finds a failed secure connection; below, that emptiness
    // decides whether the caller's description becomes the main line.
    std::wstring sentence;
    switch (facts.transfer) {
    case TransferFailure::CertificateNotTrusted: sentence = who + L"'s certificate is not trusted by this computer."; break;
    case TransferFailure::CertificateForAnotherName:
        // The mail server's host stands in the field Server, so the label is named; for the other
        // sides the sentence speaks of the address alone.
        sentence = who + L"'s certificate is for another name than the one " +
                   (facts.side == FailedSide::MailServer ? L"under Server." : L"in its address.");
        break;
    case TransferFailure::CertificateExpired: sentence = who + L"'s certificate has expired."; break;
    case TransferFailure::CertificateRevoked: sentence = who + L"'s certificate has been revoked."; break;
    case TransferFailure::TlsSetUp:
        // Here the name stands inside the sentence, hence LowerFirst: "to the mail server", but
        // "to Microsoft Graph".
        sentence = L"The secure connection (TLS) to " + LowerFirst(who) + L" could not be set up.";
        break;
    default: break;
    }
    // Tested first, so this case wins over whatever sentence the switch prepared.
    if (facts.oauthWithoutTls) {
        // Refused before anything was connected: the window's own sentence, naming the choice.
        lines.push_back(L"Not sent: An OAuth sign-in is never sent over plain SMTP (Connection \"Plain SMTP, no "
                        L"TLS\"): its token would cross the network unencrypted, so the mail was not sent.");
    } else if (sentence.empty()) {
        // The description comes from the caller and is filtered, so that it stays one entry of the
        // list and cannot break into several lines.
        lines.push_back(L"Not sent: " + FilterLineText(description));
    } else {
        // Needs no filter: the sentence is put together from this file's own literals.
        lines.push_back(L"Not sent: " + sentence);
        // The engine's own words are preferred as the more exact ones; without them the
        // description takes their place, so the line has text whenever one of the two does.
        lines.push_back(L"Detail: " + FilterLineText(facts.engine.empty() ? description : Wide(facts.engine)));
    }
    // Filtered before the test for emptiness, so advice of which nothing is left adds no blank
    // line.
    const std::wstring advice = FilterLineText(WindowAdvice(facts));
    if (!advice.empty()) lines.push_back(advice);
    return lines;
}

// None of the sentences quotes the refused value, which may hold a password beside the user name.
// The switch has no default, so a compiler that checks switches over enums can point out a refusal
// added later without words.
std::wstring ProxyRefusalWords(ProxyRefusal why) {
    switch (why) {
    case ProxyRefusal::TooLong: return L"Proxy is too long for a proxy's address http://host:port.";
    case ProxyRefusal::NotHttp: return L"Proxy must be empty (the system's proxy), direct, or an address http://host:port.";
    case ProxyRefusal::NotAddress: return L"Proxy is not an address http://host:port.";
    case ProxyRefusal::HoldsUser:
        return L"Proxy holds a user name: put it in Proxy user (and its password in Proxy password).";
    case ProxyRefusal::HasPath: return L"Proxy is a proxy's address, http://host:port, without a path.";
    case ProxyRefusal::NoTlsToProxy:
        return L"This mail engine reaches a proxy by http:// only: give the proxy's http:// address in Proxy.";
    case ProxyRefusal::None: break;
    }
    // Reached for None, meaning the value was accepted, and for a value outside the enum; the
    // caller can take an empty string as nothing to show.
    return {};
}

}  // namespace kestrova
