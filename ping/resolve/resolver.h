// Name resolution from the system's files, not through the C library:
// the sources of /etc/nsswitch.conf in order, /etc/hosts, and DNS as
// /etc/resolv.conf sets it up. No environment variable changes it.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ping/error.h"
#include "ping/resolve/hosts.h"
#include "ping/resolve/ip_addr.h"
#include "ping/resolve/nsswitch.h"
#include "ping/resolve/resolv_conf.h"

namespace ping {

// A file whose changes are noticed by its change time, size and inode.
class WatchedFile {
 public:
  explicit WatchedFile(std::string path) : path_(std::move(path)) {}

  // True on the first call and whenever the file looks different from the
  // last call that returned true (appearing and vanishing included); text
  // then holds its content, empty for a file that cannot be read.
  bool changed(std::string& text);

  // Whether the file could be read at the last call that returned true.
  bool readable() const { return readable_; }

 private:
  struct Seen {
    bool exists = false;
    timespec ctime{};
    off_t size = 0;
    ino_t ino = 0;
    dev_t dev = 0;
  };
  std::string path_;
  std::optional<Seen> seen_;
  bool readable_ = false;
};

class Resolver {
 public:
  Resolver();

  // The addresses of host (a name, not an address) in the order to try
  // them, from the sources of nsswitch.conf in order, with the actions
  // written there: by default from the first source that knows the name.
  // The files are looked at again when 5 s have passed since the last look
  // (resolv.conf not at all with "no-reload"); no answer is kept. With
  // "rotate" each lookup starts at the next name server, the first one of
  // the process at a random one. Blocks until deadline at most.
  //
  // Fails with noSuchHost(host) when no source has an address, or with the
  // reason DNS failed. Not for concurrent use.
  Error lookup(std::string_view host,
               std::chrono::steady_clock::time_point deadline,
               std::vector<IpAddr>& out);

 private:
  void refresh(std::chrono::steady_clock::time_point now);

  WatchedFile nsswitchFile_, hostsFile_, resolvFile_;
  std::optional<std::chrono::steady_clock::time_point> checked_;
  std::vector<SourceRule> sources_;
  HostsTable hosts_;
  ResolvConf resolv_;
  size_t lookups_;  // spreads queries over the servers with "rotate"
};

}  // namespace ping
