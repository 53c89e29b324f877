#include "ping/resolve/addr_order.h"

#include <netinet/in.h>

#include <algorithm>
#include <bit>
#include <numeric>

#include "ping/base/sys.h"

namespace ping {
namespace {

// IPv4 addresses are compared as IPv4-mapped IPv6 addresses (asV6).
using Bytes = IpBytes;

int commonPrefix(const Bytes& a, const Bytes& b) {
  int n = 0;
  for (size_t i = 0; i < 16; i++) {
    uint8_t x = a[i] ^ b[i];
    if (x != 0) return n + std::countl_zero(x);
    n += 8;
  }
  return n;
}

struct Policy {
  Bytes prefix;
  int bits, precedence, label;
};

// The default policy table, longest prefix first.
const Policy kPolicies[] = {
    {kLoopback6, 128, 50, 0},
    {kV4Mapped, kV4MappedBits, 35, 4},  // IPv4
    {{}, 96, 1, 3},                     // ::/96, IPv4-compatible
    {{0x20, 0x01, 0, 0}, 32, 5, 5},     // 2001::/32, Teredo
    {{0x20, 0x02}, 16, 30, 2},          // 2002::/16, 6to4
    {{0x3f, 0xfe}, 16, 1, 12},          // 3ffe::/16, 6bone
    {{0xfe, 0xc0}, 10, 1, 11},          // fec0::/10, site-local
    {{0xfc}, 7, 3, 13},                 // fc00::/7, ULA
    {{}, 0, 40, 1},                     // ::/0
};

const Policy& policy(const Bytes& a) {
  for (const Policy& p : kPolicies)
    if (commonPrefix(a, p.prefix) >= p.bits) return p;
  return kPolicies[std::size(kPolicies) - 1];
}

enum Scope { kLinkLocal = 2, kSiteLocal = 5, kGlobal = 14 };

int scope(const IpAddr& a) {
  const Bytes& b = a.bytes;
  if (a.family == AF_INET) {
    if (b[0] == 127 || (b[0] == 169 && b[1] == 254)) return kLinkLocal;
    return kGlobal;
  }
  if (b[0] == 0xff) return b[1] & 0x0f;  // multicast carries its scope
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return kLinkLocal;
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return kSiteLocal;
  if (a.bytes == kLoopback6) return kLinkLocal;
  return kGlobal;
}

struct Candidate {
  IpAddr dst;
  std::optional<IpAddr> src;
};

// True when a goes before b.
bool before(const Candidate& a, const Candidate& b) {
  // Rule 1: avoid unusable destinations.
  if (a.src.has_value() != b.src.has_value()) return a.src.has_value();
  if (!a.src) return false;
  const IpAddr &da = a.dst, &db = b.dst, &sa = *a.src, &sb = *b.src;
  // Rule 2: prefer matching scope.
  bool ma = scope(da) == scope(sa), mb = scope(db) == scope(sb);
  if (ma != mb) return ma;
  // Rule 5: prefer matching label.
  Bytes da6 = asV6(da), db6 = asV6(db);
  const Policy &pa = policy(da6), &pb = policy(db6);
  bool la = policy(asV6(sa)).label == pa.label;
  bool lb = policy(asV6(sb)).label == pb.label;
  if (la != lb) return la;
  // Rule 6: prefer higher precedence.
  if (pa.precedence != pb.precedence) return pa.precedence > pb.precedence;
  // Rule 8: prefer smaller scope.
  if (scope(da) != scope(db)) return scope(da) < scope(db);
  // Rule 9: use longest matching prefix.
  if (da.family == AF_INET6 && db.family == AF_INET6) {
    int ca = commonPrefix(da6, asV6(sa)), cb = commonPrefix(db6, asV6(sb));
    if (ca != cb) return ca > cb;
  }
  // Rule 10: otherwise, leave the order unchanged.
  return false;
}

}  // namespace

void sortDestinations(std::vector<IpAddr>& dests,
                      const std::vector<std::optional<IpAddr>>& srcs) {
  std::vector<Candidate> c;
  for (size_t i = 0; i < dests.size(); i++)
    c.push_back({dests[i], i < srcs.size() ? srcs[i] : std::nullopt});
  std::stable_sort(c.begin(), c.end(), before);
  for (size_t i = 0; i < c.size(); i++) dests[i] = std::move(c[i].dst);
}

std::optional<IpAddr> sourceAddress(const IpAddr& dest) {
  sockaddr_storage sa;
  socklen_t len;
  // Any port does: a UDP connect only picks the route and the source.
  if (!toSockaddr(dest, 9, sa, len)) return std::nullopt;
  Fd fd(::socket(dest.family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd || retry([&] {
               return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa),
                                len);
             }) != 0)
    return std::nullopt;
  sockaddr_storage local;
  socklen_t llen = sizeof local;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &llen) != 0)
    return std::nullopt;
  return fromSockaddr(reinterpret_cast<sockaddr*>(&local), nullptr);
}

void orderAddresses(std::vector<IpAddr>& addrs) {
  if (addrs.size() < 2) return;
  std::vector<std::optional<IpAddr>> srcs;
  for (const IpAddr& a : addrs) srcs.push_back(sourceAddress(a));
  sortDestinations(addrs, srcs);
}

}  // namespace ping
