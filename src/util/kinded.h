// An error that a caller must tell apart from the others: a small kind beside
// the text, so no caller branches on wording. The text is what is shown, as a
// plain Result's would be.
#pragma once

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "util/result.h"

// A bare text converts to the first kind (by custom "any other failure"), so
// TRY of a plain Result works inside a function that answers kinds; the other
// way, a Kinded converts to its text, so TRY of a kinded Result works inside
// a function that answers plain texts.
template <typename Kind>
struct Kinded {
  Kind kind{};
  std::string text;

  Kinded(std::string shown) : text(std::move(shown)) {}  // NOLINT(google-explicit-constructor)
  Kinded(Kind given, std::string shown) : kind(given), text(std::move(shown)) {}
  operator std::string() const& { return text; }  // NOLINT(google-explicit-constructor)
  operator std::string() && { return std::move(text); }
};

template <typename T, typename Kind>
using KindedResult = std::expected<T, Kinded<Kind>>;

template <typename Kind>
std::unexpected<Kinded<Kind>> fail(Kind kind, std::string text) {
  return std::unexpected<Kinded<Kind>>(Kinded<Kind>(kind, std::move(text)));
}

// A kinded result as a plain one: the error's text.
template <typename T, typename Kind>
Result<T> plain(KindedResult<T, Kind> result) {
  if (!result) return fail(std::move(result.error().text));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}
