#include "ping/run/capture.h"

#include <algorithm>
#include <cstring>

namespace ping {

Tee::Tee(std::vector<std::shared_ptr<Sink>> sinks) {
  for (auto& s : sinks) {
    if (!s) continue;
    if (auto* t = dynamic_cast<Tee*>(s.get())) {
      members_.insert(members_.end(), t->members_.begin(), t->members_.end());
    } else {
      members_.push_back(std::move(s));
    }
  }
}

Error Tee::Write(std::string_view p, size_t& n) {
  for (auto& m : members_) {
    size_t k = 0;
    if (Error err = m->Write(p, k)) {
      n = k;
      return err;
    }
    if (k < p.size()) {
      n = k;
      return Error::New("short write");
    }
  }
  n = p.size();
  return {};
}

Error CaptureBuffer::Write(std::string_view p, size_t& n) {
  n = p.size();
  if (p.empty()) return {};
  std::lock_guard<std::mutex> lock(mu_);
  // Only the tail of a chunk longer than the ring can survive it.
  if (p.size() > kCaptureLimit) {
    total_ += p.size() - kCaptureLimit;
    p.remove_prefix(p.size() - kCaptureLimit);
  }
  size_t at = total_ % kCaptureLimit;
  size_t first = std::min(p.size(), kCaptureLimit - at);
  std::memcpy(ring_.data() + at, p.data(), first);
  std::memcpy(ring_.data(), p.data() + first, p.size() - first);
  total_ += p.size();
  return {};
}

Error CaptureBuffer::Read(std::span<char> dst, size_t& n) {
  std::lock_guard<std::mutex> lock(mu_);
  size_t oldest = total_ > kCaptureLimit ? total_ - kCaptureLimit : 0;
  rpos_ = std::max(rpos_, oldest);
  n = std::min(dst.size(), total_ - rpos_);
  if (n == 0) return {};
  size_t at = rpos_ % kCaptureLimit;
  size_t first = std::min(n, kCaptureLimit - at);
  std::memcpy(dst.data(), ring_.data() + at, first);
  std::memcpy(dst.data() + first, ring_.data(), n - first);
  rpos_ += n;
  return {};
}

std::string CaptureBuffer::kept() {
  std::lock_guard<std::mutex> lock(mu_);
  size_t n = std::min(total_, kCaptureLimit);
  size_t at = (total_ - n) % kCaptureLimit;
  size_t first = std::min(n, kCaptureLimit - at);
  std::string s(ring_.data() + at, first);
  s.append(ring_.data(), n - first);
  return s;
}

}  // namespace ping
