// The process environment, read by name.
#pragma once

#include <optional>
#include <string_view>

namespace ping {

// The value of the first entry of envp whose name (the text before its first
// "=") is name, case counting; nullopt when there is none, while an empty
// value is still a value. envp is a null-terminated "NAME=value" array; null
// means the process's own environment.
std::optional<std::string_view> lookupEnv(std::string_view name,
                                          const char* const* envp = nullptr);

}  // namespace ping
