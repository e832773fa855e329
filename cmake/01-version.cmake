# The program's version is written once, in project(VERSION) of the top
# CMakeLists.txt; C++ reads it from this generated header.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/orvane_version.h CONTENT [[
// Generated from project(VERSION) by cmake/01-version.cmake; do not edit.
#pragma once

#include <string_view>

// The version text as a literal, for literals built from it.
#define ORVANE_VERSION_TEXT "@PROJECT_VERSION@"

namespace orvane {

inline constexpr std::string_view kVersionText = ORVANE_VERSION_TEXT;
inline constexpr int kVersionMajor = @PROJECT_VERSION_MAJOR@;
inline constexpr int kVersionMinor = @PROJECT_VERSION_MINOR@;
inline constexpr int kVersionPatch = @PROJECT_VERSION_PATCH@;

}  // namespace orvane
]] @ONLY)
