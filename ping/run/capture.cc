/*
 * Keeps the newest kCaptureLimit bytes of a byte stream, and fans writes out to several sinks.
 * CaptureBuffer stores stream offset i at ring_[i % kCaptureLimit], with total_ counting every
 * byte. While at least one holder has called holdInPipe, bytes go to tail_ instead, which gets the
 * ring's memory as scratch. bringBack, run by the last letGo, by Read and by kept, copies the
 * newest bytes back into the ring. Every member shown here except ringAppend and bringBack takes
 * mu_.
 */
#include "ping/run/capture.h"

#include <algorithm>
#include <cstring>

#include "ping/base/sys.h"

namespace ping {

// Null sinks are skipped, and a Tee among the sinks contributes its members rather than itself.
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

// Members are written in order, and the first error or short write stops the loop. n then holds
// that member's count; earlier members have taken all of p, later ones nothing.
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

void CaptureBuffer::ringAppend(std::string_view p) {
  // Only the tail of a chunk longer than the ring can survive it.
  if (p.size() > kCaptureLimit) {
    total_ += p.size() - kCaptureLimit;
    p.remove_prefix(p.size() - kCaptureLimit);
  }
  // Example with a limit of 8, total_ 6 and 3 bytes: at is 6 and first is 2, so the bytes go to
  // slots 6 and 7, then 0, and total_ becomes 9.
  size_t at = total_ % kCaptureLimit;
  size_t first = std::min(p.size(), kCaptureLimit - at);
  std::memcpy(ring_.data() + at, p.data(), first);
  std::memcpy(ring_.data(), p.data() + first, p.size() - first);
  total_ += p.size();
}

Error CaptureBuffer::Write(std::string_view p, size_t& n) {
  n = p.size();
  if (p.empty()) return {};
  std::lock_guard<std::mutex> lock(mu_);
  if (!tail_) {
    ringAppend(p);
    return {};
  }
  // total_ advances even though the bytes go to the pipe, so bringBack can place them at their
  // right ring offsets.
  total_ += p.size();
  Error err = tail_->write(p);
  if (err) n = 0;
  return err;
}

Error CaptureBuffer::take(int from, size_t n) {
  std::lock_guard<std::mutex> lock(mu_);
  if (tail_) {
    total_ += n;
    return tail_->take(from, n);
  }
  char b[4096];
  while (n > 0) {
    ssize_t k = retry([&] { return ::read(from, b, std::min(n, sizeof b)); });
    // End of input before n bytes arrive is reported as EPIPE.
    if (k <= 0) return Error::Sys("read", k == 0 ? EPIPE : errno);
    ringAppend({b, static_cast<size_t>(k)});
    n -= static_cast<size_t>(k);
  }
  return {};
}

bool CaptureBuffer::holdInPipe() {
  std::lock_guard<std::mutex> lock(mu_);
  if (tail_) {
    holders_++;
    return true;
  }
  tail_.emplace(kCaptureLimit, ring_);
  // The pipe starts empty, so writing what the ring holds needs no room
  // made, and the ring, its scratch memory, is not touched meanwhile.
  size_t n = std::min(total_, kCaptureLimit);
  // The retained bytes are written oldest first. Example with limit 8 and total_ 11: n is 8 and at
  // is 3, so ring_[3..7] is written, then ring_[0..2].
  size_t at = (total_ - n) % kCaptureLimit;
  size_t first = std::min(n, kCaptureLimit - at);
  if (tail_->open() || tail_->write({ring_.data() + at, first}) ||
      tail_->write({ring_.data(), n - first})) {
    // On failure holders_ stays unchanged and the ring stays in use.
    tail_.reset();
    return false;
  }
  holders_++;
  return true;
}

Error CaptureBuffer::letGo() {
  std::lock_guard<std::mutex> lock(mu_);
  return --holders_ == 0 ? bringBack() : Error();
}

Error CaptureBuffer::bringBack() {
  if (!tail_) return {};
  Error err = tail_->keepNewest();
  size_t n = tail_->held();
  // The newest n bytes go where the ring keeps them: stream offset i at
  // ring_[i % limit].
  size_t at = (total_ - n) % kCaptureLimit;
  size_t first = std::min(n, kCaptureLimit - at);
  if (!err) err = tail_->read({ring_.data() + at, first});
  if (!err) err = tail_->read({ring_.data(), n - first});
  tail_.reset();
  return err;
}

Error CaptureBuffer::Read(std::span<char> dst, size_t& n) {
  std::lock_guard<std::mutex> lock(mu_);
  n = 0;
  if (Error err = bringBack()) return err;
  // Bytes the ring has already overwritten are skipped. With limit 8, total_ 20 and rpos_ 5,
  // reading resumes at 12.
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
  (void)bringBack();
  // Unlike Read, this leaves rpos_ unchanged and returns every retained byte.
  size_t n = std::min(total_, kCaptureLimit);
  size_t at = (total_ - n) % kCaptureLimit;
  size_t first = std::min(n, kCaptureLimit - at);
  std::string s(ring_.data() + at, first);
  s.append(ring_.data(), n - first);
  return s;
}

}  // namespace ping
