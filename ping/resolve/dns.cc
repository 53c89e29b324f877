#include "ping/resolve/dns.h"

#include <optional>
#include <string>

#include "ping/base/sys.h"
#include "ping/resolve/dns_exchange.h"
#include "ping/resolve/dns_message.h"
#include "ping/resolve/lookup_error.h"

namespace ping {
namespace {

Error failure(std::string_view name, const Question& q) {
  std::string msg =
      "lookup " + std::string(name) + " on " + q.server + ": " + q.reason;
  if (q.failed == Failed::kNoAnswer) return Error::Wrap(msg, {kNoAnswer});
  return Error::New(msg);
}

// The question whose failure speaks for a name with no address: one that
// failed otherwise before one with a server failure, IPv4 first; none when
// both were answered.
const Question* worst(const Question (&qs)[2]) {
  for (const Question& q : qs)
    if (q.failed != Failed::kNo && q.failed != Failed::kServFail) return &q;
  for (const Question& q : qs)
    if (q.failed == Failed::kServFail) return &q;
  return nullptr;
}

}  // namespace

Error lookupDns(std::string_view name, const ResolvConf& conf, size_t first,
                std::chrono::steady_clock::time_point deadline,
                std::vector<IpAddr>& out) {
  out.clear();
  std::optional<Question> servfail;  // of the first name that had one
  for (const std::string& fqdn : searchNames(name, conf)) {
    uint64_t ids = randomNumber();
    Question qs[2];
    // A name DNS cannot carry has no address.
    if (!buildQuery(fqdn, kTypeA, static_cast<uint16_t>(ids), conf.edns0,
                    qs[0].query) ||
        !buildQuery(fqdn, kTypeAaaa, static_cast<uint16_t>(ids >> 16),
                    conf.edns0, qs[1].query))
      continue;
    if (conf.singleRequest) {
      ask(std::span(qs, 1), conf, first, deadline);
      ask(std::span(qs + 1, 1), conf, first, deadline);
    } else {
      ask(qs, conf, first, deadline);
    }
    for (const Question& q : qs)
      out.insert(out.end(), q.addrs.begin(), q.addrs.end());
    if (!out.empty()) return {};
    const Question* bad = worst(qs);
    if (bad == nullptr) continue;
    if (bad->failed != Failed::kServFail) return failure(name, *bad);
    if (!servfail) servfail = *bad;
  }
  if (servfail) return failure(name, *servfail);
  return noSuchHost(name);
}

}  // namespace ping
