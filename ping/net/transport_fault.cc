// What a failed hop is called: libcurl's result and the tool's own dialing
// sorted into faults, which fault.cc words.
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
  Fault f;
  f.kind = hop.handshakeExpired ? FaultKind::kHandshakeTimeout : faultKind(rc);
  f.text = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  long oserr = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_OS_ERRNO, &oserr);
  f.oserr = static_cast<int>(oserr);
  // libcurl turns down a header line of over 100 kB as if memory had run
  // out, and says nothing; after the request went out, that is what it was.
  long sent = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_REQUEST_SIZE, &sent);
  if (rc == CURLE_OUT_OF_MEMORY && errbuf[0] == '\0' && sent > 0) {
    f.kind = FaultKind::kMalformed;
    f.text = "header line longer than 102400 bytes";
  }
  if (f.kind == FaultKind::kTls && hop.proxy) {
    long verify = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_PROXY_SSL_VERIFYRESULT, &verify);
    f.proxyVerifyFailed =
        verify != 0 &&
        (rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CONNECT_ERROR);
  }
  // CURLE_OPERATION_TIMEDOUT is also libcurl's connect limit: the clock,
  // not the code, tells whether the report's deadline cut it short.
  bool timedOut =
      rc == CURLE_OPERATION_TIMEDOUT && deadlinePassed(hop.deadline);
  return faultReason(f, url, hop.proxy, timedOut);
}

}  // namespace ping
