// libcurl for the programs that link it: its process-wide set-up, owners for its handles in the
// style of handles.h, and a list append that reports failure. The rules of every connection are
// the transfer's (transfer/transfer.h).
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

// Appends one line to a list; false when out of memory.
inline bool Append(unique_curl_slist& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) return false;
    list.release();
    list.reset(grown);
    return true;
}

}  // namespace kestrova
