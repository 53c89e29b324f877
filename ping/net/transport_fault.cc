// What a failed hop is called: libcurl's result, what the hop saw on the
// way and the tool's own dialing, sorted into a Fault that fault.cc words.
// libcurl's texts differ from release to release and build to build, so
// none is passed on: they serve only where a code tells too little.
#include "ping/base/text.h"
#include "ping/net/transport_impl.h"

namespace ping {
namespace {

// A header line over 100 kB: 7.88 says it ran out of memory, 8.6 and later
// that it is too large; neither says more.
bool tooLarge(CURLcode rc) {
#if LIBCURL_VERSION_NUM >= 0x080600
  if (rc == CURLE_TOO_LARGE) return true;
#endif
  return rc == CURLE_OUT_OF_MEMORY;
}

SocksFault socksFault(long px) {
  switch (px) {
    case CURLPX_REPLY_GENERAL_SERVER_FAILURE:
      return SocksFault::kGeneralFailure;
    case CURLPX_REPLY_NOT_ALLOWED: return SocksFault::kNotAllowed;
    case CURLPX_REPLY_NETWORK_UNREACHABLE:
      return SocksFault::kNetworkUnreachable;
    case CURLPX_REPLY_HOST_UNREACHABLE: return SocksFault::kHostUnreachable;
    case CURLPX_REPLY_CONNECTION_REFUSED: return SocksFault::kConnectionRefused;
    case CURLPX_REPLY_TTL_EXPIRED: return SocksFault::kTtlExpired;
    case CURLPX_REPLY_COMMAND_NOT_SUPPORTED:
      return SocksFault::kCommandNotSupported;
    case CURLPX_REPLY_ADDRESS_TYPE_NOT_SUPPORTED:
      return SocksFault::kAddressNotSupported;
    case CURLPX_USER_REJECTED: return SocksFault::kAuthFailed;
    case CURLPX_NO_AUTH: return SocksFault::kNoAuthMethod;
    case CURLPX_CLOSED: return SocksFault::kClosed;
    case CURLPX_LONG_HOSTNAME: return SocksFault::kNameTooLong;
    default: return SocksFault::kOther;
  }
}

}  // namespace

bool deadlinePassed(const std::optional<TimePoint>& deadline) {
  return deadline &&
         std::chrono::steady_clock::now() + std::chrono::milliseconds(5) >=
             *deadline;
}

// The reason for a lookup or dial of the tool's own that failed.
Error Transport::Impl::dialFailure(const Url& url) {
  Fault f;
  f.kind = hop.dialKind;
  if (hop.dialKind == FaultKind::kConnect)
    f.oserr = SysErrno(hop.dialErr).value_or(0);
  else
    f.lookup = hop.dialErr.message();
  return faultReason(f, url, hop.proxy, deadlinePassed(hop.deadline));
}

// The status line libcurl refused: the one after those it handed over,
// found in what was seen of the answer. Over TLS nothing is seen; then only
// libcurl 8's refusal of an HTTP/2 or HTTP/3 line on an HTTP/1.x
// connection, which 7.88 hands over, says what the line held:
// "Version mismatch (from HTTP/1 to HTTP/2)".
void Transport::Impl::refusedLine(Fault& f) const {
  std::string_view rest = hop.peeked;
  int want = hop.block.statusLines() + 1, seen = 0;
  bool atStatus = true;
  for (size_t lf; (lf = rest.find('\n')) != std::string_view::npos;) {
    std::string_view line = rest.substr(0, lf + 1);
    rest.remove_prefix(lf + 1);
    if (atStatus && ++seen == want) {
      f.statusLine = firstLine(line);
      return;
    }
    atStatus = line == "\r\n" || line == "\n";
  }
  std::string_view said = errbuf;
  constexpr std::string_view kMismatch = "Version mismatch (from HTTP/1 to ";
  if (said.starts_with(kMismatch) && said.size() == kMismatch.size() + 7 &&
      said.substr(kMismatch.size(), 5) == "HTTP/" &&
      isDigit(said[kMismatch.size() + 5]) && said.back() == ')')
    f.version = said.substr(kMismatch.size(), 6);
}

FaultKind Transport::Impl::faultKind(CURLcode rc, Fault& f) const {
  const TlsSeen& seen = hop.tlsSeen;
  long n = 0;
  if (hop.handshakeExpired) return FaultKind::kHandshakeTimeout;
  // A refused CONNECT, whatever libcurl calls it.
  if (hop.proxy &&
      curl_easy_getinfo(easy.get(), CURLINFO_HTTP_CONNECTCODE, &n) ==
          CURLE_OK &&
      n != 0 && n / 100 != 2) {
    f.connectCode = static_cast<int>(n);
    return FaultKind::kProxyRefused;
  }
  switch (rc) {
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      // An HTTP/2 connection ended before the answer: 8.14 calls it an
      // HTTP/2 error, 7.88 an empty or a short reply.
      if (seen.h2 && hop.block.empty()) return FaultKind::kHttp2;
      [[fallthrough]];
    case CURLE_OK:  // the end of the stream with the header not over
    case CURLE_SEND_FAIL_REWIND:  // a kept connection gone, POST not resent
      return hop.block.empty() ? FaultKind::kClosed
                               : FaultKind::kClosedInHeader;
    case CURLE_COULDNT_RESOLVE_HOST: return FaultKind::kResolve;
    case CURLE_COULDNT_RESOLVE_PROXY: return FaultKind::kResolveProxy;
    case CURLE_COULDNT_CONNECT: return FaultKind::kConnect;
    case CURLE_SEND_ERROR: return FaultKind::kSend;
    case CURLE_RECV_ERROR:
      // libcurl's limit on the whole header ("Too large response
      // headers"), counted as it read.
      if (curl_easy_getinfo(easy.get(), CURLINFO_HEADER_SIZE, &n) == CURLE_OK &&
          n > 300 * 1024)
        return FaultKind::kHeaderSize;
      if (seen.reason != 0) return FaultKind::kTls;  // an alert, say
      return FaultKind::kRecv;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
      refusedLine(f);
      return FaultKind::kStatusLine;
    case CURLE_PEER_FAILED_VERIFICATION:
      // libcurl checks the name itself once the chain is verified.
      if (seen.verifyError == 0 && seen.leaf != nullptr) {
        f.certNames = certNames(seen.leaf.get());
        return FaultKind::kTlsName;
      }
      return FaultKind::kTls;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR: return FaultKind::kTls;
    case CURLE_PROXY:
      if (curl_easy_getinfo(easy.get(), CURLINFO_PROXY_ERROR, &n) == CURLE_OK)
        f.socks = socksFault(n);
      return FaultKind::kSocks;
    case CURLE_HTTP2: return FaultKind::kHttp2;
    case CURLE_HTTP2_STREAM: return FaultKind::kHttp2Stream;
    case CURLE_OPERATION_TIMEDOUT:
      if (hop.handshakeSince) return FaultKind::kHandshakeTimeout;
      // Before the request went out with a proxy: the proxy's handshake.
      if (hop.proxy &&
          curl_easy_getinfo(easy.get(), CURLINFO_PRETRANSFER_TIME_T, &n) ==
              CURLE_OK &&
          n == 0)
        return FaultKind::kProxyTimeout;
      return FaultKind::kTimeout;
    default: break;
  }
  // A header line over 100 kB, once the request went out and libcurl said
  // nothing more.
  if (tooLarge(rc) &&
      curl_easy_getinfo(easy.get(), CURLINFO_REQUEST_SIZE, &n) == CURLE_OK &&
      n > 0 && errbuf[0] == '\0')
    return FaultKind::kHeaderLine;
  return rc == CURLE_OUT_OF_MEMORY ? FaultKind::kOutOfMemory
                                   : FaultKind::kOther;
}

Error setUpFailure(CURLcode rc) {
  switch (rc) {
    case CURLE_OUT_OF_MEMORY:
      return Error::New("HTTP client set-up: out of memory");
    case CURLE_UNKNOWN_OPTION:
    case CURLE_NOT_BUILT_IN:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return Error::New(
          "HTTP client set-up: the HTTP library lacks a feature the tool "
          "needs");
    default: return Error::New("HTTP client set-up: failed");
  }
}

Error Transport::Impl::failure(CURLcode rc, const Url& url) {
  if (hop.dialErr) return dialFailure(url);
  Fault f;
  long oserr = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_OS_ERRNO, &oserr);
  f.oserr = static_cast<int>(oserr);
  const TlsSeen& seen = hop.tlsSeen;
  f.tlsReason = seen.reason;
  f.verifyError = seen.verifyError;
  // With an https proxy, the hop's first handshake is the proxy's.
  f.atProxy = hop.proxy && hop.proxy->scheme == "https" &&
              seen.ctx != nullptr && seen.ctx == hop.firstCtx;
  f.kind = faultKind(rc, f);
  // CURLE_OPERATION_TIMEDOUT is also libcurl's connect limit: the clock,
  // not the code, tells whether the report's deadline cut it short.
  bool timedOut = (rc == CURLE_OPERATION_TIMEDOUT || hop.handshakeExpired) &&
                  deadlinePassed(hop.deadline);
  return faultReason(f, url, hop.proxy, timedOut);
}

}  // namespace ping
