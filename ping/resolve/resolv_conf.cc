#include "ping/resolve/resolv_conf.h"

#include <algorithm>

#include "ping/base/text.h"

namespace ping {
namespace {

constexpr size_t kMaxServers = 3;

// What parts the words of a line: blanks and tabs, as the C library reads
// it, and the CR of a line that ends in CR LF.
constexpr std::string_view kLineBlanks = " \t\r";

std::vector<std::string_view> lineWords(std::string_view s) {
  return words(s, kLineBlanks);
}

// The rest of line after keyword and a blank; false when line does not
// start so.
bool keyword(std::string_view line, std::string_view kw,
             std::string_view& rest) {
  if (!line.starts_with(kw) || line.size() == kw.size() ||
      kLineBlanks.find(line[kw.size()]) == std::string_view::npos)
    return false;
  rest = line.substr(kw.size() + 1);
  return true;
}

// The number the digits at the start of s give, 0 for none, as atoi() reads
// it; big values stop growing at 1000, far above every clamp.
int leadingNumber(std::string_view s) {
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    n = std::min(n * 10 + (c - '0'), 1000);
  }
  return n;
}

std::vector<std::string> domains(const std::vector<std::string_view>& ws) {
  std::vector<std::string> out;
  for (std::string_view d : ws) {
    while (d.ends_with('.')) d.remove_suffix(1);
    if (!d.empty()) out.emplace_back(d);
  }
  return out;
}

void setOption(std::string_view opt, ResolvConf& c) {
  auto value = [&](std::string_view name, int& field, int lo, int hi) {
    if (!opt.starts_with(name)) return false;
    field = std::clamp(leadingNumber(opt.substr(name.size())), lo, hi);
    return true;
  };
  if (value("ndots:", c.ndots, 0, 15) || value("timeout:", c.timeout, 1, 30) ||
      value("attempts:", c.attempts, 1, 5))
    return;
  if (opt == "rotate") c.rotate = true;
  if (opt == "single-request") c.singleRequest = true;
  if (opt == "single-request-reopen") c.singleRequest = c.reopen = true;
  if (opt == "use-vc") c.useVc = true;
  if (opt == "no-reload") c.noReload = true;
  if (opt == "edns0") c.edns0 = true;
}

}  // namespace

ResolvConf parseResolvConf(std::string_view text, std::string_view hostname) {
  ResolvConf c;
  bool searchGiven = false;
  for (std::string_view line : split(text, '\n')) {
    std::string_view rest;
    if (keyword(line, "nameserver", rest)) {
      std::vector<std::string_view> w = lineWords(rest);
      if (w.empty() || c.servers.size() == kMaxServers) continue;
      if (std::optional<IpAddr> a = parseIp(w[0])) c.servers.push_back(*a);
    } else if (keyword(line, "domain", rest)) {
      std::vector<std::string_view> w = lineWords(rest);
      if (w.empty()) continue;
      c.search = domains({w[0]});
      searchGiven = true;
    } else if (keyword(line, "search", rest)) {
      std::vector<std::string_view> w = lineWords(rest);
      if (w.empty()) continue;
      c.search = domains(w);
      searchGiven = true;
    } else if (keyword(line, "options", rest)) {
      for (std::string_view opt : lineWords(rest)) setOption(opt, c);
    }
  }
  if (c.servers.empty()) c.servers.push_back(*parseIp("127.0.0.1"));
  if (!searchGiven) {
    size_t dot = hostname.find('.');
    if (dot != std::string_view::npos)
      c.search = domains({hostname.substr(dot + 1)});
  }
  return c;
}

std::vector<std::string> searchNames(std::string_view name,
                                     const ResolvConf& conf) {
  if (name.empty()) return {};
  if (name.ends_with('.')) {
    name.remove_suffix(1);
    if (name.empty()) return {};
    return {std::string(name)};
  }
  bool asIsFirst = std::count(name.begin(), name.end(), '.') >= conf.ndots;
  std::vector<std::string> out;
  if (asIsFirst) out.emplace_back(name);
  for (const std::string& d : conf.search)
    out.push_back(std::string(name) + "." + d);
  if (!asIsFirst) out.emplace_back(name);
  return out;
}

}  // namespace ping
