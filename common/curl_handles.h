// libcurl for the programs that link it: its process-wide set-up, owners for its handles in the
// style of handles.h, the certificate rules of every connection, and a list append that reports
// failure.
#pragma once

#include "handles.h"

#include <curl/curl.h>

#include <string>

namespace kestrova {

// libcurl's process-wide set-up, made once where a program starts, before any of its threads uses
// libcurl (curl_global_init is not safe to run beside other threads), and undone where it ends.
// CURL_GLOBAL_ALL also starts Winsock, as curl documents for Windows.
class CurlProgramSetup {
public:
    CurlProgramSetup() : code_(curl_global_init(CURL_GLOBAL_ALL)) {}
    ~CurlProgramSetup() {
        if (code_ == CURLE_OK) curl_global_cleanup();
    }
    CurlProgramSetup(const CurlProgramSetup&) = delete;
    CurlProgramSetup& operator=(const CurlProgramSetup&) = delete;
    CURLcode Code() const { return code_; }

private:
    CURLcode code_;
};

using unique_curl = UniqueHandle<ClosedBy<CURL*, &curl_easy_cleanup>>;
using unique_curl_slist = UniqueHandle<ClosedBy<curl_slist*, &curl_slist_free_all>>;
using unique_curl_mime = UniqueHandle<ClosedBy<curl_mime*, &curl_mime_free>>;
using unique_curl_url = UniqueHandle<ClosedBy<CURLU*, &curl_url_cleanup>>;

// The origin a credential belongs to (RFC 6454): the address's scheme, host and port (the scheme's
// own when none is written), in lower case, as libcurl itself reads the address it connects to;
// empty when the address is none libcurl would take. A secret, a token or a password goes only to
// the origin of the address it was given for: a path, a query or a user name makes no other origin,
// another host or port does.
inline std::string OriginOf(const std::string& url) {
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

inline bool SameOrigin(const std::string& a, const std::string& b) {
    const std::string origin = OriginOf(a);
    return !origin.empty() && origin == OriginOf(b);
}

// The certificate rules of every connection we make, to the mail server and to the token endpoint
// alike: the peer's certificate and name are always verified, revocation is checked where the
// authority publishes it, and a PEM file of authorities (ssl_ca_file) replaces the system's store
// when one is named.
inline CURLcode SetCertificateChecks(CURL* curl, const std::string& caFileUtf8) {
    CURLcode code = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // A private CA without a revocation list does not fail the connection.
    if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    if (code == CURLE_OK && !caFileUtf8.empty()) code = curl_easy_setopt(curl, CURLOPT_CAINFO, caFileUtf8.c_str());
    return code;
}

// Appends one line to a list; false when out of memory.
inline bool Append(unique_curl_slist& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) return false;
    list.release();
    list.reset(grown);
    return true;
}

}  // namespace kestrova
