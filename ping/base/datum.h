// Integers that errors carry for the library's own use: the system error
// number, the raw wait status. Programs read them through the public
// SysErrno and WaitStatus; these two make and find them.
#pragma once

#include <optional>
#include <string>

#include "ping/error.h"

namespace ping {

// A plain error with message msg that carries value under tag: the address
// of a constant of the caller's own, so that no two kinds of datum meet.
Error withDatum(std::string msg, const void* tag, long value);

// The datum stored under tag in err or the first of its causes that has one.
std::optional<long> datum(const Error& err, const void* tag);

}  // namespace ping
