// Shell-style wildcard matching of names (what PathMatchSpec approximates on
// Windows; its rules differ, so a port keeps these).
//
// The whole name must match the whole pattern, byte by byte:
//  - '*' matches any run of bytes, none included, '/' and a leading '.'
//    too;
//  - '?' matches exactly one byte;
//  - "[...]" matches one byte of the set: single bytes, ranges "a-z" (by
//    byte value), classes such as "[:digit:]"; "[!...]" or "[^...]" matches
//    one byte not in it; a ']' right after the '[' (or the '!') is part of
//    the set, and a '[' without its ']' is an ordinary byte;
//  - every other byte matches itself only: case matters, '/' is an ordinary
//    byte, and '\' is an ordinary byte as well (it escapes nothing).
#pragma once

#include <string>

namespace platform {

bool WildcardMatch(const std::string& pattern, const std::string& name);

}  // namespace platform
