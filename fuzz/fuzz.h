// What the fuzz targets share: a check of a property that stops the run with
// the property's text, and the input cut into fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

// A broken property is a finding like a crash: libFuzzer keeps the input.
#define FUZZ_CHECK(cond) \
  ((cond) ? (void)0 : ::fuzz::fail(#cond, __FILE__, __LINE__))

namespace fuzz {

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, what);
  std::abort();
}

inline std::string_view text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// in cut at its first n - 1 line feeds: n fields, missing ones empty, the
// last one holding the rest. Seeds stay readable text, one field a line.
inline std::vector<std::string_view> fields(std::string_view in, size_t n) {
  std::vector<std::string_view> out;
  for (size_t i = 0; i + 1 < n; i++) {
    size_t lf = in.find('\n');
    out.push_back(in.substr(0, lf));
    in = lf == std::string_view::npos ? std::string_view() : in.substr(lf + 1);
  }
  out.push_back(in);
  return out;
}

}  // namespace fuzz
