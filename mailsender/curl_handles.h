// Owners for libcurl's handles, in the style of handles.h, and a list append that reports failure.
#pragma once

#include "handles.h"

#include <curl/curl.h>

#include <string>

namespace kestrova {

using unique_curl = UniqueHandle<ClosedBy<CURL*, &curl_easy_cleanup>>;
using unique_curl_slist = UniqueHandle<ClosedBy<curl_slist*, &curl_slist_free_all>>;
using unique_curl_mime = UniqueHandle<ClosedBy<curl_mime*, &curl_mime_free>>;

// Appends one line to a list; false when out of memory.
inline bool Append(unique_curl_slist& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) return false;
    list.release();
    list.reset(grown);
    return true;
}

}  // namespace kestrova
