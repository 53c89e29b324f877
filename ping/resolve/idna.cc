/*
 * Tests names for non-ASCII bytes and converts international names to ASCII through libidn2,
 * freeing the buffer the library returns.
 */
#include "ping/resolve/idna.h"

#include <idn2.h>

#include <algorithm>

#include "ping/base/deleter.h"
#include "ping/base/quote.h"

namespace ping {

bool isInternational(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x80;
  });
}

Error asciiName(std::string_view name, std::string& out) {
  uint8_t* ascii = nullptr;
  // The copy supplies the terminating zero byte that a string_view lacks.
  std::string in(name);  // the library wants it ended by a zero byte
  if (idn2_lookup_u8(reinterpret_cast<const uint8_t*>(in.c_str()), &ascii,
                     IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL) != IDN2_OK)
    return Error::New("invalid host name " + quote(name));
  // Frees the library's buffer once it has been copied into out.
  Owned<uint8_t, idn2_free> owned(ascii);
  out = reinterpret_cast<const char*>(ascii);
  return {};
}

}  // namespace ping
