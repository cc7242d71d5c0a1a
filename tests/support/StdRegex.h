#pragma once

// std::regex for tests. GCC 12 with the sanitizers takes std::regex's internals for
// uninitialised reads; the warning is silenced for the rest of the file, so include this first,
// before any header that brings in <functional>.

#if defined(__GNUC__) && ! defined(__clang__)
 #pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <regex>
