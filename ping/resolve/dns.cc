#include "ping/resolve/dns.h"

#include <ares.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/uio.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ping/base/deleter.h"
#include "ping/base/sys.h"
#include "ping/base/text.h"

namespace ping {

constinit const ErrorKind kNoSuchHost("no such host");

namespace {

using std::chrono::steady_clock;

// What c-ares's sockets do, seen from our side: which server each one talks
// to, so that a failure can name it.
struct Io {
  std::map<int, std::string> peer;
  std::string last;  // the server last written to or read from

  void note(int fd) {
    auto it = peer.find(fd);
    if (it != peer.end()) last = it->second;
  }
};

// Close-on-exec and non-blocking from birth; c-ares sets nothing itself on
// sockets it did not make.
ares_socket_t ioSocket(int domain, int type, int protocol, void*) {
  return ::socket(domain, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
}

int ioClose(ares_socket_t fd, void* arg) {
  static_cast<Io*>(arg)->peer.erase(fd);
  return ::close(fd);
}

int ioConnect(ares_socket_t fd, const sockaddr* sa, ares_socklen_t len,
              void* arg) {
  uint16_t port = 0;
  if (std::optional<IpAddr> a = fromSockaddr(sa, &port))
    static_cast<Io*>(arg)->peer[fd] = hostPort(*a, port);
  return ::connect(fd, sa, len);
}

ares_ssize_t ioRecvFrom(ares_socket_t fd, void* buf, size_t n, int flags,
                        sockaddr* from, ares_socklen_t* fromLen, void* arg) {
  static_cast<Io*>(arg)->note(fd);
  return retry([&] { return ::recvfrom(fd, buf, n, flags, from, fromLen); });
}

// A server that closed its TCP connection must not raise SIGPIPE.
ares_ssize_t ioSendv(ares_socket_t fd, const iovec* iov, int n, void* arg) {
  static_cast<Io*>(arg)->note(fd);
  msghdr m{};
  m.msg_iov = const_cast<iovec*>(iov);
  m.msg_iovlen = static_cast<size_t>(n);
  return retry([&] { return ::sendmsg(fd, &m, MSG_NOSIGNAL); });
}

const ares_socket_functions kIo = {ioSocket, ioClose, ioConnect, ioRecvFrom,
                                   ioSendv};

using Channel = Owned<std::remove_pointer_t<ares_channel>, ares_destroy>;

Error initLibrary() {
  static const int rc = ares_library_init(ARES_LIB_INIT_ALL);
  if (rc != ARES_SUCCESS)
    return Error::New(std::string("ares_library_init: ") + ares_strerror(rc));
  return {};
}

// A channel that asks conf's servers, starting at server first, with every
// setting given so that c-ares looks at no file and no variable. Without a
// sort list it would still open resolv.conf.
Error makeChannel(const ResolvConf& conf, size_t first, Io& io, Channel& out) {
  ares_options o{};
  int mask = ARES_OPT_FLAGS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES |
             ARES_OPT_NDOTS | ARES_OPT_SERVERS | ARES_OPT_DOMAINS |
             ARES_OPT_LOOKUPS | ARES_OPT_SORTLIST | ARES_OPT_NOROTATE;
  // c-ares 1.18 passes a server failure on to the next server itself, but
  // then ends with "connection refused"; the lookup below moves on instead.
  o.flags = ARES_FLAG_NOALIASES | ARES_FLAG_NOCHECKRESP;
  if (conf.useVc) o.flags |= ARES_FLAG_USEVC;
  if (conf.edns0) {
    o.flags |= ARES_FLAG_EDNS;
    mask |= ARES_OPT_EDNSPSZ;
    o.ednspsz = 1200;
  }
  o.timeout = conf.timeout * 1000;
  o.tries = conf.attempts;
  o.ndots = conf.ndots;
  in_addr placeholder{};  // replaced by the real list below
  o.servers = &placeholder;
  o.nservers = 1;
  o.domains = nullptr;
  o.ndomains = 0;
  char lookups[] = "b";
  o.lookups = lookups;
  o.sortlist = nullptr;
  o.nsort = 0;
  ares_channel ch = nullptr;
  if (int rc = ares_init_options(&ch, &o, mask); rc != ARES_SUCCESS)
    return Error::New(std::string("ares_init_options: ") + ares_strerror(rc));
  out.reset(ch);
  ares_set_socket_functions(ch, &kIo, &io);

  size_t n = conf.servers.size();
  std::vector<ares_addr_port_node> nodes(n);
  for (size_t i = 0; i < n; i++) {
    const IpAddr& a = conf.servers[(first + i) % n];
    ares_addr_port_node& node = nodes[i];
    node.next = i + 1 < n ? &nodes[i + 1] : nullptr;
    node.family = a.family;
    std::memcpy(&node.addr, a.bytes.data(), a.family == AF_INET ? 4 : 16);
    node.udp_port = node.tcp_port = 53;
  }
  if (int rc = ares_set_servers_ports(ch, nodes.data()); rc != ARES_SUCCESS)
    return Error::New(std::string("ares_set_servers_ports: ") +
                      ares_strerror(rc));
  return {};
}

// One question: the addresses of one type for one name.
struct Query {
  int family;
  int* pending;
  int status = ARES_ENODATA;
  std::vector<IpAddr> addrs;
};

void onAnswer(void* arg, int status, int, unsigned char* abuf, int alen) {
  auto* q = static_cast<Query*>(arg);
  --*q->pending;
  q->status = status;
  if (status != ARES_SUCCESS) return;
  hostent* host = nullptr;
  q->status = q->family == AF_INET
                  ? ares_parse_a_reply(abuf, alen, &host, nullptr, nullptr)
                  : ares_parse_aaaa_reply(abuf, alen, &host, nullptr, nullptr);
  if (q->status != ARES_SUCCESS) return;
  size_t len = q->family == AF_INET ? 4 : 16;
  for (char** p = host->h_addr_list; *p != nullptr; p++) {
    IpAddr a;
    a.family = q->family;
    std::memcpy(a.bytes.data(), *p, len);
    q->addrs.push_back(a);
  }
  ares_free_hostent(host);
}

void ask(ares_channel ch, const std::string& name, Query& q) {
  ++*q.pending;
  ares_query(ch, name.c_str(), ns_c_in,
             q.family == AF_INET ? ns_t_a : ns_t_aaaa, onAnswer, &q);
}

// Runs ch until nothing is pending; false when deadline came first, and
// the queries were cancelled.
bool run(ares_channel ch, const int& pending,
         steady_clock::time_point deadline) {
  while (pending > 0) {
    auto left = deadline - steady_clock::now();
    if (left <= steady_clock::duration::zero()) {
      ares_cancel(ch);
      return false;
    }
    ares_socket_t socks[ARES_GETSOCK_MAXNUM];
    int bits = ares_getsock(ch, socks, ARES_GETSOCK_MAXNUM);
    std::vector<pollfd> fds;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; i++) {
      short ev = 0;
      if (ARES_GETSOCK_READABLE(bits, i)) ev |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(bits, i)) ev |= POLLOUT;
      if (ev != 0) fds.push_back({socks[i], ev, 0});
    }
    auto us = std::chrono::ceil<std::chrono::microseconds>(left).count();
    timeval most{static_cast<time_t>(us / 1000000),
                 static_cast<suseconds_t>(us % 1000000)};
    timeval tv;
    timeval* t = ares_timeout(ch, &most, &tv);
    int ms = static_cast<int>(t->tv_sec * 1000 + (t->tv_usec + 999) / 1000);
    int n = ::poll(fds.data(), fds.size(), ms);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ares_process_fd(ch, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // timeouts
      continue;
    }
    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      bool in = p.revents & (POLLIN | POLLERR | POLLHUP);
      bool outReady = p.revents & (POLLOUT | POLLERR | POLLHUP);
      ares_process_fd(ch, in ? p.fd : ARES_SOCKET_BAD,
                      outReady ? p.fd : ARES_SOCKET_BAD);
    }
  }
  return true;
}

// A response code after which the C library asks the next server.
bool serverFailed(int status) {
  return status == ARES_ESERVFAIL || status == ARES_EREFUSED ||
         status == ARES_ENOTIMP;
}

// No address, but no failure either ("success" with none is an answer
// holding only a CNAME).
bool notFound(int status) {
  return status == ARES_SUCCESS || status == ARES_ENOTFOUND ||
         status == ARES_ENODATA || status == ARES_EBADNAME;
}

// The status of a name from those of its two questions.
int merge(int a, int b) {
  if (!notFound(a) && a != ARES_ESERVFAIL) return a;
  if (!notFound(b) && b != ARES_ESERVFAIL) return b;
  if (a == ARES_ESERVFAIL || b == ARES_ESERVFAIL) return ARES_ESERVFAIL;
  return ARES_ENOTFOUND;
}

std::string reason(int status) {
  switch (status) {
    case ARES_ESERVFAIL:
    case ARES_EFORMERR:
    case ARES_ENOTIMP:
    case ARES_EBADRESP:
      return "server misbehaving";
    case ARES_EREFUSED:
      return "query refused";
    case ARES_ECONNREFUSED:
      return "connection refused";
    case ARES_ETIMEOUT:
    case ARES_ECANCELLED:
      return "timeout";
    default:
      return lower(ares_strerror(status));
  }
}

}  // namespace

Error lookupDns(std::string_view name, const ResolvConf& conf, size_t first,
                steady_clock::time_point deadline, std::vector<IpAddr>& out) {
  if (Error err = initLibrary()) return err;
  Io io;
  auto failure = [&](int status) {
    std::string server = io.last;
    if (server.empty())
      server = hostPort(conf.servers[first % conf.servers.size()], 53);
    return Error::New("lookup " + std::string(name) + " on " + server + ": " +
                      reason(status));
  };

  bool servfail = false;
  std::string servfailAt;
  for (const std::string& fqdn : searchNames(name, conf)) {
    int status = ARES_ENOTFOUND;
    // A server that failed to answer hands the question to the next one.
    for (size_t k = 0; k < conf.servers.size(); k++) {
      int pending = 0;
      Query a{AF_INET, &pending, ARES_ENODATA, {}};
      Query aaaa{AF_INET6, &pending, ARES_ENODATA, {}};
      bool inTime = true;
      {
        Channel ch;
        if (Error err = makeChannel(conf, first + k, io, ch)) return err;
        ask(ch.get(), fqdn, a);
        if (!conf.singleRequest) ask(ch.get(), fqdn, aaaa);
        inTime = run(ch.get(), pending, deadline);
        if (inTime && conf.singleRequest) {
          // Some middleboxes answer only one of two questions sent from one
          // port at once; a new channel means a new socket.
          Channel again;
          if (conf.reopen)
            if (Error err = makeChannel(conf, first + k, io, again)) return err;
          ares_channel c = conf.reopen ? again.get() : ch.get();
          ask(c, fqdn, aaaa);
          inTime = run(c, pending, deadline);
        }
      }
      out = a.addrs;
      out.insert(out.end(), aaaa.addrs.begin(), aaaa.addrs.end());
      if (!out.empty()) return {};
      if (!inTime) return failure(ARES_ETIMEOUT);
      status = merge(a.status, aaaa.status);
      if (!serverFailed(status)) break;
    }
    if (notFound(status)) continue;
    if (status != ARES_ESERVFAIL) return failure(status);
    if (!servfail) servfailAt = io.last;
    servfail = true;
  }
  if (servfail) {
    io.last = servfailAt;
    return failure(ARES_ESERVFAIL);
  }
  return Error::Wrap("lookup " + std::string(name) + ": no such host",
                     {kNoSuchHost});
}

}  // namespace ping
