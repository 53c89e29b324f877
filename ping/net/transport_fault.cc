// What a failed hop is called: libcurl's result and the tool's own dialing
// sorted into faults, which fault.cc words.
#include "ping/base/quote.h"
#include "ping/base/text.h"
#include "ping/net/transport_impl.h"

namespace ping {
namespace {

FaultKind faultKind(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return FaultKind::kResolve;
    case CURLE_COULDNT_RESOLVE_PROXY:
      return FaultKind::kResolveProxy;
    case CURLE_COULDNT_CONNECT:
      return FaultKind::kConnect;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_FAIL_REWIND:
      return FaultKind::kClosed;
    case CURLE_SEND_ERROR:
      return FaultKind::kSend;
    case CURLE_RECV_ERROR:
      return FaultKind::kRecv;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
      return FaultKind::kMalformed;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
      return FaultKind::kTls;
    case CURLE_PROXY:
      return FaultKind::kProxy;
    default:
      return FaultKind::kOther;
  }
}

}  // namespace

// The status line libcurl refused: the one after those it handed over,
// found in what was seen of the answer. By the rules of HTTP/1.x it may be
// fine, or not even libcurl's to refuse; without it, the answer can only be
// called malformed.
Error Transport::Impl::refusedAnswer() const {
  std::string_view rest = hop.peeked;
  int want = hop.block.statusLines() + 1, seen = 0;
  bool atStatus = true;
  for (;;) {
    size_t lf = rest.find('\n');
    if (lf == std::string_view::npos) break;
    std::string_view line = rest.substr(0, lf + 1);
    rest.remove_prefix(lf + 1);
    if (atStatus && ++seen == want) {
      int code = 0;
      std::string_view status = firstLine(line);
      if (Error err = parseStatusLine(status, code)) return err;
      return Error::New("unsupported HTTP response " + quote(status));
    }
    atStatus = line == "\r\n" || line == "\n";
  }
  // Over TLS nothing is seen. libcurl 8 refuses a status line of HTTP/2 or
  // HTTP/3 on an HTTP/1.x connection, where 7.88 hands it over: what it
  // says tells the version, "Version mismatch (from HTTP/1 to HTTP/2)".
  std::string_view said = errbuf;
  constexpr std::string_view kMismatch = "Version mismatch (from HTTP/1 to ";
  if (said.starts_with(kMismatch) && said.size() == kMismatch.size() + 7 &&
      said.substr(kMismatch.size(), 5) == "HTTP/" &&
      isDigit(said[kMismatch.size() + 5]) && said.back() == ')')
    return Error::New("malformed HTTP version " +
                      quote(said.substr(kMismatch.size(), 6)));
  return Error::New("malformed HTTP response");
}

bool deadlinePassed(const std::optional<TimePoint>& deadline) {
  return deadline &&
         std::chrono::steady_clock::now() + std::chrono::milliseconds(5) >=
             *deadline;
}

// The reason for a lookup or dial of the tool's own that failed.
Error Transport::Impl::dialFailure(const Url& url) {
  Fault f;
  f.kind = hop.dialKind;
  if (hop.dialKind == FaultKind::kConnect) {
    f.text = hop.dialErr.message();
    f.oserr = SysErrno(hop.dialErr).value_or(0);
  } else {
    f.lookup = hop.dialErr.message();
  }
  return faultReason(f, url, hop.proxy, deadlinePassed(hop.deadline));
}

Error Transport::Impl::failure(CURLcode rc, const Url& url) {
  if (hop.dialErr) return dialFailure(url);
  if (rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_WEIRD_SERVER_REPLY)
    return refusedAnswer();
  Fault f;
  f.kind = hop.handshakeExpired ? FaultKind::kHandshakeTimeout : faultKind(rc);
  f.text = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  long oserr = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_OS_ERRNO, &oserr);
  f.oserr = static_cast<int>(oserr);
  // libcurl turns down a header line of over 100 kB, and says nothing:
  // 7.88 as if memory had run out, 8.6 and later as too large. After the
  // request went out, that is what it was.
  long sent = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_REQUEST_SIZE, &sent);
  bool tooLarge = rc == CURLE_OUT_OF_MEMORY;
#if LIBCURL_VERSION_NUM >= 0x080600
  tooLarge = tooLarge || rc == CURLE_TOO_LARGE;
#endif
  if (tooLarge && errbuf[0] == '\0' && sent > 0) {
    f.kind = FaultKind::kMalformed;
    f.text = "header line longer than 102400 bytes";
  }
  const TlsSeen& seen = hop.tlsSeen;
  // libcurl checks the name itself once the chain is verified, and words
  // it differently from release to release.
  if (rc == CURLE_PEER_FAILED_VERIFICATION && seen.verifyError == 0 &&
      seen.leaf != nullptr) {
    f.kind = FaultKind::kTlsName;
    f.certNames = certNames(seen.leaf.get());
  }
  // With an https proxy, the hop's first handshake is the proxy's.
  f.atProxy = hop.proxy && hop.proxy->scheme == "https" &&
              seen.ctx != nullptr && seen.ctx == hop.firstCtx;
  // CURLE_OPERATION_TIMEDOUT is also libcurl's connect limit: the clock,
  // not the code, tells whether the report's deadline cut it short.
  bool timedOut =
      rc == CURLE_OPERATION_TIMEDOUT && deadlinePassed(hop.deadline);
  return faultReason(f, url, hop.proxy, timedOut);
}

}  // namespace ping
