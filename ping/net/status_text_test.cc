/*
 * Tests reasonPhrase and statusText against each other's rules. A table checks the full text for
 * registered codes, for unregistered ones inside 100-599 and for codes past it. A sweep over 0-999
 * checks where phrases may appear and that none repeats.
 */
#include "ping/net/status_text.h"

#include <gtest/gtest.h>

#include <string>

namespace ping {
namespace {

TEST(StatusText, UsesTheRegisteredPhrase) {
  // Rows like 299, 306 and 999 pin that a code without a phrase still gets the blank after its
  // number.
  const struct {
    int code;
    const char* want;
  } cases[] = {
      {100, "100 Continue"},
      {103, "103 Early Hints"},
      {200, "200 OK"},
      {203, "203 Non-Authoritative Information"},
      {226, "226 IM Used"},
      {299, "299 "},
      {301, "301 Moved Permanently"},
      {302, "302 Found"},
      {306, "306 "},
      {308, "308 Permanent Redirect"},
      {404, "404 Not Found"},
      {407, "407 Proxy Authentication Required"},
      {413, "413 Content Too Large"},
      {414, "414 URI Too Long"},
      {416, "416 Range Not Satisfiable"},
      {418, "418 I'm a teapot"},
      {419, "419 "},
      {421, "421 Misdirected Request"},
      {422, "422 Unprocessable Content"},
      {425, "425 Too Early"},
      {451, "451 Unavailable For Legal Reasons"},
      {500, "500 Internal Server Error"},
      {505, "505 HTTP Version Not Supported"},
      {509, "509 "},
      {511, "511 Network Authentication Required"},
      {599, "599 "},
      {600, "600 "},
      {999, "999 "},
  };
  for (const auto& c : cases) {
    // Puts the row's code into any failure message, so the failing case is known.
    SCOPED_TRACE(c.code);
    EXPECT_EQ(statusText(c.code), c.want);
  }
}

// Every phrase is registered under one code only, and no code outside
// 100-599 has one: a slip in the table shows here.
TEST(ReasonPhrase, OnlyRegisteredCodesHaveOne) {
  for (int code = 0; code < 1000; code++) {
    std::string_view r = reasonPhrase(code);
    // Skipping empty results keeps the many phraseless codes, which all share "", from counting as
    // duplicates.
    if (r.empty()) continue;
    EXPECT_TRUE(code >= 100 && code <= 599) << code;
    // Starting at code + 1 compares each pair of codes once.
    for (int other = code + 1; other < 1000; other++)
      EXPECT_NE(reasonPhrase(other), r) << code << " and " << other;
  }
}

}  // namespace
}  // namespace ping
