// The transfer of one hop: the loop that drives libcurl and keeps the TLS
// handshake to its limit, the callbacks that feed it the body and read the
// answer's header, and the look at a plaintext answer before libcurl's.
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>

#include "ping/net/transport_impl.h"

namespace ping {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// How much of an answer is looked at: more than any status line needs.
constexpr size_t kPeekMax = 16384;

// Below n bytes waiting, the socket does not poll as readable (an end of
// stream still does): libcurl 7.88, which reads only what poll offers,
// leaves them alone. libcurl 8 reads without asking, right after sending
// too, so there the look sees the answer only if it came a moment after
// the request, as it does over any network. A failure here only costs the
// look, so it goes unchecked.
void setLowWater(int fd, size_t n) {
  int v = static_cast<int>(n);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &v, sizeof v);
}

}  // namespace

// Called once the hop has its connection, new or kept, right before the
// request goes out. A plaintext answer is looked at as it arrives.
int Transport::Impl::onPrereq(void* arg, char*, char*, int remotePort,
                              int localPort) {
  auto* t = static_cast<Impl*>(arg);
  Hop& h = t->hop;
  h.peekFd = -1;
  h.peeked.clear();
  if (h.tls || (h.proxy && h.proxy->scheme == "https"))
    return CURL_PREREQFUNC_OK;
  for (const auto& [fd, p] : t->ports) {
    if (p != std::pair(localPort, remotePort)) continue;
    h.peekFd = fd;
    // Not even the first bytes before they were looked at.
    setLowWater(fd, kPeekMax);
    break;
  }
  return CURL_PREREQFUNC_OK;
}

// Looks at what has come of the answer. Until its first line is all there,
// libcurl is kept from reading, so that what it refuses is known whole; if
// it read some all the same, what was seen is no longer the answer's start
// and is dropped.
void Transport::Impl::peekAnswer() {
  Hop& h = hop;
  if (h.peekFd < 0) return;
  // Only what is there is looked at: a recv finding none would take the
  // connection's error (a reset) away from libcurl.
  int waiting = 0;
  if (::ioctl(h.peekFd, SIOCINQ, &waiting) != 0) return stopPeeking();
  if (waiting <= 0) return;
  char buf[kPeekMax];
  ssize_t n = retry([&] {
    return ::recv(h.peekFd, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
  });
  if (n <= 0) return stopPeeking();
  std::string_view got(buf, static_cast<size_t>(n));
  if (!got.starts_with(h.peeked)) {
    h.peeked.clear();
    return stopPeeking();
  }
  h.peeked = got;
  if (got.find('\n') != std::string_view::npos || got.size() == kPeekMax)
    return stopPeeking();
  setLowWater(h.peekFd, got.size() + 1);
}

void Transport::Impl::stopPeeking() {
  if (hop.peekFd < 0) return;
  setLowWater(hop.peekFd, 1);
  hop.peekFd = -1;
}

// libcurl is driven through the multi interface, which lets the loop look
// at the handshake clock between its steps; the easy interface would sit in
// a handshake for as long as libcurl's own connect limit.
CURLcode Transport::Impl::perform() {
  if (curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK)
    return CURLE_OUT_OF_MEMORY;
  CURLcode rc = CURLE_OK;
  for (;;) {
    int running = 0;
    peekAnswer();
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      rc = CURLE_OUT_OF_MEMORY;
      break;
    }
    // The poll below wakes for what comes beyond what was seen.
    if (hop.peekFd >= 0) setLowWater(hop.peekFd, hop.peeked.size() + 1);
    bool done = false;
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi.get(), &left)) {
      if (m->msg == CURLMSG_DONE && m->easy_handle == easy.get()) {
        rc = m->data.result;
        done = true;
      }
    }
    if (done || running == 0) break;
    int waitMs = 1000;
    if (hop.handshakeSince) {
      auto rest = std::chrono::ceil<milliseconds>(
          *hop.handshakeSince + kHandshakeLimit - steady_clock::now());
      if (rest.count() <= 0) {
        // Removing the handle below closes the half-made connection.
        hop.handshakeExpired = true;
        rc = CURLE_OPERATION_TIMEDOUT;
        break;
      }
      waitMs = static_cast<int>(std::min<long>(waitMs, rest.count()));
    }
    // Waits for activity, or at most until libcurl's next timer is due.
    if (curl_multi_poll(multi.get(), nullptr, 0, waitMs, nullptr) != CURLM_OK) {
      rc = CURLE_OUT_OF_MEMORY;
      break;
    }
  }
  stopPeeking();
  // The connection the transfer ended on, while the handle still knows it.
  curl_easy_getinfo(easy.get(), CURLINFO_ACTIVESOCKET, &hop.lastSocket);
  curl_multi_remove_handle(multi.get(), easy.get());
  hop.handshakeSince.reset();
  return rc;
}

size_t Transport::Impl::onHeader(char* data, size_t size, size_t n, void* arg) {
  auto* t = static_cast<Impl*>(arg);
  Hop& h = t->hop;
  size_t len = size * n;
  if (h.block.complete()) return len;  // trailers
  if (h.block.empty()) {
    h.h2 = h.tls && t->negotiatedH2();
    h.block = HeaderBlock(h.h2);
  }
  // libcurl hands over every status line it accepted, and accepts some that
  // are not HTTP/1.x: each is judged here by the same rules. Stopping ends
  // the transfer and its connection.
  if (Error err = h.block.line(std::string_view(data, len))) {
    h.statusErr = err;
    return 0;
  }
  if (!h.block.complete()) return len;

  int code = h.block.code();
  int64_t length = h.block.contentLength();
  h.drain = isRedirect({code, "", h.block.location()}) &&
            length <= static_cast<int64_t>(kDrainLimit);
  bool bodyless = h.head || length == 0 || code == 204 || code == 304;
  // Stopping here leaves the body unread; libcurl then drops the
  // connection, which is the only honest thing to do with it.
  return bodyless || h.drain ? len : 0;
}

size_t Transport::Impl::onBody(char*, size_t size, size_t n, void* arg) {
  Hop& h = static_cast<Impl*>(arg)->hop;
  size_t len = size * n;
  if (!h.drain || h.drained + len > kDrainLimit) return 0;  // abort: unread
  h.drained += len;
  return len;
}

size_t Transport::Impl::onRead(char* buf, size_t size, size_t n, void* arg) {
  Hop& h = static_cast<Impl*>(arg)->hop;
  size_t k = std::min(size * n, h.body.size() - h.sent);
  std::memcpy(buf, h.body.data() + h.sent, k);
  h.sent += k;
  return k;
}

// libcurl rewinds the body to send a request again on a fresh connection
// when a kept one turns out dead. A POST may go again only while none of it
// has been handed out.
int Transport::Impl::onSeek(void* arg, curl_off_t offset, int origin) {
  Hop& h = static_cast<Impl*>(arg)->hop;
  if (origin != SEEK_SET || offset != 0 || h.sent != 0)
    return CURL_SEEKFUNC_CANTSEEK;
  return CURL_SEEKFUNC_OK;
}

}  // namespace ping
