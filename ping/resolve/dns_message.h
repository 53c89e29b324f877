// The DNS messages of the tool's own lookups: the query for the addresses
// of one name, and what an answer to it says. c-ares builds and reads them;
// no c-ares channel is ever made, so it reads no file and no variable.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ping/resolve/ip_addr.h"

namespace ping {

inline constexpr uint16_t kTypeA = 1;
inline constexpr uint16_t kTypeAaaa = 28;

// Response codes the lookup tells apart.
inline constexpr int kNoError = 0;
inline constexpr int kServFail = 2;
inline constexpr int kNxDomain = 3;
inline constexpr int kRefused = 5;

// The query, recursion desired, for the records of type (kTypeA or
// kTypeAaaa) of name, with id. With edns0 it announces answers of up to
// 1200 bytes over UDP. False for a name DNS cannot carry: an empty label,
// a label over 63 bytes, a name over 255; and for one under "onion", which
// is not for DNS. Pure.
bool buildQuery(std::string_view name, uint16_t type, uint16_t id, bool edns0,
                std::string& out);

struct Answer {
  int rcode = kNoError;
  bool truncated = false;  // the server had more than fitted into UDP
  // With kNoError and not truncated: the addresses of the type asked, in
  // the order of the answer, of the name asked or of the name its chain of
  // CNAME records leads to.
  std::vector<IpAddr> addrs;
};

enum class Reply {
  kAnswer,     // the answer to query, in out
  kForeign,    // not an answer to query (another id or question, not a
               // response): to be ignored
  kMalformed,  // an answer to query whose records do not read
};

// Reads msg as an answer to query, a message buildQuery made. Names compare
// without regard to the case of ASCII letters. Pure.
Reply readAnswer(std::string_view msg, std::string_view query, Answer& out);

}  // namespace ping
