// The transport's life and its one operation: set-up of libcurl, and a hop
// from request to response header or reason.
#include "ping/net/transport.h"

#include "ping/net/fd_sweep.h"
#include "ping/net/status_text.h"
#include "ping/net/transport_impl.h"

namespace ping {

Error Transport::Impl::setUp() {
  FdSweep sweep;
  if (Error err = sweep.start()) return err;
  // No OpenSSL configuration file: the tool sets up TLS itself, reading one
  // costs half a static run's start-up, and one that names a provider or an
  // engine would make a static build load a shared object. No error texts
  // either: the tool words TLS failures from their codes, and loading the
  // tables was two thirds of an http ping's work. No freeing at exit, which
  // a transport living as long as the process has no use for. No table of
  // ciphers by their old names: TLS fetches its ciphers from the provider,
  // and filling the table was half of what was left (the digests' table
  // stays: certificate checks look digests up in it). Asked first, these
  // hold when OpenSSL's own set-up or libcurl asks for more.
  constexpr uint64_t kOpenSsl =
      OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_LOAD_SSL_STRINGS |
      OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_NO_ATEXIT |
      OPENSSL_INIT_NO_ADD_ALL_CIPHERS;
  if (OPENSSL_init_ssl(kOpenSsl, nullptr) != 1)
    return Error::New("tls: set-up failed");
  if (CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
    return setUpFailure(rc);
  multi.reset(curl_multi_init());
  if (multi == nullptr) return setUpFailure(CURLE_OUT_OF_MEMORY);
  easy.reset(curl_easy_init());
  if (easy == nullptr) return setUpFailure(CURLE_OUT_OF_MEMORY);
  // The multi handle's wake-up socket pair is born inheritable.
  if (Error err = sweep.sweep()) return err;
  // The pool is the multi handle's: it alone counts its connections.
  if (CURLMcode rc = curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, 100L);
      rc != CURLM_OK)
    return setUpFailure(rc == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY
                                                  : CURLE_FAILED_INIT);
  return setOptions();
}

Transport::Impl::~Impl() {
  // libcurl closes its connections through onCloseSocket, which needs the
  // members below the handles.
  easy.reset();
  multi.reset();
}

Transport::Transport(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Transport::~Transport() = default;

Error Transport::create(TransportEnv env, std::unique_ptr<Transport>& out,
                        std::chrono::nanoseconds idleLimit) {
  auto impl = std::make_unique<Impl>(std::move(env), idleLimit);
  if (Error err = impl->setUp()) return err;
  out.reset(new Transport(std::move(impl)));
  return {};
}

Error Transport::roundTrip(const Request& req, Response& resp) {
  Impl& t = *impl_;
  std::lock_guard<std::mutex> lock(t.mu);
  t.hop = Hop{};
  Hop& hop = t.hop;
  hop.tls = req.url->scheme == "https";
  hop.head = req.method == "HEAD";
  hop.body = req.body;
  hop.deadline = req.deadline;
  hop.idleWatch = req.idleWatch;
  t.errbuf[0] = '\0';

  // A port libcurl would refuse in the URL itself, and port 0, which no
  // connection goes to.
  if (req.url->port < 0 || (req.url->port == 0 && !req.url->portText().empty()))
    return faultReason({FaultKind::kBadPort}, *req.url, {}, false);
  std::vector<std::string> entries;
  if (Error err = t.chooseRoute(*req.url, entries)) return err;
  if (hop.dialErr) return t.dialFailure(*req.url);
  Error err = t.setRoute(entries);
  if (!err) err = t.setRequest(req);
  CURLcode rc = CURLE_OK;
  if (!err) {
    t.reaper.transferStarts();
    rc = t.perform();
    t.markUsed();
  }
  t.clearHop();
  if (err) return err;

  if (hop.statusErr) return hop.statusErr;
  // A complete final header block is the answer, whatever libcurl made of
  // the unread body after it.
  if (hop.block.complete()) {
    resp.code = hop.block.code();
    // HTTP/2 carries no reason phrase; the standard one stands in.
    resp.statusText = hop.h2 ? statusText(resp.code) : hop.block.statusText();
    resp.location = hop.block.location();
    return {};
  }
  return t.failure(rc, *req.url);
}

}  // namespace ping
