// The transport's connection pool and socket settings, seen from a scripted
// HTTP/1.1 server on loopback in the same process: several reports in one
// process, as a wrapped run makes them.
#include "ping/net/transport.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ping/net/url.h"
#include "ping/ping.h"
#include "tests/support/test_support.h"

namespace ping {
namespace {

// What the server does with a request, by its number across connections.
enum class Act {
  kOk,          // 200 with an empty body; the connection stays open
  kOkBody,      // 200 with a 5-byte body
  kOkHeadBody,  // 200 announcing 5 bytes (a HEAD answer carries none)
  kOkClose,     // 200, then the server closes the connection
  kDrop,        // close without an answer
};

class Server {
 public:
  explicit Server(std::vector<Act> script) : script_(std::move(script)) {
    ls_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(ls_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        ::listen(ls_, 16) != 0 ||
        ::getsockname(ls_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      ADD_FAILURE() << "server set-up failed";
    port_ = ntohs(a.sin_port);
    ::pipe2(stop_, O_CLOEXEC);
    thread_ = std::thread([this] { loop(); });
  }

  ~Server() {
    char c = 0;
    (void)!::write(stop_[1], &c, 1);
    thread_.join();
    for (int fd : {ls_, stop_[0], stop_[1]}) ::close(fd);
  }

  std::string Url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/p";
  }
  int Port() const { return port_; }

  // "conn method target" per request, e.g. "1 HEAD /p/start".
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> l(mu_);
    return log_;
  }
  int Connections() {
    std::lock_guard<std::mutex> l(mu_);
    return accepted_;
  }
  // Waits until the server has closed n connections itself.
  void WaitClosed(int n) {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait_for(l, std::chrono::seconds(5), [&] { return closed_ >= n; });
  }
  // When the client closed its n-th connection, waiting up to most for it;
  // none when it has not by then.
  std::optional<std::chrono::steady_clock::time_point> PeerClosed(
      size_t n, std::chrono::milliseconds most) {
    std::unique_lock<std::mutex> l(mu_);
    if (!cv_.wait_for(l, most, [&] { return peerClosed_.size() >= n; }))
      return std::nullopt;
    return peerClosed_[n - 1];
  }

 private:
  struct Conn {
    int id;
    std::string buf;
  };

  void loop() {
    std::map<int, Conn> conns;
    for (;;) {
      std::vector<pollfd> fds = {{stop_[0], POLLIN, 0}, {ls_, POLLIN, 0}};
      for (auto& [fd, c] : conns) fds.push_back({fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 5000) < 0 && errno != EINTR) break;
      if (fds[0].revents) break;
      if (fds[1].revents) {
        int fd = ::accept4(ls_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          std::lock_guard<std::mutex> l(mu_);
          conns[fd] = Conn{++accepted_, ""};
        }
      }
      for (size_t i = 2; i < fds.size(); i++) {
        if (!fds[i].revents) continue;
        int fd = fds[i].fd;
        char buf[65536];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
          ::close(fd);
          conns.erase(fd);
          std::lock_guard<std::mutex> l(mu_);
          peerClosed_.push_back(std::chrono::steady_clock::now());
          cv_.notify_all();
          continue;
        }
        Conn& c = conns[fd];
        c.buf.append(buf, static_cast<size_t>(n));
        if (!serve(fd, c)) {
          ::close(fd);
          conns.erase(fd);
          std::lock_guard<std::mutex> l(mu_);
          closed_++;
          cv_.notify_all();
        }
      }
    }
    for (auto& [fd, c] : conns) ::close(fd);
  }

  // Answers every whole request in c.buf; false when the server closes.
  bool serve(int fd, Conn& c) {
    for (;;) {
      size_t end = c.buf.find("\r\n\r\n");
      if (end == std::string::npos) return true;
      std::string head = c.buf.substr(0, end);
      size_t length = 0;
      size_t cl = head.find("Content-Length: ");
      if (cl != std::string::npos) length = std::stoul(head.substr(cl + 16));
      if (c.buf.size() < end + 4 + length) return true;
      c.buf.erase(0, end + 4 + length);
      std::string line = head.substr(0, head.find(" HTTP/"));
      Act act;
      {
        std::lock_guard<std::mutex> l(mu_);
        act = log_.size() < script_.size() ? script_[log_.size()] : Act::kOk;
        log_.push_back(std::to_string(c.id) + " " + line);
      }
      std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
      if (act == Act::kOkBody)
        answer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
      if (act == Act::kOkHeadBody)
        answer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
      if (act == Act::kDrop) return false;
      ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      if (act == Act::kOkClose) return false;
    }
  }

  std::vector<Act> script_;
  int ls_ = -1, port_ = 0, stop_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> log_;
  int accepted_ = 0, closed_ = 0;
  std::vector<std::chrono::steady_clock::time_point> peerClosed_;
};

// One report: "start", "head" (a Ping without body) or "post" (an Exit with
// status 0 and a body). Returns its error message, "" on success.
std::string report(const std::string& purl, const std::string& kind) {
  Error err;
  if (kind == "start") {
    err = Start(purl);
  } else if (kind == "head") {
    err = Ping(purl);
  } else {
    StringSource body("output");
    err = Exit(purl, 0, &body);
  }
  return err.message();
}

struct Step {
  const char* kind;
  const char* want;   // the message, or a part of it; "" for success
  bool waitForClose;  // let the server's close arrive before this report
};

TEST(Pool, ReusesKeptConnectionsAndRetriesOnlyWhatIsSafe) {
  const struct {
    const char* name;
    std::vector<Act> script;
    std::vector<Step> steps;
    std::vector<std::string> want;
  } cases[] = {
      {"start and final report share one connection",
       {},
       {{"start", "", false}, {"post", "", false}},
       {"1 HEAD /p/start", "1 POST /p/0"}},
      {"a HEAD answer announcing a length leaves the connection reusable",
       {Act::kOkHeadBody},
       {{"start", "", false}, {"head", "", false}},
       {"1 HEAD /p/start", "1 HEAD /p"}},
      {"a body closed unread ends the connection",
       {Act::kOk, Act::kOkBody},
       {{"start", "", false}, {"post", "", false}, {"head", "", false}},
       {"1 HEAD /p/start", "1 POST /p/0", "2 HEAD /p"}},
      {"a connection the service closed while idle is not used again",
       {Act::kOkClose},
       {{"start", "", false}, {"post", "", true}},
       {"1 HEAD /p/start", "2 POST /p/0"}},
      {"a HEAD on a kept connection closed under it goes again",
       {Act::kOk, Act::kDrop},
       {{"start", "", false}, {"head", "", false}},
       {"1 HEAD /p/start", "1 HEAD /p", "2 HEAD /p"}},
      {"a POST written to a kept connection closed under it does not",
       {Act::kOk, Act::kDrop},
       {{"start", "", false},
        {"post", "connection closed by server before response", false}},
       {"1 HEAD /p/start", "1 POST /p/0"}},
      {"a HEAD failing on a new connection is not retried",
       {Act::kDrop},
       {{"head", "connection closed by server before response", false}},
       {"1 HEAD /p"}},
      {"a POST failing on a new connection is not retried",
       {Act::kDrop},
       {{"post", "connection closed by server before response", false}},
       {"1 POST /p/0"}},
  };
  // One transport serves the whole process, so each case gets its own
  // server: a new port, a new pool entry.
  int closedBefore = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Server srv(c.script);
    closedBefore = 0;
    for (const Step& s : c.steps) {
      if (s.waitForClose) srv.WaitClosed(++closedBefore);
      std::string got = report(srv.Url(), s.kind);
      if (*s.want == '\0')
        EXPECT_EQ(got, "") << s.kind;
      else
        EXPECT_NE(got.find(s.want), std::string::npos) << got;
    }
    EXPECT_EQ(srv.Requests(), c.want);
  }
}

// The transport closes a pooled connection once it has been idle for the
// limit, by itself, not at the next request: a wrapped job may run for
// hours after its start report. A transport of the test's own has a short
// limit.
TEST(Pool, IdleConnectionIsClosedWhenItsTimeIsUp) {
  using std::chrono::milliseconds;
  constexpr milliseconds kLimit(600);
  Server srv({});
  std::unique_ptr<Transport> t;
  ASSERT_FALSE(Transport::create(TransportEnv{}, t, kLimit));
  Url url;
  ASSERT_FALSE(parseUrl(srv.Url(), url));
  auto head = [&] {
    Request req{"HEAD", &url, {"Host: " + url.host}, {}, std::nullopt, true};
    Response resp;
    return t->roundTrip(req, resp).message();
  };

  ASSERT_EQ(head(), "");
  std::this_thread::sleep_for(kLimit / 2);
  // Used again before its time: the idle time starts anew.
  auto lastUse = std::chrono::steady_clock::now();
  ASSERT_EQ(head(), "");
  EXPECT_EQ(srv.PeerClosed(1, kLimit * 3 / 4), std::nullopt);
  auto closed = srv.PeerClosed(1, milliseconds(5000));
  ASSERT_TRUE(closed);
  EXPECT_GE(*closed - lastUse, kLimit);

  // The next request finds the connection gone and opens another.
  ASSERT_EQ(head(), "");
  EXPECT_EQ(srv.Requests(),
            (std::vector<std::string>{"1 HEAD /p", "1 HEAD /p", "2 HEAD /p"}));
}

// Threads of this process, from the kernel's count.
int threads() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  return -1;
}

// The idle connections of a process that makes no later report need no
// watching: a single ping starts no thread. One whose report says a later
// one may come gets the reaper's thread, once.
TEST(Pool, WatchesIdleConnectionsOnlyWhenALaterReportMayCome) {
  Server srv({});
  std::unique_ptr<Transport> t;
  ASSERT_FALSE(Transport::create(TransportEnv{}, t));
  Url url;
  ASSERT_FALSE(parseUrl(srv.Url(), url));
  auto head = [&](bool idleWatch) {
    Request req{"HEAD", &url,         {"Host: " + url.host},
                {},     std::nullopt, idleWatch};
    Response resp;
    return t->roundTrip(req, resp).message();
  };
  int before = threads();
  ASSERT_EQ(head(false), "");
  EXPECT_EQ(threads(), before);
  ASSERT_EQ(head(true), "");
  EXPECT_EQ(threads(), before + 1);
  ASSERT_EQ(head(true), "");
  EXPECT_EQ(threads(), before + 1);
}

int sockopt(int fd, int level, int name) {
  int v = -1;
  socklen_t len = sizeof v;
  if (::getsockopt(fd, level, name, &v, &len) != 0) return -1;
  return v;
}

// The transport is born at the first report, so run alone (as ctest runs
// each test) this sees every descriptor it ever opens.
TEST(Sockets, KeptConnectionHasTheTransportSettingsAndNoneIsInherited) {
  Server srv({});
  std::set<int> before = openFdsNow();
  ASSERT_EQ(report(srv.Url(), "start"), "");

  int clients = 0;
  for (int fd : openFdsNow()) {
    if (before.count(fd)) continue;
    SCOPED_TRACE("fd " + std::to_string(fd));
    // Nothing the transport opened may reach a command started later.
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode) ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 ||
        peer.sin_family != AF_INET || ntohs(peer.sin_port) != srv.Port())
      continue;
    clients++;
    EXPECT_EQ(sockopt(fd, IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(sockopt(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(sockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE), 30);
    EXPECT_EQ(sockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL), 15);
    EXPECT_EQ(sockopt(fd, IPPROTO_TCP, TCP_KEEPCNT), 9);
  }
  EXPECT_EQ(clients, 1);  // the kept connection, and only one
}

// Two reports with HTTP_PROXY changed between them: 0 when both went through
// the first proxy.
int proxyReadOnce() {
  Server proxy({});
  std::string first = "http://127.0.0.1:" + std::to_string(proxy.Port());
  ::setenv("HTTP_PROXY", first.c_str(), 1);
  std::string a = report("http://service.invalid/p", "start");
  ::setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
  std::string b = report("http://service.invalid/p", "head");
  std::vector<std::string> want = {"1 HEAD http://service.invalid/p/start",
                                   "1 HEAD http://service.invalid/p"};
  return a.empty() && b.empty() && proxy.Requests() == want ? 0 : 1;
}

// The proxy variables are read once, when the process's client is made, so
// a change later in the run goes unseen. The client must be new: the check
// runs in a process started afresh for it.
TEST(Proxy, EnvironmentIsReadOnceByTheProcessClient) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(proxyReadOnce()), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ping
