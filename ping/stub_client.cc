// Temporary stand-in for the ping client until it lands: plain HTTP/1.1 to
// a literal IPv4 address, enough to exercise Run against a local server.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include "ping/fd.h"
#include "ping/ping.h"

namespace ping {

// Every failure of Ping, Start, Failure and Exit is marked with this error, so callers can match
// on it.
const Error PingError = Error::New("ping");

namespace {

// Sends HEAD when there is no body data and POST with Content-Length otherwise, to purl with
// endpoint appended, and succeeds when the status code starts with 2.
Error exchange(std::string_view purl, std::string_view endpoint,
               Source* body) {
  std::string data;
  if (body != nullptr) {
    char b[4096];
    for (;;) {
      size_t n = 0;
      if (Error err = body->Read(b, n)) return err;
      if (n == 0) break;
      data.append(b, n);
    }
  }
  // Only the last 10000 bytes are sent: a 12000-byte body loses its first 2000.
  if (data.size() > 10000) data.erase(0, data.size() - 10000);
  std::string url(purl);
  if (!url.empty() && url.back() == '/') url.pop_back();
  if (!endpoint.empty()) url += "/" + std::string(endpoint);
  if (url.rfind("http://", 0) != 0) return Error::New("unsupported url");
  std::string rest = url.substr(7);
  size_t slash = rest.find('/');
  std::string host = rest.substr(0, slash);
  // A URL with no path after the host asks for "/".
  std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
  size_t colon = host.find(':');
  sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(colon == std::string::npos
                          ? 80
                          : static_cast<uint16_t>(std::stoi(host.substr(colon + 1))));
  inet_pton(AF_INET, host.substr(0, colon).c_str(), &sa.sin_addr);
  Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The dial error is worded after the method and URL, as in: Post "url": dial tcp: ...
  if (::connect(s.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
    return Error::New((data.empty() ? "Head \"" : "Post \"") + url +
                      "\": " + Error::Sys("dial tcp", errno).message());
  std::string req = (data.empty() ? "HEAD " : "POST ") + path +
                    " HTTP/1.1\r\nHost: " + host + "\r\n";
  if (!data.empty()) req += "Content-Length: " + std::to_string(data.size()) + "\r\n";
  req += "\r\n" + data;
  if (::send(s.get(), req.data(), req.size(), MSG_NOSIGNAL) < 0)
    return Error::Sys("write", errno);
  std::string resp;
  char b[512];
  // Only the status line is awaited; in "HTTP/1.1 200 OK" the code sits at offsets 9 to 11.
  while (resp.find("\r\n") == std::string::npos) {
    ssize_t n = ::recv(s.get(), b, sizeof b, 0);
    if (n <= 0) return Error::New("EOF");
    resp.append(b, static_cast<size_t>(n));
  }
  std::string code = resp.substr(9, 3);
  // The error text is the status line after its version, such as "http: 404 Not Found".
  if (code[0] != '2') return Error::New("http: " + resp.substr(9, resp.find("\r\n") - 9));
  return {};
}

}  // namespace

Error Ping(std::string_view purl, Source* body) {
  if (Error err = exchange(purl, "", body)) return Mark(PingError, err);
  return {};
}
Error Start(std::string_view purl) {
  if (Error err = exchange(purl, "start", nullptr)) return Mark(PingError, err);
  return {};
}
Error Failure(std::string_view purl, Source* body) {
  if (Error err = exchange(purl, "fail", body)) return Mark(PingError, err);
  return {};
}
// The status number is the endpoint, so status 3 posts to purl + "/3".
Error Exit(std::string_view purl, int64_t status, Source* body) {
  if (Error err = exchange(purl, std::to_string(status), body))
    return Mark(PingError, err);
  return {};
}
void SetTimeout(std::chrono::nanoseconds) {}

}  // namespace ping
