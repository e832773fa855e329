// The class site's sign-in as a Cookie header: the cookies that the view
// `web` holds for an address. The backend keeps no cookie store of its own.
#pragma once

#include <chrono>
#include <string>

#include "shell/app.h"
#include "util/url.h"

namespace orvane::agent {

// How long a caller waits for the view's cookie store before it goes on
// without a cookie.
inline constexpr std::chrono::milliseconds kCookieWaitLimit{5'000};

// "name=value; name2=value2" in the cookie store's order, values as stored.
// The empty text when there is no view `web`, the store fails, no answer
// comes within `wait_limit`, or the caller is the main thread (which would
// have to answer its own question). Blocks the calling thread.
std::string session_cookies(const shell::App& app, const url::Url& address,
                            std::chrono::milliseconds wait_limit = kCookieWaitLimit);

}  // namespace orvane::agent
