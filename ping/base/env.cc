/*
 * Finds an environment entry by scanning NAME=value strings in order and splitting each at its
 * first '='.
 */
#include "ping/base/env.h"

extern char** environ;

namespace ping {

std::optional<std::string_view> lookupEnv(std::string_view name,
                                          const char* const* envp) {
  // The loop also stops on a null environ, giving nullopt.
  if (envp == nullptr) envp = environ;
  for (; envp != nullptr && *envp != nullptr; envp++) {
    std::string_view entry(*envp);
    size_t eq = entry.find('=');
    if (eq != std::string_view::npos && entry.substr(0, eq) == name)
      return entry.substr(eq + 1);
  }
  return std::nullopt;
}

}  // namespace ping
