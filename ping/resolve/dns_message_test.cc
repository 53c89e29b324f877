/*
 * Tests buildQuery against hand-written wire bytes and readAnswer against replies built from real
 * queries. wireName and u16 encode names and fields, reply copies a query's id and question and
 * appends records, and summary reduces readAnswer's outcome to a short string, so each case fits
 * on one line.
 */
#include "ping/resolve/dns_message.h"

#include <gtest/gtest.h>

namespace ping {
namespace {

using namespace std::string_literals;

// Writes each dot-separated label after its length byte and ends with a zero, so "svc.test" gives
// 3 svc 4 test 0.
std::string wireName(std::string_view name) {
  std::string out;
  for (size_t b = 0; b < name.size();) {
    size_t e = std::min(name.find('.', b), name.size());
    out += static_cast<char>(e - b);
    out += name.substr(b, e - b);
    b = e + 1;
  }
  return out + '\0';
}

// Big-endian, high byte first.
std::string u16(unsigned v) {
  return {static_cast<char>(v >> 8), static_cast<char>(v & 0xff)};
}

TEST(DnsMessage, BuildsTheQuery) {
  // Id 0x1234, flags 01 00 (only RD), then one question and no answer or authority records. Each
  // case appends the additional count: 0, or 1 for the OPT record.
  const std::string header = "\x12\x34\x01\x00"s + u16(1) + u16(0) + u16(0);
  const struct {
    const char* name;
    uint16_t type;
    bool edns0;
    std::string want;
  } cases[] = {
      {"svc.test", kTypeA, false,
       header + u16(0) + wireName("svc.test") + u16(1) + u16(1)},
      {"svc.test", kTypeAaaa, true,
       header + u16(1) + wireName("svc.test") + u16(28) + u16(1) +
           // OPT: the root, 1200 bytes, version 0, no flags, no options.
           "\0"s + u16(41) + u16(1200) + u16(0) + u16(0) + u16(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got;
    ASSERT_TRUE(buildQuery(c.name, c.type, 0x1234, c.edns0, got));
    EXPECT_EQ(got, c.want);
  }
}

TEST(DnsMessage, RefusesNamesDnsCannotCarry) {
  // A 63-byte label is the longest allowed; 64 bytes is one too many.
  const std::string label63(63, 'a'), label64(64, 'a');
  // 3 × 63 + 61 letters plus 3 dots makes 253 bytes, exactly the limit, so longest + "a" must
  // fail.
  std::string longest = label63 + "." + label63 + "." + label63 + "." +
                        std::string(61, 'a');  // 253 letters and dots
  std::string got;
  EXPECT_TRUE(buildQuery(label63 + ".test", kTypeA, 1, false, got));
  EXPECT_TRUE(buildQuery(longest, kTypeA, 1, false, got));
  for (const std::string& name :
       {""s, "a..test"s, ".test"s, label64 + ".test", longest + "a",
        "svc.onion"s, "svc.ONION"s, "onion"s}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(buildQuery(name, kTypeA, 1, false, got));
  }
}

struct Rr {
  std::string name;  // on the wire
  uint16_t type;
  std::string rdata;
};

// A response to query: its id and question, flags (QR and RD set, TC
// added by tc), rcode, and the records.
std::string reply(const std::string& query, const std::vector<Rr>& answers,
                  int rcode = 0, bool tc = false) {
  // The id is copied from the query, so the reply matches it.
  std::string m = query.substr(0, 2);
  // 0x81 sets QR and RD; 0x02 adds TC.
  m += static_cast<char>(0x81 | (tc ? 0x02 : 0));
  // 0x80 sets RA; rcode fills the low four bits.
  m += static_cast<char>(0x80 | rcode);
  m += u16(1) + u16(static_cast<unsigned>(answers.size())) + u16(0) + u16(0);
  // The whole rest of the query is copied as the question. This holds only because these queries
  // are built without edns0 and so carry no OPT record.
  m += query.substr(12, query.size() - 12);
  // Each record gets class IN, a TTL of 60 written as two 16-bit halves, then the rdata length and
  // the rdata.
  for (const Rr& r : answers)
    m += r.name + u16(r.type) + u16(1) + u16(0) + u16(60) +
         u16(static_cast<unsigned>(r.rdata.size())) + r.rdata;
  return m;
}

// What readAnswer made of a message, in short: "foreign", "malformed",
// "truncated", "rcode 3", or the addresses (none: "").
std::string summary(const std::string& msg, const std::string& query) {
  // The switch lists every Reply, so truncated and rcode are only looked at for kAnswer.
  Answer a;
  switch (readAnswer(msg, query, a)) {
    case Reply::kForeign: return "foreign";
    case Reply::kMalformed: return "malformed";
    case Reply::kAnswer: break;
  }
  if (a.truncated) return "truncated";
  if (a.rcode != 0) return "rcode " + std::to_string(a.rcode);
  std::string out;
  for (const IpAddr& addr : a.addrs)
    out += (out.empty() ? "" : " ") + addr.str();
  return out;
}

TEST(DnsMessage, ReadsTheAddressesOfTheNameAsked) {
  std::string qa, qaaaa, qother;
  ASSERT_TRUE(buildQuery("svc.test", kTypeA, 0x1234, false, qa));
  ASSERT_TRUE(buildQuery("svc.test", kTypeAaaa, 0x1234, false, qaaaa));
  ASSERT_TRUE(buildQuery("other.test", kTypeA, 0x1234, false, qother));
  const std::string a1 = "\x0a\x00\x00\x01"s, a2 = "\x0a\x00\x00\x02"s;
  const std::string v6 = "\xfd"s + std::string(14, '\0') + "\x01"s;
  // \xc0\x0c is a compression pointer to offset 12, where the question's name starts.
  const std::string svc = wireName("svc.test"), ptr = "\xc0\x0c"s;
  // A reply for svc.test with one full-named A record is 50 bytes: 12 header, 14 question and 24
  // record. Cutting it at 40 ends right after the record's type and class. Without TC the parse
  // fails; with TC it is never attempted.
  const struct {
    const char* what;
    const std::string& query;
    std::string msg;
    const char* want;
  } cases[] = {
      {"one address", qa, reply(qa, {{svc, 1, a1}}), "10.0.0.1"},
      {"compressed names, in their order", qa,
       reply(qa, {{ptr, 1, a2}, {ptr, 1, a1}}), "10.0.0.2 10.0.0.1"},
      {"names in another case", qa, reply(qa, {{wireName("SVC.Test"), 1, a1}}),
       "10.0.0.1"},
      {"a chain of CNAMEs; records of other names left out", qa,
       reply(qa, {{svc, 5, wireName("a.test")},
                  {wireName("other.test"), 1, a2},
                  {wireName("a.test"), 5, wireName("b.test")},
                  {wireName("b.test"), 1, a1}}),
       "10.0.0.1"},
      {"a CNAME alone", qa, reply(qa, {{svc, 5, wireName("a.test")}}), ""},
      {"only the type asked", qaaaa,
       reply(qaaaa, {{svc, 1, a1}, {svc, 28, v6}}), "fd00::1"},
      {"no records", qa, reply(qa, {}), ""},
      {"no such name", qa, reply(qa, {}, 3), "rcode 3"},
      {"a server failure", qa, reply(qa, {{svc, 1, a1}}, 2), "rcode 2"},
      // Over UDP a truncated answer may end in the middle of a record.
      {"truncated", qa, reply(qa, {{svc, 1, a1}}, 0, true).substr(0, 40),
       "truncated"},
      {"records that end early", qa, reply(qa, {{svc, 1, a1}}).substr(0, 40),
       "malformed"},
      {"another id", qa, "\x99"s + reply(qa, {{svc, 1, a1}}).substr(1),
       "foreign"},
      {"a query, not a response", qa, qa, "foreign"},
      {"another name asked", qa, reply(qother, {{svc, 1, a1}}), "foreign"},
      {"another type asked", qa, reply(qaaaa, {{svc, 28, v6}}), "foreign"},
      {"a header alone", qa, qa.substr(0, 12), "foreign"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(summary(c.msg, c.query), c.want);
  }
}

}  // namespace
}  // namespace ping
