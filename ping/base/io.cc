// StringSource, declared in ping/io.h.

#include "ping/io.h"

#include <algorithm>

namespace ping {

Error StringSource::Read(std::span<char> dst, size_t& n) {
  n = std::min(dst.size(), rest_.size());
  std::copy_n(rest_.data(), n, dst.data());
  rest_.remove_prefix(n);
  return {};
}

}  // namespace ping
