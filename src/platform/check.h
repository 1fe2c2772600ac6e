// Checks of what the code relies on and its types cannot say: a lock held by the caller, a count in its
// range. Compiled in where NDEBUG is not defined (the Debug builds the sanitizers' tests run in) or where
// KASAMON_CHECKS is (the CMake option of that name); elsewhere a check costs nothing: its condition is not
// evaluated. A check that fails names itself on standard error and aborts, as the program is then past what
// it can answer for.
#pragma once

#if !defined(NDEBUG) || defined(KASAMON_CHECKS)
#include <cstdio>
#include <cstdlib>

constexpr bool kChecksOn = true;

[[noreturn]] inline void check_failed(const char* file, int line, const char* condition, const char* message) {
  std::fprintf(stderr, "%s:%d: check failed: %s (%s)\n", file, line, message, condition);
  std::abort();
}

#define KASAMON_CHECK(condition, message) \
  ((condition) ? static_cast<void>(0) : check_failed(__FILE__, __LINE__, #condition, message))
#else
constexpr bool kChecksOn = false;

#define KASAMON_CHECK(condition, message) static_cast<void>(sizeof(!(condition)))
#endif
