// libcurl, opened the first time a request is sent. Linked, it and the
// libraries it pulls in (two TLS stacks, LDAP, SASL, RTMP) would be loaded and
// bound before every start of the program, ahead of any request.
#pragma once

#include <curl/curl.h>

#include "util/result.h"

namespace orvane::http {

// The functions of libcurl that the HTTP client calls.
struct CurlLibrary {
  CURL* (*easy_init)() = nullptr;
  void (*easy_cleanup)(CURL* easy) = nullptr;
  CURLcode (*easy_setopt)(CURL* easy, CURLoption option, ...) = nullptr;
  CURLcode (*easy_getinfo)(CURL* easy, CURLINFO info, ...) = nullptr;
  const char* (*easy_strerror)(CURLcode code) = nullptr;
  CURLM* (*multi_init)() = nullptr;
  CURLMcode (*multi_cleanup)(CURLM* multi) = nullptr;
  CURLMcode (*multi_setopt)(CURLM* multi, CURLMoption option, ...) = nullptr;
  CURLMcode (*multi_add_handle)(CURLM* multi, CURL* easy) = nullptr;
  CURLMcode (*multi_remove_handle)(CURLM* multi, CURL* easy) = nullptr;
  CURLMcode (*multi_perform)(CURLM* multi, int* running) = nullptr;
  CURLMcode (*multi_poll)(CURLM* multi, curl_waitfd extra[], unsigned extra_count, int timeout_ms,
                          int* ready) = nullptr;
  CURLMsg* (*multi_info_read)(CURLM* multi, int* left) = nullptr;
  const char* (*multi_strerror)(CURLMcode code) = nullptr;
  curl_slist* (*slist_append)(curl_slist* list, const char* line) = nullptr;
  void (*slist_free_all)(curl_slist* list) = nullptr;
};

// Opens the library and runs its global set-up once, on whichever thread
// asks first, and keeps it for the rest of the run. Thread-safe.
// Error: "http: the HTTP library could not be loaded: {cause}".
const Result<CurlLibrary>& curl_library();

}  // namespace orvane::http
