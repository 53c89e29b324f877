/*
 * Implements Error as a shared pointer to an immutable Node holding a message, causes, and an
 * optional tag with a number. Is and Datum search an error and its causes depth first, the node
 * itself before its causes. Sys files the system error number under a tag private to this file, so
 * SysErrno finds it through any amount of wrapping.
 */
#include "ping/error.h"

#include <string.h>

#include <cctype>

namespace ping {

struct Error::Node {
  std::string msg;
  std::vector<Error> causes;
  const void* tag = nullptr;
  long datum = 0;
};

namespace {
// Only the address matters; no other code can produce this tag.
const int kErrnoTag = 0;  // its address tags the errno datum
}  // namespace

Error Error::New(std::string msg) {
  return Error(std::make_shared<const Node>(Node{std::move(msg), {}}));
}

Error Error::Wrap(std::string msg, std::vector<Error> causes) {
  return Error(
      std::make_shared<const Node>(Node{std::move(msg), std::move(causes)}));
}

Error Error::WithDatum(std::string msg, const void* tag, long value) {
  return Error(
      std::make_shared<const Node>(Node{std::move(msg), {}, tag, value}));
}

Error Error::Sys(std::string_view op, int errnum) {
  std::string msg(op);
  msg += ": ";
  msg += SysErrorText(errnum);
  return WithDatum(std::move(msg), &kErrnoTag, errnum);
}

const std::string& Error::message() const {
  static const std::string empty;
  return node_ ? node_->msg : empty;
}

const std::vector<Error>& Error::causes() const {
  static const std::vector<Error> none;
  return node_ ? node_->causes : none;
}

bool Is(const Error& err, const Error& target) {
  // None matches only none, and a real error never matches none.
  if (!err || !target) return err == target;
  if (err == target) return true;
  for (const Error& c : err.causes())
    if (Is(c, target)) return true;
  return false;
}

Error Mark(const Error& kind, const Error& cause) {
  // Both go in as causes, so Is finds either one.
  return Error::Wrap(kind.message() + ": " + cause.message(), {kind, cause});
}

std::optional<long> Datum(const Error& err, const void* tag) {
  if (!err) return std::nullopt;
  if (err.node_->tag == tag) return err.node_->datum;
  for (const Error& c : err.causes())
    if (auto d = Datum(c, tag)) return d;
  return std::nullopt;
}

std::optional<int> SysErrno(const Error& err) {
  if (auto d = Datum(err, &kErrnoTag)) return static_cast<int>(*d);
  return std::nullopt;
}

std::string SysErrorText(int errnum) {
  // strerrordesc_np, unlike strerror, says when a number is unknown and
  // never depends on the locale.
  const char* desc = strerrordesc_np(errnum);
  // Numbers the C library does not know read "errno 999", for example.
  if (desc == nullptr) return "errno " + std::to_string(errnum);
  std::string s(desc);
  // Lowercases the first letter: "No such file or directory" becomes "no such file or directory".
  if (!s.empty())
    s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

}  // namespace ping
