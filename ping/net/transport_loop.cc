// The transfer of one hop: the loop that drives libcurl, the callbacks that
// feed it the body and read the answer's header, and the clock that holds
// the TLS handshake to its limit.
#include <cstring>

#include "ping/net/transport_impl.h"

namespace ping {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Whether the connection in use agreed on HTTP/2 in the TLS handshake. The
// status line libcurl synthesises for HTTP/2 cannot tell: an HTTP/1.1 server
// may write "HTTP/2" too.
bool negotiatedH2(CURL* e) {
  curl_tlssessioninfo* info = nullptr;
  if (curl_easy_getinfo(e, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK ||
      info == nullptr || info->backend != CURLSSLBACKEND_OPENSSL ||
      info->internals == nullptr)
    return false;
  const unsigned char* proto = nullptr;
  unsigned len = 0;
  SSL_get0_alpn_selected(static_cast<SSL*>(info->internals), &proto, &len);
  return len == 2 && std::memcmp(proto, "h2", 2) == 0;
}

}  // namespace

// libcurl is driven through the multi interface, which lets the loop look
// at the handshake clock between its steps; the easy interface would sit in
// a handshake for as long as libcurl's own connect limit.
CURLcode Transport::Impl::perform() {
  if (curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK)
    return CURLE_OUT_OF_MEMORY;
  CURLcode rc = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      rc = CURLE_OUT_OF_MEMORY;
      break;
    }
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
  // The connection the transfer ended on, while the handle still knows it.
  curl_easy_getinfo(easy.get(), CURLINFO_ACTIVESOCKET, &hop.lastSocket);
  curl_multi_remove_handle(multi.get(), easy.get());
  hop.handshakeSince.reset();
  return rc;
}

void Transport::Impl::onTlsInfo(const SSL* ssl, int where, int) {
  auto* t = static_cast<Impl*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  if (t == nullptr) return;
  if (where & SSL_CB_HANDSHAKE_START)
    t->hop.handshakeSince = steady_clock::now();
  if (where & SSL_CB_HANDSHAKE_DONE) t->hop.handshakeSince.reset();
}

// Called for every new TLS context, the origin's and an https proxy's.
CURLcode Transport::Impl::onSslCtx(CURL*, void* sslctx, void* arg) {
  auto* t = static_cast<Impl*>(arg);
  SSL_CTX* ctx = static_cast<SSL_CTX*>(sslctx);
  X509_STORE* store = t->trust.get();
  if (store == nullptr) return CURLE_OUT_OF_MEMORY;
  // Shared, not copied: the store was parsed once for the process.
  SSL_CTX_set1_cert_store(ctx, store);
  // The info callback has no argument of its own. libcurl leaves the
  // application's slot of its contexts alone (7.88 to 8.14 use none).
  SSL_CTX_set_app_data(ctx, t);
  SSL_CTX_set_info_callback(ctx, onTlsInfo);
  return CURLE_OK;
}

size_t Transport::Impl::onHeader(char* data, size_t size, size_t n, void* arg) {
  auto* t = static_cast<Impl*>(arg);
  Hop& h = t->hop;
  size_t len = size * n;
  if (h.block.complete()) return len;  // trailers
  h.block.line(std::string_view(data, len));
  if (!h.block.complete()) return len;

  h.h2 = h.tls && negotiatedH2(t->easy.get());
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
