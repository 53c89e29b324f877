#include "ping/base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace ping {
namespace {

TEST(Base64, EncodesPadded) {
  const struct {
    const char *in, *want;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"us:p@ss", "dXM6cEBzcw=="},
      {"\xff\xfe", "//4="},
  };
  for (const auto& c : cases) EXPECT_EQ(base64(c.in), c.want) << c.in;
}

TEST(Base64, DecodesAsThePemReader) {
  const struct {
    const char* in;
    std::optional<std::string> want;
  } cases[] = {
      {"Zm9v", "foo"},
      {"Zm8=", "fo"},
      {"Zg==", "f"},
      {"Zm\n9v\r\n", "foo"},    // line ends skipped
      {"Zm 9\tv", "foo"},       // blanks too
      {"Zm9v-----END", "foo"},  // a "-" ends the text
      {"", ""},
      {"Zm9", std::nullopt},       // an incomplete group
      {"Zm9*", std::nullopt},      // outside the alphabet
      {"Zg==Zg==", std::nullopt},  // data after the padding
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(base64Decode(c.in), c.want);
  }
}

}  // namespace
}  // namespace ping
