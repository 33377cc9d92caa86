#pragma once

// A local HTTPS server that answers for the update host (and for another host, to show that
// one is never reached), with the session that routes both names to it and trusts its
// certificate authority. Time limits are short so failing transfers end quickly.

#include <chrono>
#include <string>

#include "support/https_test_server.h"
#include "update/https/bridge_update_session.h"
#include "update/https/update_host.h"

namespace mevaro::testing {

inline const std::string kOtherHost = "other.example";

struct UpdateHostServer {
  HttpsTestServer server{{std::string(updateHost()), kOtherHost}};

  BridgeUpdateSession session() const {
    BridgeUpdateSession session;
    session.idleTimeout = std::chrono::seconds(5);
    session.resourceTimeout = std::chrono::seconds(10);
    session.certificateAuthorities = server.certificateAuthorityFile();
    session.connectTo = {server.connectTo(std::string(updateHost())), server.connectTo(kOtherHost)};
    return session;
  }

  static std::string url(const std::string& path) {
    return "https://" + std::string(updateHost()) + path;
  }

  // Whether any request reached the server under the other host's name.
  bool otherHostContacted() const {
    for (const auto& request : server.requests()) {
      if (request.fields.count("host") != 0 && request.fields.at("host").starts_with(kOtherHost)) {
        return true;
      }
    }
    return false;
  }
};

}  // namespace mevaro::testing
