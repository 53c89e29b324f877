// URLs: the parser, the forms written back (messages, the request line, the
// Referer), the redaction of passwords in texts that may not parse, and the
// request headers built from a URL.
//
// Input: a URL. When it has line feeds, its first three lines are also read
// as a URL cut around a password, FRONT ":" PASSWORD "@" BACK, to check that
// the password shows in no text.
#include "ping/net/url.h"

#include <string>

#include "fuzz/fuzz.h"
#include "ping/base/quote.h"
#include "ping/report/client.h"

namespace {

bool has(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// No byte that would end or split a request line or a header line.
bool wireSafe(std::string_view s, bool blanks) {
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f || (!blanks && b == ' ')) return false;
  }
  return true;
}

void sameUrl(const ping::Url& a, const ping::Url& b) {
  FUZZ_CHECK(a.scheme == b.scheme);
  FUZZ_CHECK(a.opaque == b.opaque);
  FUZZ_CHECK(a.hasUser == b.hasUser);
  FUZZ_CHECK(a.user == b.user);
  FUZZ_CHECK(a.hasPassword == b.hasPassword);
  FUZZ_CHECK(a.host == b.host);
  FUZZ_CHECK(a.query == b.query);
  FUZZ_CHECK(a.forceQuery == b.forceQuery);
  FUZZ_CHECK(a.fragment == b.fragment);
}

void checkParsed(const ping::Url& u) {
  // What a message shows parses back to the same URL, password as "***".
  std::string shown = u.redacted();
  ping::Url again;
  FUZZ_CHECK(!ping::parseUrl(shown, again));
  sameUrl(u, again);
  if (u.hasPassword) FUZZ_CHECK(again.password == "***");
  FUZZ_CHECK(again.redacted() == shown);

  if ((u.scheme == "http" || u.scheme == "https") && !u.host.empty()) {
    // The Referer of a URL that went out.
    ping::Url referer;
    FUZZ_CHECK(!ping::parseUrl(u.withoutUser(), referer));
    FUZZ_CHECK(!referer.hasUser && referer.host == u.host);

    // What goes on the wire: one token for the request line, and header
    // lines that no byte of the URL can split.
    std::string wire = u.wireUrl();
    FUZZ_CHECK(wireSafe(wire, false) && !has(wire, "#"));
    FUZZ_CHECK(wireSafe(u.requestTarget(), false));
    ping::Url w;
    FUZZ_CHECK(!ping::parseUrl(wire, w));
    FUZZ_CHECK(w.scheme == u.scheme && w.host == u.host && !w.hasUser);
    for (const std::string& h :
         ping::requestHeaders("POST", u, 1, u.withoutUser()))
      FUZZ_CHECK(wireSafe(h, true));
  }
}

// FRONT ":" PASSWORD "@" BACK with a password that nothing else spells.
void checkSecret(std::string_view front, std::string_view pw,
                 std::string_view back) {
  size_t sep = front.find("//");
  if (sep == front.npos || front.find_first_of(":/?#@", sep + 2) != front.npos)
    return;
  // A digit keeps it apart from the fixed words of the reasons; without
  // ':', '*', quotes and backslashes it cannot run on from one part of a
  // message into the next ("2s:***", an escape and the closing quote).
  if (pw.size() < 4 || pw.find_first_of("/?#@:*\"\\") != pw.npos ||
      pw.find_first_of("0123456789") == pw.npos)
    return;
  // Messages quote the text: escapes of other bytes must not spell it.
  if (has(front, pw) || has(back, pw) || has(ping::quote(front), pw) ||
      has(ping::quote(back), pw))
    return;
  std::string s =
      std::string(front) + ":" + std::string(pw) + "@" + std::string(back);
  std::string_view beforeHash = std::string_view(s).substr(0, s.find('#'));
  ping::Url u;
  ping::Error err = ping::parseUrl(s, u);
  FUZZ_CHECK(!has(ping::redactPassword(beforeHash), pw));
  if (err) {
    FUZZ_CHECK(!has(err.message(), pw));
    return;
  }
  // "https:u//..." is an opaque URL: the parser sees no password.
  if (!u.hasPassword) return;
  FUZZ_CHECK(!has(u.redacted(), pw));
  FUZZ_CHECK(!has(u.withoutUser(), pw));
  if (!u.scheme.empty() && !u.host.empty()) FUZZ_CHECK(!has(u.wireUrl(), pw));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view s = fuzz::text(data, size);
  ping::Url u;
  ping::Error err = ping::parseUrl(s, u);
  if (!err) checkParsed(u);

  // Redaction without parsing hides every password the parser finds.
  std::string r = ping::redactPassword(s);
  FUZZ_CHECK(ping::redactPassword(r) == r);
  ping::Url ru;
  if (!err && u.hasPassword && !u.password.empty()) {
    FUZZ_CHECK(!ping::parseUrl(r, ru));
    FUZZ_CHECK(ru.hasPassword && ru.password == "***");
    FUZZ_CHECK(ru.host == u.host && ru.user == u.user);
  }

  if (s.find('\n') != s.npos) {
    std::vector<std::string_view> f = fuzz::fields(s, 3);
    checkSecret(f[0], f[1], f[2]);
  }
  return 0;
}
