#pragma once

// The loopback HTTP server of the bridge. It listens on 127.0.0.1 only, reads one request per
// connection, has the token judged as soon as the header section is in, hands the complete
// request to the handler on a thread of its own, writes the response and closes.
//
// Defences: at most 16 connections, of which at most 8 may not yet have shown their header
// section (the oldest of those is evicted for a newcomer); a deadline for showing the header
// section and one for delivering the whole request; cancellation of a running request when its
// client goes away, whose connection keeps its slot until the request has ended, so clients
// that come and go cannot pile up tool processes; and a paused mode that turns authorised
// requests away with 503 while the bridge installs an update.
//
// The parts: listening, accepting and the paused flag live here, wiring the others; the
// admission rules in BridgeAdmissionTable; the open and lingering connections in
// BridgeConnectionManager; one connection's reading, phases and writing in BridgeConnection;
// the request threads in BridgeRequestRunner; what is answered early, and how, in
// BridgeRequestHandler.
//
// All network work runs on one I/O thread owned by the server. Every socket it opens is
// close-on-exec, so programs started by a handler inherit none of them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>

#include "bridge/admission_table.h"
#include "bridge/http_request.h"
#include "bridge/http_response.h"
#include "bridge/request_handler.h"
#include "platform/result.h"

namespace mevaro {

class BridgeServer {
 public:
  // Answers one complete request. Runs on a thread of its own, possibly for minutes and for
  // several requests at once, so it must be safe to call concurrently. `stop` is requested when
  // the client goes away or the server stops; the response is then discarded. Must not throw.
  // Takes the request, so its body can be read in place.
  using Handler = std::function<BridgeHTTPResponse(BridgeHTTPRequest, std::stop_token)>;
  // The answer the server gives by itself, from the header section or the whole request and the
  // paused flag, or nothing when the request goes on (BridgeRequestHandler::earlyAnswer). Runs
  // on the server's I/O thread; must be quick and must not throw.
  using EarlyAnswer = std::function<std::optional<BridgeHTTPResponse>(
      const BridgeHTTPRequest&, BridgeRequestHandler::Arrival, bool paused)>;

  static constexpr std::uint16_t defaultPort = 48123;
  static constexpr std::size_t maximumConnections = BridgeAdmissionTable::maximumConnections;
  static constexpr std::size_t maximumUnauthorized = BridgeAdmissionTable::maximumUnauthorized;

  // `authorizationTimeout` bounds the time from accepting a connection to judging its header
  // section, `requestTimeout` the time until the whole request has arrived. `port` is tried
  // first; 0 asks the system for any free port.
  BridgeServer(Handler handler, EarlyAnswer earlyAnswer,
               std::chrono::milliseconds authorizationTimeout,
               std::chrono::milliseconds requestTimeout, std::uint16_t port = defaultPort);
  // Stops the server, then waits for the I/O thread and for the handlers still running (they
  // have been asked to stop).
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  // Binds 127.0.0.1 at the preferred port, or else at a port the system assigns, and starts
  // serving. Returns the bound port, or the error of the last attempt. A server starts once:
  // a second call, or a call after stop(), fails with operation_not_permitted.
  [[nodiscard]] Result<std::uint16_t, std::error_code> start();

  // Stops listening, closes every connection and requests the stop of every running handler.
  // Returns once the listening socket is closed. Any thread, any number of times; a stopped
  // server is never started again.
  void stop();

  // While true, requests with a valid token are answered 503 "bridge_updating" and do not reach
  // the handler. Read and written under the server's lock; any thread.
  bool paused() const;
  void setPaused(bool paused);

  // Requests handed to the handler whose response has not yet been written (or discarded).
  // Any thread.
  int requestsInFlight() const;
  // `drained` is called each time the last request in flight ends (requestsInFlight() falls to
  // 0), on the server's I/O thread or a request thread, outside the server's lock; it must be
  // quick and must not throw. Empty calls nothing. Replaces the earlier one; any thread.
  void onRequestsDrained(std::function<void()> drained);

  // The sizes of the admission tables: connections holding a slot (open and not yet answered,
  // or gone while their request still runs), and those among them whose header section has
  // not been judged. For diagnostics and tests; any thread.
  std::size_t connectionCount() const;
  std::size_t unauthorizedCount() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mevaro
