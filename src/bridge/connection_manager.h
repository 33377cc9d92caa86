#pragma once

// The server's registry of its connections: every connection whose socket is not yet closed,
// and among them those that linger after their answer, oldest first. It holds the only
// long-lived reference to each connection, bounds the lingering ones (the oldest is closed
// beyond maximumLingering) and closes them all when the server stops. It decides nothing
// about slots or requests (BridgeAdmissionTable does).
//
// I/O thread only, like the connections themselves; no lock.

#include <cstddef>
#include <deque>
#include <map>
#include <memory>

#include "bridge/connection.h"

namespace mevaro {

class BridgeConnectionManager {
 public:
  using Id = BridgeConnection::Id;

  // Answered connections still discarding what their clients send; the oldest is closed
  // beyond this number.
  static constexpr std::size_t maximumLingering = 16;

  // Registers an open connection under its id.
  void add(std::shared_ptr<BridgeConnection> connection);
  // The open connection `id`, or null when it has closed (or never was).
  std::shared_ptr<BridgeConnection> find(Id id) const;

  // Closes `id` when it is still open; the connection then reports closed() to its owner.
  void close(Id id);
  // Closes every open connection.
  void closeAll();

  // `id` has begun to linger; closes the oldest lingering connections beyond the bound.
  void lingering(Id id);
  // `id` has closed: it is forgotten, which may drop the last reference to it.
  void closed(Id id);

 private:
  std::map<Id, std::shared_ptr<BridgeConnection>> open_;
  std::deque<Id> lingering_;  // oldest first
};

}  // namespace mevaro
