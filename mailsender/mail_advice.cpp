/*
 * Turns the facts of a failed send into one "what to do" line, in two steps. AdviceKindOf picks a
 * kind by ordered tests in which the first match wins, and hands an HTTP answer of a mail API to
 * ApiAdviceKindOf for a finer choice; AdviceFor and ApiAdvice then put the kind into words. The
 * functions keep no state between calls, so the same facts give the same kind. The order of the
 * tests carries meaning: special cases stand before the general ones that would swallow them.
 * Where no advice fits, the text is empty.
 */
#include "mail_advice.h"

#include "token_advice.h"
#include "transfer.h"

#include <cctype>
#include <cstdio>

namespace kestrova {

namespace {

// Finds the words anywhere in the text, whatever its case. Just the text is lowered, so lowerWords
// must be given in lower case or it can never match.
bool Contains(const std::string& text, const char* lowerWords) {
    std::string lower;
    // std::tolower takes values in the range of unsigned char or EOF; without the inner cast, a
    // byte above 0x7F could arrive as a negative number, which is undefined behaviour.
    for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find(lowerWords) != std::string::npos;
}

// The two sign-ins share one refusal but not one remedy: with OAuth the password is not used, so
// advice to check it would mislead.
std::string SignInAdvice(bool oauth) {
    if (oauth) {
        return "what to do: the mail server refused the OAuth access token for the mailbox in user: check that "
               "the app may send as this mailbox (mailbox permission, SMTP AUTH enabled for the mailbox) and "
               "that oauth_scope names the mail server";
    }
    return "what to do: the mail server refused the user name or password: check the settings user and password "
           "(some providers want an app password here)";
}

// Compares the whole text, unlike Contains, so a longer code that merely includes the wanted one
// does not match. The second argument must be lower case here too.
bool SameText(const std::string& text, const char* lowerWords) {
    std::string lower;
    for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == lowerWords;
}

// Words the kind that ApiAdviceKindOf finds in the same facts. An api value other than "graph"
// counts as the Gmail API in both functions, and the two must keep agreeing on that.
std::string ApiAdvice(const FailureFacts& facts) {
    // Worked out ahead of the switch because both too-large cases name it.
    const std::string size = ReadableSize(facts.mailBytes);
    switch (ApiAdviceKindOf(facts)) {
    case ApiAdviceKind::None: break;
    case ApiAdviceKind::Busy:
        return std::string("what to do: ") + (facts.api == "graph" ? "Microsoft Graph" : "the Gmail API") +
               " is busy with this mailbox or app: send again in a few minutes";
    case ApiAdviceKind::GraphTokenRefused:
        return "what to do: Microsoft Graph did not take the access token, which is usually one issued for another "
               "service: oauth_scope must be https://graph.microsoft.com/.default for the app-only sign-in, or "
               "https://graph.microsoft.com/Mail.Send offline_access for a user's sign-in (then sign in again in "
               "KestrovaSettings)";
    case ApiAdviceKind::GraphSendAsDenied:
        return "what to do: the mailbox in user may not send as the address in sender: make sender the mailbox's "
               "own address, or give the mailbox Send As rights for it";
    case ApiAdviceKind::GraphDraftDenied:
        return "what to do: a mail above 4 MB goes through a draft, which needs the permission Mail.ReadWrite "
               "besides Mail.Send: grant it to the app (as an application permission for the app-only sign-in, "
               "delegated for a user's) with an administrator's consent; with RBAC for Applications the mailbox in "
               "user must be in the app's scope for both";
    case ApiAdviceKind::GraphDenied:
        return "what to do: the app may not send as this mailbox: grant it Mail.Send (the application permission "
               "for the app-only sign-in, the delegated one for a user's) with an administrator's consent; with RBAC "
               "for Applications, the mailbox in user must be inside the app's management scope";
    case ApiAdviceKind::GraphNoSuchMailbox:
        return "what to do: Microsoft Graph knows no such mailbox in this tenant: put the mailbox's address (its user "
               "principal name) in user";
    case ApiAdviceKind::GraphMailboxNotOnline:
        return "what to do: the mailbox is not in Exchange Online (on-premises, inactive, soft-deleted or without an "
               "Exchange Online licence), so Graph cannot send from it: use a mailbox in Exchange Online, or SMTP "
               "(mail_api empty)";
    case ApiAdviceKind::GraphTooLarge:
        return "what to do: the mail (about " + size +
               ") is larger than Microsoft Graph or the mailbox accepts: send fewer pages, or ask the administrator "
               "for a higher message size limit";
    case ApiAdviceKind::GmailTokenRefused:
        return "what to do: the Gmail API did not take the access token: oauth_scope must be "
               "https://www.googleapis.com/auth/gmail.send; sign in again in KestrovaSettings";
    case ApiAdviceKind::GmailScopeMissing:
        return "what to do: the sign-in does not grant the Gmail API's scope: add "
               "https://www.googleapis.com/auth/gmail.send to the app's OAuth consent screen, put it in oauth_scope "
               "and sign in again in KestrovaSettings";
    case ApiAdviceKind::GmailNotEnabled:
        return "what to do: the Gmail API is not enabled in the app's Google Cloud project: enable it under APIs & "
               "Services, then send again";
    case ApiAdviceKind::GmailHeaderRefused:
        return "what to do: the Gmail API refused a header of the mail: sender must be the signed-in Gmail account's "
               "address or one of its send-as addresses, and recipient a valid address";
    case ApiAdviceKind::GmailTooLarge:
        return "what to do: the mail (about " + size + ") is larger than the Gmail API takes (35 MB): send fewer pages";
    }
    // Reached for ApiAdviceKind::None, which leaves the advice empty.
    return {};
}

}  // namespace

// Takes the enhanced status code that may follow the three-digit reply code: "535 5.7.8 Rejected"
// gives "5.7.8", and "550-5.7.1 Denied" gives "5.7.1". A reply without one, such as "535
// Authentication failed", gives an empty text, which matches none of the codes AdviceKindOf
// compares.
std::string EnhancedCode(const std::string& reply) {
    // Five characters are the least that hold the code, its separator and one more, so the reads
    // at index 3 and 4 stay inside the reply.
    if (reply.size() < 5 || (reply[3] != ' ' && reply[3] != '-')) return {};
    size_t end = reply.find(' ', 4);
    // Without a further space the code runs to the end of the reply, as in "550 5.7.1".
    std::string code = reply.substr(4, end == std::string::npos ? std::string::npos : end - 4);
    int dots = 0;
    for (char c : code) {
        if (c == '.') {
            ++dots;
        } else if (!std::isdigit(static_cast<unsigned char>(c))) {
            return {};
        }
    }
    // The count of dots must be tested first: two spaces after the reply code make the text empty,
    // and front() and back() may not be called on an empty string.
    return dots == 2 && std::isdigit(static_cast<unsigned char>(code.front())) && code.back() != '.' ? code : "";
}

// Uses binary units: 5242880 bytes read "5.0 MB", and 1000 bytes stay "1000 bytes".
std::string ReadableSize(std::uint64_t bytes) {
    char text[32];
    if (bytes >= 1024 * 1024) {
        std::snprintf(text, sizeof(text), "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    } else if (bytes >= 1024) {
        // Adding 512 before the division rounds to the nearest KB: 1536 bytes become 2048 / 1024,
        // "2 KB". Just below the MB limit, 1048575 bytes read "1024 KB".
        std::snprintf(text, sizeof(text), "%llu KB", static_cast<unsigned long long>((bytes + 512) / 1024));
    } else {
        std::snprintf(text, sizeof(text), "%llu bytes", static_cast<unsigned long long>(bytes));
    }
    return text;
}

// Copies what a transfer reported into the wider facts and leaves the facts' other members as they
// were. TransferFactsOf goes the other way, so a value added to one belongs in both.
void TakeTransferFacts(FailureFacts& facts, const TransferFacts& transfer) {
    facts.transfer = transfer.failure;
    facts.engine = transfer.engine;
    facts.route = transfer.route;
    facts.proxyAnswer = transfer.proxyAnswer;
    facts.host = transfer.host;
    facts.hostPort = transfer.port;
}

TransferFacts TransferFactsOf(const FailureFacts& facts) {
    // The values are matched to members by position, so this list must follow the order in which
    // TransferFacts declares them. The 0 fills the place of a value that TakeTransferFacts does
    // not carry over.
    return {facts.transfer, 0, facts.engine, facts.route, facts.proxyAnswer, facts.host, facts.hostPort};
}

// Chooses by HTTP status first and then by the provider's own code or reason, since one status
// covers several causes. Being busy is tested ahead of both, for either API, because waiting is
// then the remedy whatever the status says.
ApiAdviceKind ApiAdviceKindOf(const FailureFacts& facts) {
    if (facts.apiBusy) return ApiAdviceKind::Busy;
    const long status = facts.httpStatus;
    if (facts.api == "graph") {
        if (status == 401) return ApiAdviceKind::GraphTokenRefused;
        // The 403 tests run from the narrowest to the widest. A draft refused with
        // ErrorSendAsDenied gives GraphSendAsDenied, as more permissions would not cure it; with
        // the plain 403 test first, neither of the other two could be reached.
        if (status == 403 && SameText(facts.apiCode, "errorsendasdenied")) return ApiAdviceKind::GraphSendAsDenied;
        if (status == 403 && facts.graphDraft) return ApiAdviceKind::GraphDraftDenied;
        if (status == 403) return ApiAdviceKind::GraphDenied;
        if (status == 404 && SameText(facts.apiCode, "errorinvaliduser")) return ApiAdviceKind::GraphNoSuchMailbox;
        if (status == 404 && SameText(facts.apiCode, "mailboxnotenabledforrestapi")) {
            return ApiAdviceKind::GraphMailboxNotOnline;
        }
        // The code counts even when the status is not 413, unless a test above has already
        // returned. A 404 with an unlisted code also comes through here and ends as None.
        if (status == 413 || SameText(facts.apiCode, "errormessagesizeexceeded")) return ApiAdviceKind::GraphTooLarge;
        return ApiAdviceKind::None;
    }
    if (status == 401) return ApiAdviceKind::GmailTokenRefused;
    // A 403 gets advice here when its reason or code is a listed one; others fall through to None
    // instead of being given a guessed remedy.
    if (status == 403 && SameText(facts.apiReason, "insufficientpermissions")) return ApiAdviceKind::GmailScopeMissing;
    if (status == 403 && (SameText(facts.apiReason, "accessnotconfigured") || SameText(facts.apiCode, "service_disabled"))) {
        return ApiAdviceKind::GmailNotEnabled;
    }
    // Status 400 covers many kinds of bad request, so the message has to narrow it down. Both
    // words must occur, in either order and any case: "Invalid To header" matches, "Invalid value"
    // does not.
    if (status == 400 && Contains(facts.apiMessage, "invalid") && Contains(facts.apiMessage, "header")) {
        return ApiAdviceKind::GmailHeaderRefused;
    }
    if (status == 413) return ApiAdviceKind::GmailTooLarge;
    return ApiAdviceKind::None;
}

// Goes from the most telling fact to the least: a refusing proxy, an API's HTTP answer, an SMTP
// reply, the sign-in flags, the token endpoint's error and last the way the connection failed.
// Moving a later test up could hide a clear answer behind a vaguer sign.
AdviceKind AdviceKindOf(const FailureFacts& facts) {
    const std::string enhanced = EnhancedCode(facts.reply);
    const int code = facts.replyCode;
    if (!facts.route.proxy.empty() && (facts.transfer == TransferFailure::ProxyUnreachable ||
                                       facts.transfer == TransferFailure::ProxySignInRefused ||
                                       facts.transfer == TransferFailure::ProxyRefusedTunnel)) {
        // With the proxy unreachable or refusing, the server behind it was not reached, so advice
        // about that server would mislead. The proxy must be named in the route; otherwise these
        // failures go on to the tests below.
        return AdviceKind::Proxy;
    }
    // The api name alone is not enough. A send through an API can fail at the token endpoint or
    // while connecting, with no status and not busy, and must then reach the later tests.
    if (!facts.api.empty() && (facts.httpStatus != 0 || facts.apiBusy)) return AdviceKind::Api;
    if (code != 0) {
        // Microsoft 365 and others once password sign-in is off for the mailbox or the tenant.
        if (enhanced == "5.7.30" || Contains(facts.reply, "basic authentication is not supported") ||
            Contains(facts.reply, "basic authentication is disabled")) {
            // Stands before the test for 535 because such a refusal can carry that code too: "535
            // 5.7.30 ..." ends here, where SignInRefused would have the office check a password
            // that may be right.
            return AdviceKind::PasswordSignInOff;
        }
        if (code == 535) return AdviceKind::SignInRefused;
        // 552 also says "mailbox full" (5.2.2), which is the recipient's matter, not the mail's size.
        if (enhanced == "5.3.4" || enhanced == "5.2.3" || (code == 552 && enhanced != "5.2.2")) {
            // "552 Too big", without an enhanced code, counts as too large, and so does 5.3.4
            // under another reply code. "552 5.2.2 Mailbox full" matches none of the three and
            // ends as None.
            return AdviceKind::MailTooLarge;
        }
        if ((code == 550 || code == 554) && enhanced == "5.7.1" &&
            (facts.command == "MAIL" || Contains(facts.reply, "sender"))) {
            // 5.7.1 is a general policy refusal, so the MAIL command or the word "sender" must tie
            // it to the sender. "550 5.7.1 Relaying denied" in answer to RCPT gets no advice.
            return AdviceKind::SenderRejected;
        }
        // A reply from the server settles the matter: the flags and the connection's failure are
        // not consulted after it.
        return AdviceKind::None;
    }
    // From here on there was no SMTP reply code, so these flags are what is known about the
    // sign-in.
    if (facts.signInRefused) return AdviceKind::SignInRefused;
    if (facts.noSignInOffered) return AdviceKind::NoSignInOffered;
    if (facts.oauthWithoutTls) return AdviceKind::OauthWithoutTls;
    if (facts.noXoauth2Offered) return AdviceKind::NoXoauth2Offered;
    if (!facts.tokenError.empty()) return AdviceKind::TokenRefused;
    const bool api = facts.side == FailedSide::Graph || facts.side == FailedSide::Gmail;
    switch (facts.transfer) {
    case TransferFailure::CertificateForAnotherName:
        // The same certificate failure needs a different setting corrected on each side:
        // mail_api_url, oauth_token_url or server_address.
        return api ? AdviceKind::ApiCertificateName
                   : facts.side == FailedSide::TokenEndpoint ? AdviceKind::TokenCertificateName
                                                             : AdviceKind::ServerCertificateName;
    // Another certificate authority or CA file would not help these two.
    case TransferFailure::CertificateExpired: return AdviceKind::CertificateExpired;
    case TransferFailure::CertificateRevoked: return AdviceKind::CertificateRevoked;
    case TransferFailure::CertificateNotTrusted: return AdviceKind::CertificateNotVerified;
    case TransferFailure::TlsNotOffered: return AdviceKind::TlsNotOffered;
    case TransferFailure::Refused: return AdviceKind::Refused;
    case TransferFailure::Unresolved: return AdviceKind::Unresolved;
    case TransferFailure::TimedOut:
        if (facts.side == FailedSide::MailServer && facts.startTls != 2 && facts.port == 465) {
            // A server that speaks TLS from the first byte waits for the client's handshake, while
            // a client set to plain SMTP or STARTTLS waits for the greeting. Neither speaks, so
            // this mismatch shows as a time-out.
            return AdviceKind::Port465SpeaksTls;
        }
        if (facts.side == FailedSide::MailServer && facts.startTls == 2 && (facts.port == 25 || facts.port == 587)) {
            // The opposite mismatch: port 587 with startTls 2 ends here, while the same port with
            // startTls 1 is an ordinary time-out.
            return AdviceKind::PortSpeaksStartTls;
        }
        return AdviceKind::TimedOut;
    default: return AdviceKind::None;
    }
}

// Puts the kind from AdviceKindOf into words, with the setting's name, the mail's size or the port
// filled in where they help.
std::string AdviceFor(const FailureFacts& facts) {
    // The connection itself: which value names the place, and what an office can check.
    const bool api = facts.side == FailedSide::Graph || facts.side == FailedSide::Gmail;
    // Names the setting that holds the failed address, for the refused, unresolved and timed-out
    // cases. A side that is neither the token endpoint nor an API falls back to server_address.
    const std::string value = facts.side == FailedSide::TokenEndpoint ? "oauth_token_url"
                              : api ? "mail_api_url (the API's own address when it is empty)"
                                    : "server_address";
    switch (AdviceKindOf(facts)) {
    case AdviceKind::None: break;
    // ProxyAdvice works on a transfer's own facts, so they are put together again from the copy
    // kept here.
    case AdviceKind::Proxy: return ProxyAdvice(TransferFactsOf(facts));
    case AdviceKind::Api: return ApiAdvice(facts);
    case AdviceKind::PasswordSignInOff:
        return "what to do: the mail server no longer accepts a password sign-in: set up OAuth with the "
               "settings oauth_token_url, oauth_client_id, oauth_client_secret and oauth_scope (see the README)";
    case AdviceKind::SignInRefused: return SignInAdvice(facts.oauth);
    case AdviceKind::MailTooLarge:
        return "what to do: the mail (about " + ReadableSize(facts.mailBytes) +
               ") is larger than the mail server accepts: send fewer pages, or ask the mail provider for a "
               "higher limit";
    case AdviceKind::SenderRejected:
        return "what to do: the server does not accept the sender address (setting sender): the fax gateway "
               "takes mail only from registered sender addresses; register this address with the gateway";
    case AdviceKind::NoSignInOffered:
        return "what to do: this server and port take mail without a sign-in, so the mail would have gone out "
               "without one: check server_address and port (the submission port, usually 587 with SSL_starttls 1, "
               "offers the sign-in), or set auth to 0 if this server is meant to relay without one";
    case AdviceKind::OauthWithoutTls:
        return "what to do: set SSL_starttls to 1 (usually with port 587) or SSL_starttls to 2 (usually with port "
               "465)";
    case AdviceKind::NoXoauth2Offered:
        return "what to do: this mail server does not take OAuth sign-ins: check server_address and port "
               "(smtp.office365.com or smtp.gmail.com, 587), or sign in with the password by leaving "
               "oauth_client_id empty";
    case AdviceKind::TokenRefused: return TokenAdvice(facts.tokenError, facts.tokenDescription);
    case AdviceKind::ApiCertificateName:
        return "what to do: the API server's certificate does not name the host of mail_api_url (the API's own "
               "address when it is empty): check mail_api_url, and whether a proxy on the way answers in the API's "
               "place";
    case AdviceKind::TokenCertificateName:
        return "what to do: the token endpoint's certificate does not name the host of oauth_token_url: put the host "
               "name the certificate names in oauth_token_url (an endpoint given by its IP address needs that address "
               "in its certificate)";
    case AdviceKind::ServerCertificateName:
        return "what to do: the server's certificate does not name the server as server_address gives it: put the "
               "host name the certificate names in server_address (a server given by its IP address needs that "
               "address in its certificate)";
    case AdviceKind::CertificateExpired:
        return "what to do: the certificate must be renewed where the server is run (by its provider or "
               "administrator); check also that this computer's date and time are right";
    case AdviceKind::CertificateRevoked:
        return "what to do: the certificate must be replaced where the server is run (by its provider or "
               "administrator)";
    case AdviceKind::CertificateNotVerified:
        return "what to do: the server's certificate could not be verified: put the certificate authority that "
               "signed it in the system's certificate store, or name a PEM file of it in the setting ssl_ca_file";
    case AdviceKind::TlsNotOffered:
        return "what to do: the mail server does not offer STARTTLS on this port: use its port for TLS from the "
               "first byte with SSL_starttls 2 (usually 465), or its submission port with STARTTLS (usually 587)";
    case AdviceKind::Port465SpeaksTls:
        return "what to do: port 465 usually speaks TLS from the first byte: set SSL_starttls to 2";
    case AdviceKind::PortSpeaksStartTls:
        // AdviceKindOf picks this kind for ports 25 and 587, so the number shown is the one the
        // send used.
        return "what to do: port " + std::to_string(facts.port) +
               " usually speaks plain SMTP with STARTTLS: set SSL_starttls to 1";
    case AdviceKind::Refused:
        // The mail server's address and port are two settings, so both are named; the other sides
        // have their port inside the URL that value names.
        return facts.side == FailedSide::MailServer
                   ? "what to do: nothing took the connection at server_address and port: check the port (usually "
                     "587 with SSL_starttls 1, or 465 with SSL_starttls 2), that the mail server runs, and that no "
                     "firewall blocks this computer's connection to it"
                   : "what to do: nothing took the connection at the address in " + value +
                         ": check the address and its port, and that no firewall blocks this computer's connection";
    case AdviceKind::Unresolved:
        return "what to do: the host name in " + value +
               " was not found: check its spelling, and that this computer's network and name service (DNS) work";
    case AdviceKind::TimedOut:
        return "what to do: " + std::string(facts.side == FailedSide::MailServer ? "server_address and port" : "the address in " + value) +
               " did not answer in time: check the name and the port, and whether a firewall or a proxy on the way "
               "blocks the connection";
    }
    // Reached for AdviceKind::None. An enumerator added without a case here would also end as an
    // empty text, so a new kind needs its words in the switch.
    return {};
}

}  // namespace kestrova
