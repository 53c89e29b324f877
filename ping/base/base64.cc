/*
 * Encodes and decodes base64 with OpenSSL's EVP calls, which take int lengths. Encoding sizes its
 * buffer for the padded form and then trims it to the count written. Decoding sizes its buffer for
 * the largest possible result and then trims it to the byte counts that the update and final calls
 * report.
 */
#include "ping/base/base64.h"

#include <openssl/evp.h>

#include <climits>

#include "ping/base/deleter.h"

namespace ping {

std::string base64(std::string_view in) {
  // Rounds up to whole groups of 4, so 5 bytes give 8 characters; the extra byte holds the NUL
  // that EVP_EncodeBlock writes after its output.
  std::string out((in.size() + 2) / 3 * 4 + 1, '\0');
  // EVP_EncodeBlock takes an int; a longer input is written in pieces
  // whose length is a multiple of 3, so that no padding falls inside.
  size_t at = 0;
  for (size_t done = 0; done < in.size();) {
    // INT_MAX/4*3 is a multiple of 3, and its encoding, INT_MAX/4*4 characters, still fits the int
    // the call returns.
    size_t piece = std::min<size_t>(in.size() - done, INT_MAX / 4 * 3);
    at += static_cast<size_t>(EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(out.data() + at),
        reinterpret_cast<const unsigned char*>(in.data() + done),
        static_cast<int>(piece)));
    done += piece;
  }
  // Drops the trailing NUL; empty input leaves at 0 and gives "".
  out.resize(at);
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  // EVP_DecodeUpdate takes an int length, so longer text is refused rather than cut.
  if (text.size() > INT_MAX) return std::nullopt;
  Owned<EVP_ENCODE_CTX, EVP_ENCODE_CTX_free> ctx(EVP_ENCODE_CTX_new());
  if (ctx == nullptr) return std::nullopt;
  EVP_DecodeInit(ctx.get());
  // At most 3 bytes come from each 4 characters, with 3 more to spare.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  auto* to = reinterpret_cast<unsigned char*>(out.data());
  int n = 0, last = 0;
  if (EVP_DecodeUpdate(ctx.get(), to, &n,
                       reinterpret_cast<const unsigned char*>(text.data()),
                       static_cast<int>(text.size())) < 0 ||
      EVP_DecodeFinal(ctx.get(), to + n, &last) < 0)
    return std::nullopt;
  out.resize(static_cast<size_t>(n + last));
  return out;
}

}  // namespace ping
