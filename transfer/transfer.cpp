#include "transfer.h"

#include <cstring>
#include <initializer_list>

namespace kestrova {

namespace {

// The certificate rules of every connection we make, to the mail server and to the token endpoint
// alike: the peer's certificate and name are always verified, revocation is checked where the
// authority publishes it, and a PEM file of authorities (ssl_ca_file) replaces the system's store
// when one is named.
CURLcode SetCertificateChecks(CURL* curl, const std::string& caFileUtf8) {
    CURLcode code = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // A private CA without a revocation list does not fail the connection.
    if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    if (code == CURLE_OK && !caFileUtf8.empty()) code = curl_easy_setopt(curl, CURLOPT_CAINFO, caFileUtf8.c_str());
    return code;
}

}  // namespace

CURLcode ApplyTransferRules(CURL* curl, const TransferRules& rules, char* errorText) {
    CURLcode set = CURLE_OK;
    auto opt = [&](CURLoption option, auto value) {
        if (set == CURLE_OK) set = curl_easy_setopt(curl, option, value);
    };
    opt(CURLOPT_ERRORBUFFER, errorText);
    opt(CURLOPT_PROTOCOLS_STR, rules.protocol == TransferProtocol::Https ? "https" : "smtp,smtps");
    // A credential goes nowhere but to the address it was sent to.
    opt(CURLOPT_FOLLOWLOCATION, 0L);
    opt(CURLOPT_NOSIGNAL, 1L);
    opt(CURLOPT_CONNECTTIMEOUT, rules.connectSeconds);
    if (rules.totalSeconds > 0) opt(CURLOPT_TIMEOUT, rules.totalSeconds);
    if (rules.stalledSeconds > 0) {
        opt(CURLOPT_LOW_SPEED_LIMIT, 1L);
        opt(CURLOPT_LOW_SPEED_TIME, rules.stalledSeconds);
    }
    if (set == CURLE_OK) set = SetCertificateChecks(curl, rules.caFileUtf8);
    return set;
}

CURLcode WatchTransfer(CURL* curl, TransferWatch watch, void* data) {
    CURLcode set = curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, watch);
    if (set == CURLE_OK) set = curl_easy_setopt(curl, CURLOPT_XFERINFODATA, data);
    if (set == CURLE_OK) set = curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    return set;
}

namespace {

bool HasAny(const std::string& text, std::initializer_list<const char*> parts) {
    for (const char* part : parts) {
        if (text.find(part) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

TransferFacts SortTransfer(CURLcode code, const char* errorText) {
    TransferFacts facts;
    facts.code = code;
    if (code == CURLE_OK) return facts;
    facts.engine = errorText && errorText[0] ? errorText : curl_easy_strerror(code);
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT: facts.failure = TransferFailure::TimedOut; break;
    case CURLE_COULDNT_CONNECT: facts.failure = TransferFailure::Refused; break;
    case CURLE_COULDNT_RESOLVE_HOST: facts.failure = TransferFailure::Unresolved; break;
    case CURLE_PEER_FAILED_VERIFICATION:
        // Schannel's words (and Windows' names of the chain's faults) tell which check failed.
        if (HasAny(facts.engine, {"CERT_TRUST_IS_REVOKED", "CRYPT_E_REVOKED"})) {
            facts.failure = TransferFailure::CertificateRevoked;
        } else if (HasAny(facts.engine, {"CERT_TRUST_IS_NOT_TIME_VALID", "SEC_E_CERT_EXPIRED", "CERT_E_EXPIRED"})) {
            facts.failure = TransferFailure::CertificateExpired;
        } else if (HasAny(facts.engine, {"failed to match connection hostname", "SEC_E_WRONG_PRINCIPAL", "CERT_E_CN_NO_MATCH"})) {
            facts.failure = TransferFailure::CertificateForAnotherName;
        } else {
            facts.failure = TransferFailure::CertificateNotTrusted;
        }
        break;
    case CURLE_SSL_CONNECT_ERROR: facts.failure = TransferFailure::TlsSetUp; break;
    case CURLE_USE_SSL_FAILED: facts.failure = TransferFailure::TlsNotOffered; break;
    case CURLE_RECV_ERROR: facts.failure = TransferFailure::ConnectionBroken; break;
#if LIBCURL_VERSION_NUM >= 0x080600
    // An answer past libcurl's own caps on its headers (their size, their number), 8.6 and later.
    case CURLE_TOO_LARGE: facts.failure = TransferFailure::ConnectionBroken; break;
#endif
    case CURLE_WRITE_ERROR: facts.failure = TransferFailure::AnswerTooLarge; break;
    case CURLE_ABORTED_BY_CALLBACK: facts.failure = TransferFailure::Stopped; break;
    default: facts.failure = TransferFailure::Other; break;
    }
    return facts;
}

std::string OriginOf(const std::string& url) {
    unique_curl_url parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
    std::string origin;
    const struct {
        CURLUPart part;
        const char* before;
    } parts[] = {{CURLUPART_SCHEME, ""}, {CURLUPART_HOST, "://"}, {CURLUPART_PORT, ":"}};
    for (const auto& piece : parts) {
        char* text = nullptr;
        if (curl_url_get(parsed.get(), piece.part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK || !text) return {};
        origin += piece.before;
        for (const char* c = text; *c; ++c) origin += static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c);
        curl_free(text);
    }
    return origin;
}

bool MayCarryCredential(const std::string& url, const std::string& credentialOrigin) {
    return !credentialOrigin.empty() && OriginOf(url) == credentialOrigin;
}

}  // namespace kestrova
