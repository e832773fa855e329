// libcurl, opened the first time a request is sent. Linked, it and the
// libraries it pulls in (two TLS stacks, LDAP, SASL, RTMP) would be loaded and
// bound before every start of the program, ahead of any request.
#pragma once

#include <curl/curl.h>

#include "util/result.h"

namespace orvane::http {

// The functions of libcurl that the HTTP client calls, named without the
// "curl_" prefix and typed from libcurl's header; a new call is one more
// line. curl_global_init is not listed: the opening runs it, once.
#define ORVANE_CURL_FUNCTIONS(X) \
  X(easy_init) \
  X(easy_cleanup) \
  X(easy_setopt) \
  X(easy_getinfo) \
  X(easy_strerror) \
  X(multi_init) \
  X(multi_cleanup) \
  X(multi_setopt) \
  X(multi_add_handle) \
  X(multi_remove_handle) \
  X(multi_perform) \
  X(multi_poll) \
  X(multi_info_read) \
  X(multi_strerror) \
  X(slist_append) \
  X(slist_free_all)

struct CurlLibrary {
#define ORVANE_CURL_MEMBER(name) decltype(&::curl_##name) name = nullptr;
  ORVANE_CURL_FUNCTIONS(ORVANE_CURL_MEMBER)
#undef ORVANE_CURL_MEMBER
};

// Opens the library and runs its global set-up once, on whichever thread
// asks first, and keeps it for the rest of the run. Thread-safe.
// Error: "http: the HTTP library could not be loaded: {cause}".
const Result<CurlLibrary>& curl_library();

}  // namespace orvane::http
