// Owning pointers to objects of C libraries, each freed by its own function.
#pragma once

#include <memory>

namespace ping {

// std::unique_ptr<X509, Deleter<X509_free>>: frees with Fn.
template <auto Fn>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Fn(p);
  }
};

template <typename T, auto Fn>
using Owned = std::unique_ptr<T, Deleter<Fn>>;

}  // namespace ping
