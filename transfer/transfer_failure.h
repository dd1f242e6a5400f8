// What ended a connection that gave no answer, as every side of the product names it: the mail
// layer's advice, the consoles and the windows word these facts, each in its own words. Plain C++
// without libcurl, so that a window can hold the fact without the transfer.
#pragma once

#include "proxy.h"

#include <string>

namespace kestrova {

// What ended a transfer that failed. The transfer's own watch and caps end a transfer as Stopped,
// AnswerTooLarge, AnswerTooSlow, UploadFailed and ListenerEnded; the others libcurl tells.
enum class TransferFailure {
    None,
    TimedOut,
    Refused,                    // nothing listens there
    Unresolved,                 // no such host
    CertificateNotTrusted,      // no trusted authority signed it
    CertificateForAnotherName,  // trusted, but it names another host
    CertificateExpired,
    CertificateRevoked,
    TlsSetUp,                   // the secure connection could not be set up
    TlsNotOffered,              // TLS was required and the server does not offer it (STARTTLS)
    ConnectionBroken,           // the connection broke off while the answer came
    SignInRefused,              // the server refused the sign-in (libcurl's "Login denied")
    ProxyUnreachable,           // the proxy itself could not be reached
    ProxySignInRefused,         // the proxy asks for a sign-in, or refused ours (407)
    ProxyRefusedTunnel,         // the proxy would not open the way to the server (its CONNECT answer)
    AnswerTooLarge,             // past the request's cap
    AnswerTooSlow,              // an answer (an SMTP reply) that began went on past its time
    UploadFailed,               // the request's body could not be read while it went out
    ListenerEnded,              // the SMTP client ended its dialogue (the sign-in asked for is not offered)
    CredentialWithheld,         // the request would carry a credential to another origin: not made
    SetUpFailed,                // libcurl could not start the request, or refused a setting
    Stopped,
    Other,
};

struct TransferFacts {
    TransferFailure failure = TransferFailure::None;
    long code = 0;       // libcurl's CURLcode
    std::string engine;  // libcurl's own words: its error buffer, else its text for the code
    ProxyRoute route;    // the way the transfer took: its proxy (none: directly) and why
    long proxyAnswer = 0;  // the proxy's answer to CONNECT, when it gave one
    std::string host, port;  // the server's, as the address names them
    bool mail = false;       // the SMTP dialogue's transfer (its answers are replies)
    unsigned long long limit = 0;  // AnswerTooLarge: the cap in bytes; AnswerTooSlow: the time in seconds
    bool ProxyRefused() const {
        return failure == TransferFailure::ProxyUnreachable || failure == TransferFailure::ProxySignInRefused ||
               failure == TransferFailure::ProxyRefusedTunnel;
    }
    bool CertificateRefused() const {
        return failure == TransferFailure::CertificateNotTrusted || failure == TransferFailure::CertificateForAnotherName ||
               failure == TransferFailure::CertificateExpired || failure == TransferFailure::CertificateRevoked;
    }
};

}  // namespace kestrova
