#include "util/curl_library.h"

#include <fmt/format.h>

#include <string>

#include "util/dynamic_library.h"

namespace orvane::http {
namespace {

// The soname of the runtime package the development package builds against.
constexpr const char* kLibrary = "libcurl.so.4";

Result<CurlLibrary> open_library() {
  const dynamic_library::Library opened = TRY(dynamic_library::open(kLibrary));
  CurlLibrary curl;
#define ORVANE_CURL_FIND(name) TRY_STATUS(opened.find("curl_" #name, curl.name));
  ORVANE_CURL_FUNCTIONS(ORVANE_CURL_FIND)
#undef ORVANE_CURL_FIND
  decltype(&::curl_global_init) global_init = nullptr;
  TRY_STATUS(opened.find("curl_global_init", global_init));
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
