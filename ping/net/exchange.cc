/*
 * Classifies a response as a followable redirect: one of five codes, carrying a Location.
 */
#include "ping/net/exchange.h"

namespace ping {

bool isRedirect(const Response& resp) {
  switch (resp.code) {
    case 301:
    case 302:
    case 303:
    case 307:
    case 308: return !resp.location.empty();
  }
  return false;
}

}  // namespace ping
