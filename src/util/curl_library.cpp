#include "util/curl_library.h"

#include <fmt/format.h>

#include <string>

#include "util/dynamic_library.h"

namespace orvane::http {
namespace {

// The soname of the runtime package the development package builds against.
constexpr const char* kLibrary = "libcurl.so.4";

Result<CurlLibrary> open_library() {
  void* handle = TRY(dynamic_library::open(kLibrary));
  auto find = [handle](const char* symbol, auto& slot) { return dynamic_library::find(handle, kLibrary, symbol, slot); };
  CurlLibrary curl;
  TRY_STATUS(find("curl_easy_init", curl.easy_init));
  TRY_STATUS(find("curl_easy_cleanup", curl.easy_cleanup));
  TRY_STATUS(find("curl_easy_setopt", curl.easy_setopt));
  TRY_STATUS(find("curl_easy_getinfo", curl.easy_getinfo));
  TRY_STATUS(find("curl_easy_strerror", curl.easy_strerror));
  TRY_STATUS(find("curl_multi_init", curl.multi_init));
  TRY_STATUS(find("curl_multi_cleanup", curl.multi_cleanup));
  TRY_STATUS(find("curl_multi_setopt", curl.multi_setopt));
  TRY_STATUS(find("curl_multi_add_handle", curl.multi_add_handle));
  TRY_STATUS(find("curl_multi_remove_handle", curl.multi_remove_handle));
  TRY_STATUS(find("curl_multi_perform", curl.multi_perform));
  TRY_STATUS(find("curl_multi_poll", curl.multi_poll));
  TRY_STATUS(find("curl_multi_info_read", curl.multi_info_read));
  TRY_STATUS(find("curl_multi_strerror", curl.multi_strerror));
  TRY_STATUS(find("curl_slist_append", curl.slist_append));
  TRY_STATUS(find("curl_slist_free_all", curl.slist_free_all));
  CURLcode (*global_init)(long flags) = nullptr;
  TRY_STATUS(find("curl_global_init", global_init));
  // Before any other call, as libcurl asks; open_once runs this once.
  if (CURLcode code = global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
    return fail(fmt::format("its set-up failed (code {})", static_cast<int>(code)));
  return curl;
}

}  // namespace

const Result<CurlLibrary>& curl_library() {
  return dynamic_library::open_once<open_library>("http: the HTTP library could not be loaded");
}

}  // namespace orvane::http
