/*
 * Builds A and AAAA queries and reads the replies to them, with c-ares used only to encode and
 * parse messages. buildQuery rejects names that carriable refuses, then calls build. Only one of
 * build's two definitions is compiled: the record-interface side or the older one, depending on
 * the c-ares version. readAnswer checks the reply's header and question against the query's raw
 * bytes itself. Only for a NOERROR, non-truncated reply does it hand the records to addresses, so
 * both sides of the version seam share every check except record parsing.
 */
#include "ping/resolve/dns_message.h"

#include <ares.h>
#include <netdb.h>

#include <cstring>

#include "ping/base/deleter.h"
#include "ping/base/text.h"

// c-ares 1.28 replaced the functions that build and read messages with a
// record interface and marks the old ones deprecated; the old ones are all
// that 1.18 has. Each side of the seam below does the same with its own.
#if ARES_VERSION >= 0x011c00
#define KELVANE_ARES_RECORDS 1
#endif

namespace ping {
namespace {

// The fixed DNS header is 12 bytes, so the question of every message starts at this offset.
constexpr size_t kHeader = 12;
// The UDP payload size announced in the OPT record when edns0 is set.
constexpr unsigned short kUdpSize = 1200;

// Reads a big-endian 16-bit field at offset at; the caller must ensure at + 1 is inside s, which
// readAnswer does through its length check before any call.
uint16_t u16(std::string_view s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) << 8 |
                               static_cast<uint8_t>(s[at + 1]));
}

// The length of the name that starts the question of a query we built.
size_t questionNameSize(std::string_view query) {
  // Walks length-prefixed labels, where each byte gives the length of the label after it and a
  // zero byte ends the name. For "svc.test", i goes 12, 16, 21 and stops at the zero, giving 10. A
  // query that ends before a zero byte gives a size that runs past its end, and readAnswer then
  // rejects it on length.
  size_t i = kHeader;
  while (i < query.size() && query[i] != 0)
    i += 1 + static_cast<uint8_t>(query[i]);
  return i + 1 - kHeader;
}

// What both versions of c-ares take: labels of 1 to 63 bytes, at most 255
// bytes in all once encoded; no name of Tor's, which 1.18 refuses to ask
// for (RFC 7686) and 1.34 leaves to its channels.
bool carriable(std::string_view name) {
  // In encoded form each dot becomes a length byte, and a leading length byte and a trailing zero
  // are added, so the size grows by two. A 253-byte name encodes to 255 and is taken; a 254-byte
  // name is refused.
  if (name.size() + 2 > 255) return false;
  // Lower-casing first means "svc.ONION" and a bare "ONION" are refused as well.
  std::string l = lower(name);
  if (l == "onion" || l.ends_with(".onion")) return false;
  // This is what catches an empty name, a leading dot and two dots in a row, since each yields an
  // empty label.
  for (std::string_view label : split(name, '.'))
    if (label.empty() || label.size() > 63) return false;
  return true;
}

// Copies 4 bytes for AF_INET and 16 for anything else; the zone stays empty.
IpAddr fromBytes(int family, const void* bytes) {
  IpAddr a;
  a.family = family;
  std::memcpy(a.bytes.data(), bytes, family == AF_INET ? 4 : 16);
  return a;
}

#ifdef KELVANE_ARES_RECORDS

using Record = Owned<ares_dns_record_t, ares_dns_record_destroy>;

// Creates a record with recursion desired, adds the one question of class IN, optionally adds an
// OPT record, and writes the wire form into out. Any failure from c-ares returns false.
bool build(const std::string& name, uint16_t type, uint16_t id, bool edns0,
           std::string& out) {
  ares_dns_record_t* rec = nullptr;
  if (ares_dns_record_create(&rec, id, ARES_FLAG_RD, ARES_OPCODE_QUERY,
                             ARES_RCODE_NOERROR) != ARES_SUCCESS)
    return false;
  // From here on, every early return frees the record.
  Record owned(rec);
  if (ares_dns_record_query_add(rec, name.c_str(),
                                static_cast<ares_dns_rec_type_t>(type),
                                ARES_CLASS_IN) != ARES_SUCCESS)
    return false;
  if (edns0) {
    ares_dns_rr_t* opt = nullptr;
    // An OPT record has the root ("") as its name. The UDP size, version and flags live in what
    // are the class and TTL fields of other records, so the test expects type 41, then 1200, then
    // zeros.
    if (ares_dns_record_rr_add(&opt, rec, ARES_SECTION_ADDITIONAL, "",
                               ARES_REC_TYPE_OPT, ARES_CLASS_IN,
                               0) != ARES_SUCCESS ||
        ares_dns_rr_set_u16(opt, ARES_RR_OPT_UDP_SIZE, kUdpSize) !=
            ARES_SUCCESS ||
        ares_dns_rr_set_u8(opt, ARES_RR_OPT_VERSION, 0) != ARES_SUCCESS ||
        ares_dns_rr_set_u16(opt, ARES_RR_OPT_FLAGS, 0) != ARES_SUCCESS)
      return false;
  }
  unsigned char* buf = nullptr;
  size_t len = 0;
  if (ares_dns_write(rec, &buf, &len) != ARES_SUCCESS) return false;
  // The library's buffer is copied into out and then freed with the matching c-ares call.
  out.assign(reinterpret_cast<const char*>(buf), len);
  ares_free_string(buf);
  return true;
}

// The addresses of type in the answer section, following CNAME records in
// their order from the name asked, as 1.18's readers do.
bool addresses(std::string_view msg, uint16_t type, std::vector<IpAddr>& out) {
  ares_dns_record_t* rec = nullptr;
  if (ares_dns_parse(reinterpret_cast<const unsigned char*>(msg.data()),
                     msg.size(), 0, &rec) != ARES_SUCCESS)
    return false;
  Record owned(rec);
  // The question's name starts the CNAME chain.
  const char* asked = nullptr;
  ares_dns_rec_type_t qtype;
  ares_dns_class_t qclass;
  if (ares_dns_record_query_get(rec, 0, &asked, &qtype, &qclass) !=
      ARES_SUCCESS)
    return false;
  std::string name = asked;
  size_t n = ares_dns_record_rr_cnt(rec, ARES_SECTION_ANSWER);
  for (size_t i = 0; i < n; i++) {
    const ares_dns_rr_t* rr =
        ares_dns_record_rr_get_const(rec, ARES_SECTION_ANSWER, i);
    // Records not of class IN, or of a name other than the chain's current one, are skipped; names
    // compare without case.
    if (ares_dns_rr_get_class(rr) != ARES_CLASS_IN ||
        !iequals(ares_dns_rr_get_name(rr), name))
      continue;
    ares_dns_rec_type_t t = ares_dns_rr_get_type(rr);
    if (t == ARES_REC_TYPE_CNAME) {
      name = ares_dns_rr_get_str(rr, ARES_RR_CNAME_CNAME);
    } else if (t == ARES_REC_TYPE_A && type == kTypeA) {
      out.push_back(
          fromBytes(AF_INET, ares_dns_rr_get_addr(rr, ARES_RR_A_ADDR)));
    } else if (t == ARES_REC_TYPE_AAAA && type == kTypeAaaa) {
      out.push_back(
          fromBytes(AF_INET6, ares_dns_rr_get_addr6(rr, ARES_RR_AAAA_ADDR)));
    }
  }
  return true;
}

#else

constexpr int kClassIn = 1;

// Recursion desired is set, and kUdpSize is passed only with edns0, 0 otherwise.
bool build(const std::string& name, uint16_t type, uint16_t id, bool edns0,
           std::string& out) {
  unsigned char* buf = nullptr;
  int len = 0;
  if (ares_create_query(name.c_str(), kClassIn, type, id, 1, &buf, &len,
                        edns0 ? kUdpSize : 0) != ARES_SUCCESS)
    return false;
  out.assign(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
  ares_free_string(buf);
  return true;
}

bool addresses(std::string_view msg, uint16_t type, std::vector<IpAddr>& out) {
  auto* buf = reinterpret_cast<const unsigned char*>(msg.data());
  int len = static_cast<int>(msg.size());
  hostent* host = nullptr;
  int rc = type == kTypeA
               ? ares_parse_a_reply(buf, len, &host, nullptr, nullptr)
               : ares_parse_aaaa_reply(buf, len, &host, nullptr, nullptr);
  // A reply without addresses of the type counts as read with none, matching the record side for
  // an empty answer or a CNAME alone.
  if (rc == ARES_ENODATA) return true;
  if (rc != ARES_SUCCESS) return false;
  // Frees the hostent on each return after this point.
  Owned<hostent, ares_free_hostent> owned(host);
  int family = type == kTypeA ? AF_INET : AF_INET6;
  for (char** p = host->h_addr_list; *p != nullptr; p++)
    out.push_back(fromBytes(family, *p));
  return true;
}

#endif

}  // namespace

// The && short-circuits, so c-ares never receives a name that carriable refuses.
bool buildQuery(std::string_view name, uint16_t type, uint16_t id, bool edns0,
                std::string& out) {
  return carriable(name) && build(std::string(name), type, id, edns0, out);
}

Reply readAnswer(std::string_view msg, std::string_view query, Answer& out) {
  // out is reset first, so a kForeign result leaves it at its defaults.
  out = Answer{};
  size_t nameSize = questionNameSize(query);
  // For "svc.test" this is 12 + 10 + 4 = 26.
  size_t end = kHeader + nameSize + 4;  // the type and class follow the name
  // A header alone is shorter than end and counts as foreign rather than malformed.
  if (msg.size() < end || query.size() < end) return Reply::kForeign;
  auto flags = static_cast<uint8_t>(msg[2]);
  // 0x80 is QR (a response) and 0x78 covers the opcode bits, which are zero for a standard query.
  bool response = flags & 0x80, standardQuery = (flags & 0x78) == 0;
  // Requires the same id, a standard response with exactly one question, the same name ignoring
  // case, and byte-equal type and class.
  if (u16(msg, 0) != u16(query, 0) || !response || !standardQuery ||
      u16(msg, 4) != 1 ||
      !iequals(msg.substr(kHeader, nameSize),
               query.substr(kHeader, nameSize)) ||
      msg.substr(kHeader + nameSize, 4) != query.substr(kHeader + nameSize, 4))
    return Reply::kForeign;
  // RCODE is the low four bits of the fourth header byte.
  out.rcode = static_cast<uint8_t>(msg[3]) & 0x0f;
  out.truncated = flags & 0x02;
  // Records are not parsed here, because a truncated UDP reply may end mid-record and would
  // otherwise read as kMalformed.
  if (out.rcode != kNoError || out.truncated) return Reply::kAnswer;
  // Taking the type from the query is safe because the check above made it equal to the reply's.
  uint16_t type = u16(query, kHeader + nameSize);
  return addresses(msg, type, out.addrs) ? Reply::kAnswer : Reply::kMalformed;
}

}  // namespace ping
