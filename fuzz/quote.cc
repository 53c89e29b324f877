// The quoting of a program name (and of other texts) for messages.
//
// Input: the text.
#include "ping/base/quote.h"

#include <optional>
#include <string>

#include "fuzz/fuzz.h"

namespace {

void putUtf8(std::string& out, uint32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xc0 | r >> 6);
    out += static_cast<char>(0x80 | (r & 0x3f));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xe0 | r >> 12);
    out += static_cast<char>(0x80 | (r >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (r & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | r >> 18);
    out += static_cast<char>(0x80 | (r >> 12 & 0x3f));
    out += static_cast<char>(0x80 | (r >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (r & 0x3f));
  }
}

// Whether s is valid UTF-8: shortest forms, no surrogates, up to U+10FFFF.
bool validUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80         ? 1
                 : (c >> 5) == 6  ? 2
                 : (c >> 4) == 14 ? 3
                 : (c >> 3) == 30 ? 4
                                  : 0;
    if (len == 0 || i + len > s.size()) return false;
    uint32_t r = len == 1 ? c : c & (0x7f >> len);
    for (size_t k = 1; k < len; k++) {
      auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xc0) != 0x80) return false;
      r = r << 6 | (b & 0x3f);
    }
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (r < kMin[len] || r > 0x10ffff || (r >= 0xd800 && r <= 0xdfff))
      return false;
    i += len;
  }
  return true;
}

uint32_t hexValue(std::string_view h, bool& ok) {
  uint32_t v = 0;
  for (char c : h) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                   : -1;
    if (d < 0) ok = false;
    v = v * 16 + static_cast<uint32_t>(d < 0 ? 0 : d);
  }
  return v;
}

// The text inside q's quotes with its escapes undone; nullopt when q is not
// a well-formed quoted text.
std::optional<std::string> unquote(std::string_view q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  q = q.substr(1, q.size() - 2);
  std::string out;
  for (size_t i = 0; i < q.size(); i++) {
    if (q[i] == '"') return std::nullopt;  // an unescaped quote inside
    if (q[i] != '\\') {
      out += q[i];
      continue;
    }
    if (++i == q.size()) return std::nullopt;
    char e = q[i];
    size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    if (digits > 0) {
      if (q.size() - i - 1 < digits) return std::nullopt;
      bool ok = true;
      uint32_t v = hexValue(q.substr(i + 1, digits), ok);
      if (!ok) return std::nullopt;
      i += digits;
      if (e == 'x')
        out += static_cast<char>(v);
      else
        putUtf8(out, v);
      continue;
    }
    static const std::string_view kFrom = "\"\\abfnrtv",
                                  kTo = "\"\\\a\b\f\n\r\t\v";
    size_t k = kFrom.find(e);
    if (k == kFrom.npos) return std::nullopt;
    out += kTo[k];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view s = fuzz::text(data, size);
  std::string q = ping::quote(s);
  // Valid UTF-8 on one line, with no control character of its own...
  FUZZ_CHECK(validUtf8(q));
  for (char c : q)
    FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
  // ...that unquotes to the input, byte for byte.
  std::optional<std::string> back = unquote(q);
  FUZZ_CHECK(back && *back == s);
  // Printable ASCII without quotes and backslashes stands as it is.
  bool plain = true;
  for (char c : s)
    plain = plain && c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
  if (plain) FUZZ_CHECK(q == "\"" + std::string(s) + "\"");
  return 0;
}
