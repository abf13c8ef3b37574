// What a fuzz target does with an input that breaks a rule the sanitizers
// cannot see: says which rule, under the program's own name, and aborts,
// which makes libFuzzer keep the input (and a replay fail).
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

[[noreturn]] inline void Finding(std::string_view what) {
  std::fprintf(stderr, "%s: %.*s\n", program_invocation_short_name, static_cast<int>(what.size()), what.data());
  std::abort();
}
