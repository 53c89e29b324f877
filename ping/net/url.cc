/*
 * Parses URL text into a Url, resolves references against a base and writes a Url back out.
 * parseUrl cuts off the fragment and hands the rest to parse, which takes the scheme, query,
 * opaque part and path, and passes any authority to parseAuthority and then parseHost.
 * parseAuthority also turns an international host into its ASCII form and splits the user
 * information. write rebuilds text for redacted and withoutUser with any password shown as "***";
 * requestTarget and wireUrl escape the path for sending. resolveUrl parses the reference, then
 * fills in from the base whatever the reference lacks.
 */
#include "ping/net/url.h"

#include "ping/base/quote.h"
#include "ping/base/text.h"
#include "ping/resolve/idna.h"

namespace ping {
namespace {

bool isUnreserved(char c) {
  return isAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}
// Assumes c is a hex digit; callers run checkEscapes before they unescape.
int unhex(char c) { return isDigit(c) ? c - '0' : lowerChar(c) - 'a' + 10; }

// Checks that every "%" starts a two-digit escape.
Error checkEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '%') continue;
    // An escape needs two more bytes after "%": "%4" at the end fails, and "%41" passes.
    if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) {
      std::string_view bad = s.substr(i, 3);
      return Error::New("invalid URL escape " + quote(bad));
    }
    i += 2;
  }
  return {};
}

std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(unhex(s[i + 1]) * 16 + unhex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Percent-encodes every byte for which keep is false, keeping "%" escapes.
template <typename Keep>
std::string escape(std::string_view s, Keep keep) {
  // A byte of 0xE9 becomes "%E9". Because pathChar keeps "%", escapes already in the text pass
  // through unchanged instead of becoming "%25".
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (keep(c)) {
      out += c;
    } else {
      auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xf];
    }
  }
  return out;
}

bool pathChar(char c) {
  return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@' || c == '/' ||
         c == '%';
}
bool queryChar(char c) { return pathChar(c) || c == '?'; }
bool userChar(char c) { return isUnreserved(c) || isSubDelim(c); }

// Accepts an empty port, or ":" followed by digits only. The port may have any number of digits,
// including none, so "h:" passes here; parsePort checks the range later.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

bool hostChar(char c) {
  return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '[' || c == ']' ||
         c == '<' || c == '>' || c == '"' || c == '%' ||
         static_cast<unsigned char>(c) >= 0x80;
}

Error badPort(std::string_view colonPort) {
  return Error::New("invalid port " + quote(colonPort) + " after host");
}

Error parseHost(std::string_view host) {
  // A bracketed host may contain colons, so its port can only come after the last "]". Any other
  // host takes its port from the last colon.
  if (!host.empty() && host[0] == '[') {
    size_t i = host.rfind(']');
    if (i == std::string_view::npos) return Error::New("missing ']' in host");
    std::string_view colonPort = host.substr(i + 1);
    if (!validOptionalPort(colonPort)) return badPort(colonPort);
  } else if (size_t i = host.rfind(':'); i != std::string_view::npos) {
    std::string_view colonPort = host.substr(i);
    if (!validOptionalPort(colonPort)) return badPort(colonPort);
  }
  for (char c : host)
    if (!hostChar(c))
      return Error::New("invalid character " + quote(std::string_view(&c, 1)) +
                        " in host name");
  return checkEscapes(host);
}

Error parseAuthority(std::string_view authority, Url& u) {
  // Uses the last "@", so "u@v@h" gives the user information "u@v" and the host "h". That is why
  // "@" is accepted among the user characters below.
  size_t at = authority.rfind('@');
  std::string_view host =
      at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (Error err = parseHost(host)) return err;
  u.host = host;
  // An international name is looked up, sent and shown in its ASCII form,
  // as browsers send it.
  if (!host.starts_with('[') && isInternational(host)) {
    std::string name = u.hostname(), ascii;
    if (Error err = asciiName(name, ascii)) return err;
    // hostname() drops the ":port" part, so name.size() marks where that suffix starts. For
    // "bücher.example:8080", the ":8080" is appended again after the ASCII name.
    u.host = ascii + std::string(host.substr(name.size()));
  }
  if (std::string p = u.portText(); !p.empty())
    u.port = parsePort(p).value_or(-1);
  if (at == std::string_view::npos) return {};
  std::string_view userinfo = authority.substr(0, at);
  for (char c : userinfo)
    if (!userChar(c) && c != ':' && c != '%' && c != '@')
      return Error::New("invalid userinfo");
  if (Error err = checkEscapes(userinfo)) return err;
  u.hasUser = true;
  size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos) {
    u.user = unescape(userinfo);
  } else {
    u.user = unescape(userinfo.substr(0, colon));
    u.password = unescape(userinfo.substr(colon + 1));
    u.hasPassword = true;
  }
  return {};
}

// Parses a URL without its fragment.
Error parse(std::string_view s, Url& u) {
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return Error::New("invalid control character in URL");
  if (s.empty()) return {};
  if (s == "*") {
    u.path = "*";
    return {};
  }

  std::string_view rest = s;
  // A scheme starts with a letter and may go on with letters, digits, "+", "-" or ".". "1a:b"
  // therefore has no scheme, and ":x" is an error.
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (isAlpha(c)) continue;
    if (isDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Error::New("missing protocol scheme");
      u.scheme = lower(s.substr(0, i));
      rest = s.substr(i + 1);
    }
    break;
  }

  // A lone "?" at the end sets forceQuery with an empty query, so "x?" can be written back the
  // same way. In "x?a?", the query is "a?".
  if (!rest.empty() && rest.back() == '?' &&
      rest.find('?') == rest.size() - 1) {
    u.forceQuery = true;
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }

  // With a scheme and no leading slash, the rest is opaque: "mailto:a@b" keeps "a@b". Without a
  // scheme, a colon in the first segment would be read as a scheme, so it is rejected.
  if (rest.empty() || rest[0] != '/') {
    if (!u.scheme.empty()) {
      u.opaque = rest;
      return {};
    }
    std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos)
      return Error::New("first path segment in URL cannot contain colon");
  }

  if ((!u.scheme.empty() || rest.substr(0, 3) != "///") &&
      rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? "" : rest.substr(slash);
    if (Error err = parseAuthority(authority, u)) return err;
  }
  if (Error err = checkEscapes(rest)) return err;
  u.path = rest;
  return {};
}

// Merges ref into base and removes dot segments.
std::string resolvePath(std::string_view base, std::string_view ref) {
  std::string full;
  if (ref.empty()) {
    full = base;
  } else if (ref[0] != '/') {
    size_t i = base.rfind('/');
    full =
        std::string(i == std::string_view::npos ? "" : base.substr(0, i + 1));
    full += ref;
  } else {
    full = ref;
  }
  if (full.empty()) return "";

  // Worked example: base "/a/b/c" and ref "../d" give the full path "/a/b/../d". The leading empty
  // element makes dst "/", then "//a" and "//a/b". The ".." cuts dst back to "//a", and "d" gives
  // "//a/d". The doubled slash is removed at the end, giving "/a/d".
  std::string dst = "/";
  bool first = true;
  std::string_view remaining = full;
  std::string_view elem;
  for (;;) {
    size_t i = remaining.find('/');
    bool last = i == std::string_view::npos;
    elem = last ? remaining : remaining.substr(0, i);
    remaining = last ? "" : remaining.substr(i + 1);
    if (elem == ".") {
      first = false;
    } else if (elem == "..") {
      std::string str = dst.substr(1);
      size_t index = str.rfind('/');
      dst = "/";
      if (index == std::string::npos)
        first = true;
      else
        dst += str.substr(0, index);
    } else {
      if (!first) dst += '/';
      dst += elem;
      first = false;
    }
    if (last) break;
  }
  // A path that ends in "." or ".." names a directory, so "/a/b/." becomes "/a/b/".
  if (elem == "." || elem == "..") dst += '/';
  if (dst.size() > 1 && dst[1] == '/') dst.erase(0, 1);
  return dst;
}

std::string write(const Url& u, bool withUser, bool withFragment) {
  std::string out;
  if (!u.opaque.empty()) {
    out = u.scheme + ":" + u.opaque;
  } else {
    if (!u.scheme.empty()) out = u.scheme + ":";
    bool user = withUser && u.hasUser;
    if (!u.scheme.empty() || !u.host.empty() || user) {
      // "//" is written only when something follows it, so "http:" with nothing else stays
      // "http:".
      if (!u.host.empty() || !u.path.empty() || user) out += "//";
      if (user) {
        out += escape(u.user, userChar);
        if (u.hasPassword) out += ":***";
        out += '@';
      }
      out += u.host;
    }
    // A relative path after a host needs a slash, or it would run into the host name.
    if (!u.path.empty() && u.path[0] != '/' && !u.host.empty()) out += '/';
    out += escape(u.path, pathChar);
  }
  if (u.forceQuery || !u.query.empty()) out += "?" + u.query;
  if (withFragment && !u.fragment.empty()) out += "#" + u.fragment;
  return out;
}

}  // namespace

std::string Url::hostname() const {
  std::string_view h = host;
  if (!h.empty() && h[0] == '[') {
    size_t end = h.find(']');
    return std::string(
        h.substr(1, end == std::string_view::npos ? h.npos : end - 1));
  }
  return std::string(h.substr(0, h.rfind(':')));
}

std::string Url::portText() const {
  std::string_view h = host;
  size_t from = h.empty() || h[0] != '[' ? 0 : h.find(']');
  if (from == std::string_view::npos) return "";
  size_t colon = h.find(':', from);
  return colon == std::string_view::npos ? ""
                                         : std::string(h.substr(colon + 1));
}

std::string Url::redacted() const { return write(*this, true, true); }

std::string Url::withoutUser() const { return write(*this, false, false); }

std::string Url::requestTarget() const {
  // The query keeps "?" unescaped; an empty path is sent as "/".
  std::string t = path.empty() ? "/" : escape(path, pathChar);
  if (forceQuery || !query.empty()) t += "?" + escape(query, queryChar);
  return t;
}

std::string Url::wireUrl() const {
  // Writes no user information, only the scheme, the host (with any port) and the target.
  return scheme + "://" + host + requestTarget();
}

Error parseUrl(std::string_view s, Url& out) {
  // Clears out first, so no field from an earlier parse survives into this one.
  out = Url{};
  size_t hash = s.find('#');
  std::string_view u = s.substr(0, hash);
  Error reason = parse(u, out);
  if (!reason && hash != std::string_view::npos) {
    out.fragment = s.substr(hash + 1);
    out.hasFragment = true;
    reason = checkEscapes(out.fragment);
  }
  if (!reason) return {};
  // Quotes only the part before "#", and masks its password first.
  return Error::Wrap(
      "parse " + quote(redactPassword(u)) + ": " + reason.message(), {reason});
}

Error resolveUrl(const Url& base, std::string_view ref, Url& out) {
  Url r;
  if (Error err = parseUrl(ref, r)) return err;
  out = r;
  if (r.scheme.empty()) out.scheme = base.scheme;
  // A reference with its own scheme, host or user replaces the base entirely. Its path still has
  // dot segments removed, because resolvePath with an empty ref works on the path it is given.
  if (!r.scheme.empty() || !r.host.empty() || r.hasUser) {
    out.path = resolvePath(r.path, "");
    return Error();
  }
  if (!r.opaque.empty()) return Error();
  // A reference with only a fragment, or nothing at all, keeps the base's query. It also keeps the
  // base's fragment, unless it has a fragment of its own.
  if (r.path.empty() && !r.forceQuery && r.query.empty()) {
    out.query = base.query;
    out.forceQuery = base.forceQuery;
    if (!r.hasFragment) {
      out.fragment = base.fragment;
      out.hasFragment = base.hasFragment;
    }
  }
  out.host = base.host;
  out.port = base.port;
  out.hasUser = base.hasUser;
  out.hasPassword = base.hasPassword;
  out.user = base.user;
  out.password = base.password;
  out.path = resolvePath(base.path, r.path);
  return Error();
}

std::optional<int> parsePort(std::string_view s) {
  uint64_t v = 0;
  // parseUint returns an error for text that is not a number, or for one above 65535.
  if (parseUint(s, 65535, v)) return std::nullopt;
  return static_cast<int>(v);
}

std::string redactPassword(std::string_view s) {
  // The user information follows the first "//", with or without a scheme
  // before it: "//u:pw@h" has a password too.
  size_t sep = s.find("//");
  if (sep == std::string_view::npos) return std::string(s);
  size_t start = sep + 2;
  size_t end = s.find_first_of("/?#", start);
  std::string_view authority =
      s.substr(start, end == s.npos ? s.npos : end - start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(s);
  size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(s);
  std::string out(s.substr(0, start + colon + 1));
  out += "***";
  out += s.substr(start + at);
  return out;
}

}  // namespace ping
