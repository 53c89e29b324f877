// Answers of name servers: the resolver reads them from the network.
//
// Input: a message, read as the answer to queries for the A and the AAAA
// records of svc.test whose id is the message's own.
#include "ping/resolve/dns_message.h"

#include <netinet/in.h>

#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string msg(fuzz::text(data, size));
  uint16_t id = size < 2 ? 0 : static_cast<uint16_t>(data[0] << 8 | data[1]);
  for (uint16_t type : {ping::kTypeA, ping::kTypeAaaa}) {
    std::string query;
    FUZZ_CHECK(ping::buildQuery("svc.test", type, id, false, query));
    ping::Answer a;
    if (ping::readAnswer(msg, query, a) != ping::Reply::kAnswer) continue;
    FUZZ_CHECK(a.rcode >= 0 && a.rcode <= 15);
    // Addresses come from a whole answer, and of the type asked only.
    FUZZ_CHECK(a.addrs.empty() || (a.rcode == ping::kNoError && !a.truncated));
    for (const ping::IpAddr& addr : a.addrs)
      FUZZ_CHECK(addr.family == (type == ping::kTypeA ? AF_INET : AF_INET6));
    // Nothing but the id tells a stranger's message from the answer.
    msg[0] = static_cast<char>(msg[0] ^ 0x80);
    FUZZ_CHECK(ping::readAnswer(msg, query, a) == ping::Reply::kForeign);
    msg[0] = static_cast<char>(msg[0] ^ 0x80);
  }
  return 0;
}
