// The time limit's value: KELVANE_PING_TIMEOUT_MS read as a decimal number
// of at most 4294967295 milliseconds.
#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz/fuzz.h"
#include "ping/base/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view s = fuzz::text(data, size);
  constexpr uint64_t kMax = 4294967295;
  uint64_t v = 12345;
  bool ok = !ping::parseUint(s, kMax, v);

  // Digits only, and their value without leading zeros written back.
  bool digits = !s.empty() && s.find_first_not_of("0123456789") == s.npos;
  std::string_view sig = s.substr(std::min(s.find_first_not_of('0'), s.size()));
  if (sig.empty() && digits) sig = "0";
  bool fits =
      digits && (sig.size() < 10 || (sig.size() == 10 && sig <= "4294967295"));
  FUZZ_CHECK(ok == fits);
  if (ok) {
    FUZZ_CHECK(v <= kMax);
    FUZZ_CHECK(std::to_string(v) == sig);
  } else {
    FUZZ_CHECK(v == 12345);  // a failure leaves the output alone
  }
  return 0;
}
