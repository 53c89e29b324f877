/*
 * Implements Error as a shared pointer to an immutable Node that holds a message, causes and an
 * optional tagged integer; a null pointer means no error. Is and datum search the cause tree depth
 * first, and Mark joins a kind and a cause as the two causes of a new error. ErrorKind makes its
 * Error lazily on first use and then keeps it.
 */
#include "ping/error.h"

#include "ping/base/datum.h"
#include "ping/base/sys.h"

namespace ping {

struct Error::Node {
  std::string msg;
  std::vector<Error> causes;
  const void* tag = nullptr;
  long datum = 0;
};

// Static helpers that reach Error's private constructor and node for this file's functions.
struct internal::ErrorAccess {
  static Error make(Error::Node node) {
    return Error(std::make_shared<const Error::Node>(std::move(node)));
  }
  static const Error::Node& node(const Error& err) { return *err.node_; }
};

namespace {
// Only its address is used, as a tag that no other datum can share.
const int kErrnoTag = 0;  // its address tags the errno datum
using internal::ErrorAccess;
}  // namespace

Error Error::New(std::string msg) {
  return ErrorAccess::make({std::move(msg), {}});
}

Error Error::Wrap(std::string msg, std::vector<Error> causes) {
  return ErrorAccess::make({std::move(msg), std::move(causes)});
}

Error withDatum(std::string msg, const void* tag, long value) {
  return ErrorAccess::make({std::move(msg), {}, tag, value});
}

Error Error::Sys(std::string_view op, int errnum) {
  std::string msg(op);
  msg += ": ";
  msg += sysErrorText(errnum);
  return withDatum(std::move(msg), &kErrnoTag, errnum);
}

const std::string& Error::message() const {
  static const std::string empty;
  // A default-constructed Error has no node, so it reads as an empty message instead of
  // dereferencing null.
  return node_ ? node_->msg : empty;
}

const std::vector<Error>& Error::causes() const {
  static const std::vector<Error> none;
  return node_ ? node_->causes : none;
}

bool Is(const Error& err, const Error& target) {
  // Two nulls are equal; a null never matches a real error, nor a real error a null.
  if (!err || !target) return err == target;
  if (err == target) return true;
  for (const Error& c : err.causes())
    if (Is(c, target)) return true;
  return false;
}

Error Mark(const Error& kind, const Error& cause) {
  // "ping" and "http: 404 Not Found" give "ping: http: 404 Not Found", and both stay causes so
  // that Is finds either one.
  return Error::Wrap(kind.message() + ": " + cause.message(), {kind, cause});
}

std::optional<long> datum(const Error& err, const void* tag) {
  if (!err) return std::nullopt;
  // The node's own tag is checked before its causes, and the first match found depth first wins.
  if (const auto& n = ErrorAccess::node(err); n.tag == tag) return n.datum;
  for (const Error& c : err.causes())
    if (auto d = datum(c, tag)) return d;
  return std::nullopt;
}

const Error& ErrorKind::get() const {
  if (const Error* e = made_.load(std::memory_order_acquire)) return *e;
  // Threads that race to make it each make one; the first stays, for good.
  auto fresh = std::make_unique<const Error>(Error::New(msg_));
  const Error* first = nullptr;
  if (made_.compare_exchange_strong(first, fresh.get(),
                                    std::memory_order_acq_rel))
    return *fresh.release();
  // Lost the race: fresh is freed and the stored Error is returned, which lives for the rest of
  // the process.
  return *first;
}

std::optional<int> SysErrno(const Error& err) {
  if (auto d = datum(err, &kErrnoTag)) return static_cast<int>(*d);
  return std::nullopt;
}

}  // namespace ping
