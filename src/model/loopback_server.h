#pragma once

// The model's server: the loopback HTTP server answering with the request handler.

#include <chrono>
#include <cstdint>

#include "model/bridge_model.h"

namespace mevaro {

// Servers that bind 127.0.0.1 at `preferredPort` (else a port the system assigns) and answer
// with a BridgeRequestHandler of the token, the runner and the registry. A connection must
// show its header section within `authorizationTimeout` and deliver its whole request within
// `requestTimeout`.
BridgeModel::ServerFactory loopbackServerFactory(
    std::uint16_t preferredPort,
    std::chrono::milliseconds authorizationTimeout = std::chrono::seconds(5),
    std::chrono::milliseconds requestTimeout = std::chrono::seconds(30));

}  // namespace mevaro
