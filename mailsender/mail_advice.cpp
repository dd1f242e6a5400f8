/*
 * Turns what a failed send learnt into at most one line of advice, the first matching case
 * winning. AdviceFor splits on the reply code: a refusal by the mail server is judged by its code,
 * its enhanced code and its wording, and the flags count only when there is no reply code.
 * EnhancedCode and Contains read the reply text for it, and ReadableSize puts the mail's size into
 * the advice. Nothing is kept between calls, so the order of the tests is the whole logic.
 */
#include "mail_advice.h"

#include "token_advice.h"

#include <cctype>
#include <cstdio>

namespace kestrova {

namespace {

// Only text is lowered, so lowerWords must already be in lower case or it can never match.
bool Contains(const std::string& text, const char* lowerWords) {
    std::string lower;
    for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find(lowerWords) != std::string::npos;
}

std::string SignInAdvice(bool oauth) {
    if (oauth) {
        return "what to do: the mail server refused the OAuth access token for the mailbox in user: check that "
               "the app may send as this mailbox (mailbox permission, SMTP AUTH enabled for the mailbox) and "
               "that oauth_scope names the mail server";
    }
    return "what to do: the mail server refused the user name or password: check the settings user and password "
           "(some providers want an app password here)";
}

}  // namespace

std::string EnhancedCode(const std::string& reply) {
    // The size test comes first because it makes reply[3] readable. A blank or a hyphen may follow
    // the three digits, the hyphen marking a reply that has more lines.
    if (reply.size() < 5 || (reply[3] != ' ' && reply[3] != '-')) return {};
    // In "550 5.7.1 Sender rejected" the search from 4 finds the blank at 9, which gives the five
    // characters "5.7.1". With no further blank the code runs to the end.
    size_t end = reply.find(' ', 4);
    std::string code = reply.substr(4, end == std::string::npos ? std::string::npos : end - 4);
    int dots = 0;
    for (char c : code) {
        if (c == '.') {
            ++dots;
        } else if (!std::isdigit(static_cast<unsigned char>(c))) {
            return {};
        }
    }
    // Two dots prove that code is not empty, which front() and back() rely on. Ordinary words were
    // turned away in the loop, and ".7.1" and "5.7." fail here.
    return dots == 2 && std::isdigit(static_cast<unsigned char>(code.front())) && code.back() != '.' ? code : "";
}

std::string ReadableSize(std::uint64_t bytes) {
    char text[32];
    if (bytes >= 1024 * 1024) {
        std::snprintf(text, sizeof(text), "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    } else if (bytes >= 1024) {
        // Adding 512 rounds to the nearest KB: 1536 bytes give 2048 / 1024, so 2 KB.
        std::snprintf(text, sizeof(text), "%llu KB", static_cast<unsigned long long>((bytes + 512) / 1024));
    } else {
        std::snprintf(text, sizeof(text), "%llu bytes", static_cast<unsigned long long>(bytes));
    }
    return text;
}

std::string AdviceFor(const FailureFacts& facts) {
    const std::string enhanced = EnhancedCode(facts.reply);
    const int code = facts.replyCode;

    if (code != 0) {
        // Microsoft 365 and others once password sign-in is off for the mailbox or the tenant.
        if (enhanced == "5.7.30" || Contains(facts.reply, "basic authentication is not supported") ||
            Contains(facts.reply, "basic authentication is disabled")) {
            return "what to do: the mail server no longer accepts a password sign-in: set up OAuth with the "
                   "settings oauth_token_url, oauth_client_id, oauth_client_secret and oauth_scope (see the README)";
        }
        // Stands after the test for password sign-in being switched off, so that a 535 with 5.7.30
        // leads to OAuth and not to checking the password.
        if (code == 535) return SignInAdvice(facts.oauth);
        // 552 also says "mailbox full" (5.2.2), which is the recipient's matter, not the mail's size.
        if (enhanced == "5.3.4" || enhanced == "5.2.3" || (code == 552 && enhanced != "5.2.2")) {
            return "what to do: the mail (about " + ReadableSize(facts.mailBytes) +
                   ") is larger than the mail server accepts: send fewer pages, or ask the mail provider for a "
                   "higher limit";
        }
        // 5.7.1 is a general policy refusal, so the sender is blamed only if MAIL was the command
        // refused or the text mentions a sender.
        if ((code == 550 || code == 554) && enhanced == "5.7.1" &&
            (facts.command == "MAIL" || Contains(facts.reply, "sender"))) {
            return "what to do: the server does not accept the sender address (setting sender): the fax gateway "
                   "takes mail only from registered sender addresses; register this address with the gateway";
        }
        // A refusal outside the table, such as 552 with 5.2.2, ends here without advice; the flags
        // below are not consulted.
        return {};
    }
    if (facts.signInRefused) return SignInAdvice(facts.oauth);
    if (facts.noSignInOffered) {
        return "what to do: this server and port take mail without a sign-in, so the mail would have gone out "
               "without one: check server_address and port (the submission port, usually 587 with SSL_starttls 1, "
               "offers the sign-in), or set auth to 0 if this server is meant to relay without one";
    }
    if (facts.noXoauth2Offered) {
        return "what to do: this mail server does not take OAuth sign-ins: check server_address and port "
               "(smtp.office365.com or smtp.gmail.com, 587), or sign in with the password by leaving "
               "oauth_client_id empty";
    }
    if (!facts.tokenError.empty()) return TokenAdvice(facts.tokenError, facts.tokenDescription);
    if (facts.certificateNamesAnotherHost) {
        return "what to do: the server's certificate does not name the server as server_address gives it: put the "
               "host name the certificate names in server_address (a server given by its IP address needs that "
               "address in its certificate)";
    }
    if (facts.certificateNotVerified) {
        return "what to do: the server's certificate could not be verified: put the certificate authority that "
               "signed it in the system's certificate store, or name a PEM file of it in the setting ssl_ca_file";
    }
    if (facts.startTlsNotOffered) {
        return "what to do: the mail server does not offer STARTTLS on this port: use its port for TLS from the "
               "first byte with SSL_starttls 2 (usually 465), or its submission port with STARTTLS (usually 587)";
    }
    if (facts.timedOut) {
        // A client that expects plain SMTP waits for the greeting while the server waits for the
        // TLS handshake, so the mismatch shows up as a timeout.
        if (facts.startTls != 2 && facts.port == 465) {
            return "what to do: port 465 usually speaks TLS from the first byte: set SSL_starttls to 2";
        }
        if (facts.startTls == 2 && (facts.port == 25 || facts.port == 587)) {
            return "what to do: port " + std::to_string(facts.port) +
                   " usually speaks plain SMTP with STARTTLS: set SSL_starttls to 1";
        }
    }
    return {};
}

}  // namespace kestrova
