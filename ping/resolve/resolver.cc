#include "ping/resolve/resolver.h"

#include <unistd.h>

#include "ping/base/sys.h"
#include "ping/resolve/addr_order.h"
#include "ping/resolve/dns.h"
#include "ping/resolve/lookup_error.h"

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
  readable_ = now.exists && !readFile(path_, text);
  if (!readable_) text.clear();
  return true;
}

Resolver::Resolver()
    : nsswitchFile_("/etc/nsswitch.conf"),
      hostsFile_("/etc/hosts"),
      resolvFile_("/etc/resolv.conf"),
      // Processes that each make one lookup spread theirs over the servers
      // too.
      lookups_(static_cast<size_t>(randomNumber())) {}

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
  std::vector<IpAddr> kept;  // of sources whose success merges with the next
  std::vector<IpAddr> found;
  Error failure;
  for (const SourceRule& rule : sources_) {
    SourceStatus status;
    Error err;
    if (rule.source == HostSource::kFiles) {
      found = hosts_.find(host);
      status = !hostsFile_.readable() ? SourceStatus::kUnavail
               : found.empty()        ? SourceStatus::kNotFound
                                      : SourceStatus::kSuccess;
    } else {
      size_t first = resolv_.rotate ? lookups_++ : 0;
      err = lookupDns(host, resolv_, first, deadline, found);
      status = !err                   ? SourceStatus::kSuccess
               : Is(err, kNoSuchHost) ? SourceStatus::kNotFound
               : Is(err, kNoAnswer)   ? SourceStatus::kUnavail
                                      : SourceStatus::kTryAgain;
      // A source that failed gives way to the next, as in the C library;
      // its reason stands unless a later one has the name.
      if (err && !Is(err, kNoSuchHost)) failure = err;
    }
    SourceAction action = rule.after(status);
    if (action == SourceAction::kMerge) {
      kept.insert(kept.end(), found.begin(), found.end());
      found.clear();
    }
    if (action == SourceAction::kReturn ||
        (err && steady_clock::now() >= deadline))
      break;
  }
  // The addresses of the source the lookup ended at, and of those merged
  // into it.
  out = std::move(kept);
  out.insert(out.end(), found.begin(), found.end());
  if (!out.empty()) {
    orderAddresses(out);
    return {};
  }
  if (failure) return failure;
  return noSuchHost(host);
}

}  // namespace ping
