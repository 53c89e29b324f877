// Internals of the ping client, exposed for tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ping/url.h"

namespace ping {

// purl without one trailing "/", then "/" and endpoint unless it is empty.
std::string requestUrl(std::string_view purl, std::string_view endpoint);

// The header lines of one hop in wire order. referer is empty for none.
std::vector<std::string> requestHeaders(std::string_view method, const Url& url,
                                        size_t bodyLen, std::string_view referer);

}  // namespace ping
