#include "ping/resolve/dns_exchange.h"

#include <poll.h>
#include <sys/socket.h>

#include <optional>

#include "ping/base/sys.h"
#include "ping/resolve/dns_message.h"

namespace ping {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kPort = 53;

const char* rcodeReason(int rcode) {
  return rcode == kRefused ? "query refused" : "server misbehaving";
}

// One try of a question at one server, and its socket.
struct Try {
  Fd fd;
  size_t server = 0;
  bool tcp = false;
  bool connected = false;  // TCP: the connection is made
  std::string out;         // TCP: what is still to be written
  std::string in;          // TCP: what has come so far
};

// One question's way through the servers.
class Asking {
 public:
  Asking(Question& q, const ResolvConf& conf, size_t first)
      : q_(q),
        conf_(conf),
        first_(first % conf.servers.size()),
        timeout_(std::chrono::seconds(conf.timeout)),
        passed_(conf.servers.size(), false) {}

  bool done() const { return done_; }

  // Starts the next try, if none is under way, until one is.
  void next(Clock::time_point now) {
    size_t n = conf_.servers.size();
    size_t tries = n * static_cast<size_t>(conf_.attempts);
    while (!done_ && !current_) {
      if (order_ == tries) return finish();
      size_t server = (first_ + order_++) % n;
      if (!passed_[server]) open(server, conf_.useVc, now);
    }
  }

  // The sockets to wait for, and when the try under way runs out.
  void watch(std::vector<pollfd>& fds,
             std::vector<std::pair<Asking*, size_t>>& who,
             Clock::time_point& wake) {
    for (size_t i = 0; i < tries_.size(); i++) {
      const Try& t = tries_[i];
      if (!t.fd) continue;
      bool write = t.tcp && (!t.connected || !t.out.empty());
      fds.push_back(
          {t.fd.get(), static_cast<short>(write ? POLLOUT : POLLIN), 0});
      who.emplace_back(this, i);
    }
    if (current_) wake = std::min(wake, until_);
  }

  void ready(size_t i, short events, Clock::time_point now) {
    if (done_ || !tries_[i].fd) return;
    if (tries_[i].tcp) return readyTcp(i, events, now);
    char buf[65536];
    // A connected UDP socket may hold several messages, foreign ones too.
    for (;;) {
      ssize_t k =
          retry([&] { return ::recv(tries_[i].fd.get(), buf, sizeof buf, 0); });
      if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      // The refusal or unreachability the system learnt for this socket.
      if (k < 0) return end(i, sysErrorText(errno), Failed::kNoAnswer, now);
      if (take(i, std::string_view(buf, static_cast<size_t>(k)), now)) return;
    }
  }

  // The try under way gives up when its time is out; its UDP socket stays
  // open for a late answer.
  void tick(Clock::time_point now) {
    if (done_ || !current_ || now < until_) return;
    size_t i = *current_;
    fail(tries_[i].server, "timeout", Failed::kNoAnswer);
    if (tries_[i].tcp) tries_[i].fd.reset();
    current_.reset();
    next(now);
  }

  void giveUp() {
    if (done_) return;
    if (current_) fail(tries_[*current_].server, "timeout", Failed::kNoAnswer);
    finish();
  }

 private:
  void fail(size_t server, std::string reason, Failed how) {
    q_.failed = how;
    q_.server = hostPort(conf_.servers[server], kPort);
    q_.reason = std::move(reason);
  }

  void finish() {
    done_ = true;
    current_.reset();
    tries_.clear();
  }

  // Ends try i with a failure, and moves on when it was the one under way.
  void end(size_t i, std::string reason, Failed how, Clock::time_point now) {
    fail(tries_[i].server, std::move(reason), how);
    tries_[i].fd.reset();
    if (current_ == i) {
      current_.reset();
      next(now);
    }
  }

  void open(size_t server, bool tcp, Clock::time_point now) {
    const IpAddr& addr = conf_.servers[server];
    sockaddr_storage sa;
    socklen_t len;
    // A zone that names no interface of this machine.
    if (!toSockaddr(addr, kPort, sa, len))
      return fail(server, sysErrorText(ENODEV), Failed::kNoAnswer);
    Try t;
    t.server = server;
    t.tcp = tcp;
    t.fd.reset(::socket(
        addr.family,
        (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!t.fd) return fail(server, sysErrorText(errno), Failed::kNoAnswer);
    // Connected, so that the system reports a refusal to this socket and
    // hands it nothing from any other address. Not retried on EINTR: the
    // connection goes on, and poll tells.
    if (::connect(t.fd.get(), reinterpret_cast<sockaddr*>(&sa), len) != 0 &&
        !(tcp && (errno == EINPROGRESS || errno == EINTR)))
      return fail(server, sysErrorText(errno), Failed::kNoAnswer);
    if (tcp) {
      size_t n = q_.query.size();
      t.out = {static_cast<char>(n >> 8), static_cast<char>(n & 0xff)};
      t.out += q_.query;
    } else if (retry([&] {
                 return ::send(t.fd.get(), q_.query.data(), q_.query.size(),
                               MSG_NOSIGNAL);
               }) < 0) {
      return fail(server, sysErrorText(errno), Failed::kNoAnswer);
    }
    tries_.push_back(std::move(t));
    current_ = tries_.size() - 1;
    until_ = now + timeout_;
  }

  void readyTcp(size_t i, short events, Clock::time_point now) {
    Try& t = tries_[i];
    if (!t.connected) {
      int err = 0;
      socklen_t len = sizeof err;
      if (::getsockopt(t.fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        err = errno;
      if (err != 0) return end(i, sysErrorText(err), Failed::kNoAnswer, now);
      t.connected = true;
    }
    if (!t.out.empty()) {
      ssize_t k = retry([&] {
        return ::send(t.fd.get(), t.out.data(), t.out.size(), MSG_NOSIGNAL);
      });
      if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        return end(i, sysErrorText(errno), Failed::kNoAnswer, now);
      if (k > 0) t.out.erase(0, static_cast<size_t>(k));
      return;
    }
    if (!(events & (POLLIN | POLLERR | POLLHUP))) return;
    char buf[4096];
    ssize_t k = retry([&] { return ::recv(t.fd.get(), buf, sizeof buf, 0); });
    if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (k <= 0)
      return end(i, sysErrorText(k < 0 ? errno : ECONNRESET), Failed::kNoAnswer,
                 now);
    t.in.append(buf, static_cast<size_t>(k));
    if (t.in.size() < 2) return;
    size_t n =
        static_cast<uint8_t>(t.in[0]) << 8 | static_cast<uint8_t>(t.in[1]);
    if (t.in.size() < 2 + n) return;
    std::string msg = t.in.substr(2, n);
    // A connection holds our question alone: anything else is a fault.
    if (!take(i, msg, now)) end(i, "server misbehaving", Failed::kAnswer, now);
  }

  // Takes msg, which came by try i; false when it answers another query.
  bool take(size_t i, std::string_view msg, Clock::time_point now) {
    Answer a;
    switch (readAnswer(msg, q_.query, a)) {
      case Reply::kForeign: return false;
      case Reply::kMalformed:
        end(i, "server misbehaving", Failed::kAnswer, now);
        return true;
      case Reply::kAnswer: break;
    }
    size_t server = tries_[i].server;
    if (a.truncated) {
      if (tries_[i].tcp) {
        end(i, "server misbehaving", Failed::kAnswer, now);
        return true;
      }
      // The whole answer, from the same server over TCP, with a full try's
      // time.
      tries_[i].fd.reset();
      current_.reset();
      open(server, true, now);
      next(now);
      return true;
    }
    if (a.rcode == kNoError || a.rcode == kNxDomain) {
      q_.failed = Failed::kNo;
      q_.addrs = std::move(a.addrs);
      finish();
      return true;
    }
    passed_[server] = true;
    end(i, rcodeReason(a.rcode),
        a.rcode == kServFail ? Failed::kServFail : Failed::kAnswer, now);
    return true;
  }

  Question& q_;
  const ResolvConf& conf_;
  size_t first_;
  Clock::duration timeout_;
  std::vector<bool> passed_;       // servers that answered with a failure
  size_t order_ = 0;               // tries started or passed over
  std::vector<Try> tries_;         // every try's socket, closed when it ended
  std::optional<size_t> current_;  // the try under way
  Clock::time_point until_;        // when it runs out
  bool done_ = false;
};

}  // namespace

void ask(std::span<Question> qs, const ResolvConf& conf, size_t first,
         Clock::time_point deadline) {
  std::vector<Asking> all;
  all.reserve(qs.size());
  Clock::time_point now = Clock::now();
  for (Question& q : qs) {
    std::string query = std::move(q.query);
    q = Question{};
    q.query = std::move(query);
    all.emplace_back(q, conf, first).next(now);
  }
  std::vector<pollfd> fds;
  std::vector<std::pair<Asking*, size_t>> who;
  for (;;) {
    now = Clock::now();
    bool pending = false;
    for (Asking& a : all) pending |= !a.done();
    if (!pending) return;
    if (now >= deadline) {
      for (Asking& a : all) a.giveUp();
      return;
    }
    fds.clear();
    who.clear();
    Clock::time_point wake = deadline;
    for (Asking& a : all)
      if (!a.done()) a.watch(fds, who, wake);
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
    // Fails only for want of memory; the tries then run out their time.
    int n = ::poll(fds.data(), fds.size(),
                   static_cast<int>(std::max<int64_t>(ms, 0)));
    now = Clock::now();
    for (size_t k = 0; n > 0 && k < fds.size(); k++)
      if (fds[k].revents != 0)
        who[k].first->ready(who[k].second, fds[k].revents, now);
    for (Asking& a : all) a.tick(now);
  }
}

}  // namespace ping
