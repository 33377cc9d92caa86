#pragma once

// The server's admission rules as a table of events: which connections hold one of the
// server's slots, which of them have not yet shown a header section, and which have a request
// running. Pure: no sockets, no clock, no lock. The server keeps it under its lock and tells it
// every event; it answers what to close and what to stop.
//
// At most 16 connections hold a slot, at most 8 of them unjudged (accepted, header section not
// yet judged). A newcomer evicts the oldest unjudged connection when 8 are unjudged, or when
// all 16 slots are taken and one of them is unjudged. Judged connections are never evicted: a
// flood of connections that never show a header section only displaces itself, and a full
// table of judged ones refuses newcomers.
//
// A connection that ends while its request runs keeps its slot until the request has
// finished, that is until the tool processes of its run are gone. Freeing the slot at once
// would let clients that connect, ask and leave in a loop pile up processes without bound
// (each one may take its grace period to end).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <stop_token>
#include <vector>

namespace mevaro {

class BridgeAdmissionTable {
 public:
  using ConnectionId = std::uint64_t;

  static constexpr std::size_t maximumConnections = 16;
  static constexpr std::size_t maximumUnauthorized = 8;

  struct Admission {
    bool accepted = false;
    std::optional<ConnectionId> evicted;  // to be closed without an answer
    friend bool operator==(const Admission&, const Admission&) = default;
  };

  // A new connection `id` (never used before) arrives. Refused once the table is stopped.
  [[nodiscard]] Admission admit(ConnectionId id);

  // Its header section has been judged; it can no longer be evicted.
  void judge(ConnectionId id);

  // Its whole request goes to the handler, which is stopped through `stop`. False, recording
  // nothing, when the connection has ended or already has a request, or the table is stopped.
  [[nodiscard]] bool beginRequest(ConnectionId id, std::stop_source stop);

  // Its request has finished: the answer is written, or discarded because the request was
  // stopped or the connection had ended. Frees the slot of a connection that has ended.
  // Nothing happens when the connection has no request.
  void requestEnded(ConnectionId id);

  // Its socket has closed or its answer has been written. Returns the stop source of a request
  // still running, to be requested by the caller (once: a later call returns nothing); that
  // connection keeps its slot until requestEnded().
  [[nodiscard]] std::optional<std::stop_source> connectionEnded(ConnectionId id);

  // The server stops: nothing is admitted any more and every connection ends. Returns the stop
  // sources of the requests still running, whose connections keep their entries until
  // requestEnded(), so requestsInFlight() still falls to 0 as they finish.
  [[nodiscard]] std::vector<std::stop_source> stop();

  // Connections holding a slot.
  std::size_t connectionCount() const { return connections_.size(); }
  // Connections whose header section has not been judged.
  std::size_t unauthorizedCount() const { return unauthorized_.size(); }
  // Requests handed to the handler and not yet ended.
  int requestsInFlight() const { return requestsInFlight_; }

 private:
  struct Entry {
    bool ended = false;
    std::optional<std::stop_source> request;
  };

  std::map<ConnectionId, Entry> connections_;
  std::deque<ConnectionId> unauthorized_;  // oldest first
  int requestsInFlight_ = 0;
  bool stopped_ = false;
};

}  // namespace mevaro
