#include "ping/resolve/resolver.h"

#include <unistd.h>

#include "ping/base/sys.h"
#include "ping/resolve/addr_order.h"
#include "ping/resolve/dns.h"

namespace ping {
namespace {

using std::chrono::steady_clock;

constexpr auto kRecheck = std::chrono::seconds(5);

std::string hostname() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

}  // namespace

bool WatchedFile::changed(std::string& text) {
  struct stat st;
  Seen now;
  if (::stat(path_.c_str(), &st) == 0) {
    now.exists = true;
    now.ctime = st.st_ctim;
    now.size = st.st_size;
    now.ino = st.st_ino;
    now.dev = st.st_dev;
  }
  if (seen_ && seen_->exists == now.exists &&
      seen_->ctime.tv_sec == now.ctime.tv_sec &&
      seen_->ctime.tv_nsec == now.ctime.tv_nsec && seen_->size == now.size &&
      seen_->ino == now.ino && seen_->dev == now.dev)
    return false;
  seen_ = now;
  text.clear();
  // A file that cannot be read counts as empty, as the C library takes it.
  if (now.exists && readFile(path_, text)) text.clear();
  return true;
}

Resolver::Resolver()
    : nsswitchFile_("/etc/nsswitch.conf"),
      hostsFile_("/etc/hosts"),
      resolvFile_("/etc/resolv.conf") {}

void Resolver::refresh(steady_clock::time_point now) {
  if (checked_ && now - *checked_ < kRecheck) return;
  bool first = !checked_;
  checked_ = now;
  std::string text;
  if (nsswitchFile_.changed(text)) sources_ = parseNsswitch(text);
  if (hostsFile_.changed(text)) hosts_ = parseHosts(text);
  if ((first || !resolv_.noReload) && resolvFile_.changed(text))
    resolv_ = parseResolvConf(text, hostname());
}

Error Resolver::lookup(std::string_view host, steady_clock::time_point deadline,
                       std::vector<IpAddr>& out) {
  refresh(steady_clock::now());
  Error failure;
  for (HostSource s : sources_) {
    if (s == HostSource::kFiles) {
      out = hosts_.find(host);
    } else {
      size_t first = resolv_.rotate ? lookups_++ : 0;
      Error err = lookupDns(host, resolv_, first, deadline, out);
      if (err) {
        // A source that failed gives way to the next, as in the C
        // library; its reason stands unless a later one has the name.
        if (!Is(err, kNoSuchHost)) failure = err;
        if (steady_clock::now() >= deadline) return err;
        continue;
      }
    }
    if (!out.empty()) {
      orderAddresses(out);
      return {};
    }
  }
  if (failure) return failure;
  return Error::Wrap("lookup " + std::string(host) + ": no such host",
                     {kNoSuchHost});
}

}  // namespace ping
