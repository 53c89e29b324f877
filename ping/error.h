// Errors as values: every operation of the library returns an Error, none
// on success. Nothing is thrown.
#pragma once

#if __cplusplus < 202002L
#error "the ping library needs C++20 (-std=c++20)"
#else

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ping {

namespace internal {
struct ErrorAccess;
}  // namespace internal

// None (success) or a handle to an immutable node. Copies share the node, so
// an error keeps its identity when copied, wrapped or queued. Safe to share
// between threads once built.
class [[nodiscard]] Error {
 public:
  Error() = default;  // none
  static Error New(std::string msg);
  static Error Wrap(std::string msg, std::vector<Error> causes);
  // A system error: "op: <system error text>", carrying the number that
  // SysErrno finds again.
  static Error Sys(std::string_view op, int errnum);

  explicit operator bool() const { return node_ != nullptr; }
  // Empty for none.
  const std::string& message() const;
  const std::vector<Error>& causes() const;

  // Identity, never text: equal only when they share a node.
  friend bool operator==(const Error&, const Error&) = default;

 private:
  struct Node;
  friend struct internal::ErrorAccess;  // the library's own way in
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

// True when target is err itself or is wrapped anywhere inside it.
bool Is(const Error& err, const Error& target);

// Wraps kind and cause: "kind: cause", and Is() finds both.
Error Mark(const Error& kind, const Error& cause);

// The system error number carried by err or one of its causes.
std::optional<int> SysErrno(const Error& err);

// An error kind: a constant that stands for one Error, made at its first use
// and never destroyed. It needs no code to run before main, so a kind can be
// used at any point of a program's life, from static constructors and
// destructors too. Use it wherever an Error goes; compare with Is().
class ErrorKind {
 public:
  constexpr explicit ErrorKind(const char* msg) : msg_(msg) {}
  ErrorKind(const ErrorKind&) = delete;
  ErrorKind& operator=(const ErrorKind&) = delete;

  operator const Error&() const { return get(); }  // NOLINT: a kind is an Error
  const Error& get() const;
  const std::string& message() const { return get().message(); }

 private:
  const char* msg_;
  mutable std::atomic<const Error*> made_{nullptr};
};

}  // namespace ping

#endif  // C++20
