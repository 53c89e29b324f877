#include "ping/base/quote.h"

#include <cstdint>

namespace ping {
namespace {

// Decodes one UTF-8 sequence at the front of s. Returns its length, or 0 when
// the first byte does not begin a valid, shortest-form sequence.
size_t decode(std::string_view s, char32_t& r) {
  // Reads bytes as unsigned so that bytes of 0x80 and above compare correctly.
  auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  uint8_t c = b(0);
  size_t len;
  char32_t min;
  // The leading byte's high bits give the length and the first payload bits; min is the smallest
  // value that needs that length.
  if (c < 0x80) {
    r = c;
    return 1;
  } else if ((c & 0xe0) == 0xc0) {
    len = 2, r = c & 0x1f, min = 0x80;
  } else if ((c & 0xf0) == 0xe0) {
    len = 3, r = c & 0x0f, min = 0x800;
  } else if ((c & 0xf8) == 0xf0) {
    len = 4, r = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is rejected, so its bytes are escaped one by one.
  if (s.size() < len) return 0;
  for (size_t i = 1; i < len; i++) {
    // Every continuation byte must have the form 10xxxxxx.
    if ((b(i) & 0xc0) != 0x80) return 0;
    r = (r << 6) | (b(i) & 0x3f);
  }
  // Rejects overlong forms, such as C0 80 decoding to 0, as well as surrogates and values past
  // U+10FFFF.
  if (r < min || r > 0x10ffff || (r >= 0xd800 && r <= 0xdfff)) return 0;
  return len;
}

struct Range {
  char32_t lo, hi;
};

// Characters that are not printable beyond the controls: spaces other than
// U+0020, line and paragraph separators, format characters, private use and
// noncharacters.
constexpr Range kNotPrint[] = {
    {0x00a0, 0x00a0},    {0x00ad, 0x00ad},   {0x0600, 0x0605},
    {0x061c, 0x061c},    {0x06dd, 0x06dd},   {0x070f, 0x070f},
    {0x0890, 0x0891},    {0x08e2, 0x08e2},   {0x1680, 0x1680},
    {0x180e, 0x180e},    {0x2000, 0x200f},   {0x2028, 0x202f},
    {0x205f, 0x2064},    {0x2066, 0x206f},   {0x3000, 0x3000},
    {0xe000, 0xf8ff},    {0xfdd0, 0xfdef},   {0xfeff, 0xfeff},
    {0xfff9, 0xfffb},    {0xfffe, 0xffff},   {0x110bd, 0x110bd},
    {0x110cd, 0x110cd},  {0x13430, 0x1343f}, {0x1bca0, 0x1bca3},
    {0x1d173, 0x1d17a},  {0xe0001, 0xe0001}, {0xe0020, 0xe007f},
    {0xf0000, 0x10ffff},
};

bool isPrint(char32_t r) {
  if (r < 0x20 || (r >= 0x7f && r < 0xa0)) return false;
  // Catches U+xFFFE and U+xFFFF in every plane, such as 0x1FFFF.
  if ((r & 0xfffe) == 0xfffe) return false;  // noncharacters of every plane
  for (const Range& g : kNotPrint)
    if (r >= g.lo && r <= g.hi) return false;
  return true;
}

void hex(std::string& out, uint32_t v, int digits) {
  static const char kDigits[] = "0123456789abcdef";
  // Most significant nibble first: 0x7f with 2 digits gives "7f".
  for (int i = digits - 1; i >= 0; i--) out += kDigits[(v >> (4 * i)) & 0xf];
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  while (!s.empty()) {
    char32_t r;
    size_t n = decode(s, r);
    // Escapes just the bad byte and resumes at the next one, so a valid sequence that follows is
    // still decoded.
    if (n == 0) {
      out += "\\x";
      hex(out, static_cast<uint8_t>(s[0]), 2);
      s.remove_prefix(1);
      continue;
    }
    std::string_view seq = s.substr(0, n);
    s.remove_prefix(n);
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (isPrint(r)) {
      // Printable characters keep their original bytes.
      out += seq;
    } else {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r < 0x20 || r == 0x7f) {
            out += "\\x";
            hex(out, r, 2);
          } else if (r < 0x10000) {
            out += "\\u";
            hex(out, r, 4);
          } else {
            // Characters beyond the BMP, such as U+E0001, become \U000e0001.
            out += "\\U";
            hex(out, r, 8);
          }
      }
    }
  }
  out += '"';
  return out;
}

}  // namespace ping
