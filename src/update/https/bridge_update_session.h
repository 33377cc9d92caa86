#pragma once

// How the self-update talks HTTPS. Every request runs on a fresh connection of its own:
// nothing is kept between requests, no cookie is sent or stored, nothing is cached, no stored
// credential is offered, and only https is spoken. Redirects are followed one hop at a time,
// each hop only when its target passes the trust rule.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace mevaro {

struct BridgeUpdateSession {
  // A request that receives nothing for this long (while connecting too) fails.
  std::chrono::milliseconds idleTimeout{30'000};
  // A request, with all its redirects, that has not finished after this long fails.
  std::chrono::milliseconds resourceTimeout{300'000};

  // For tests only; a release leaves both empty.
  // Certificate authorities to trust instead of the system's store (a PEM file).
  std::filesystem::path certificateAuthorities;
  // Routes "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT": connections to HOST:PORT go elsewhere
  // while URLs, certificate names and the trust rule still see HOST. No proxy is used then.
  std::vector<std::string> connectTo;
};

}  // namespace mevaro
