// Owners for libcurl's handles, in the style of handles.h, and a list append that reports failure.
#pragma once

#include "handles.h"

#include <curl/curl.h>

#include <string>

namespace kestrova {

struct CurlTraits {
    using type = CURL*;
    static CURL* Empty() { return nullptr; }
    static void Close(CURL* h) { curl_easy_cleanup(h); }
};
struct CurlListTraits {
    using type = curl_slist*;
    static curl_slist* Empty() { return nullptr; }
    static void Close(curl_slist* h) { curl_slist_free_all(h); }
};
struct CurlMimeTraits {
    using type = curl_mime*;
    static curl_mime* Empty() { return nullptr; }
    static void Close(curl_mime* h) { curl_mime_free(h); }
};
using unique_curl = UniqueHandle<CurlTraits>;
using unique_curl_slist = UniqueHandle<CurlListTraits>;
using unique_curl_mime = UniqueHandle<CurlMimeTraits>;

// Appends one line to a list; false when out of memory.
inline bool Append(unique_curl_slist& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) return false;
    list.release();
    list.reset(grown);
    return true;
}

}  // namespace kestrova
