#pragma once

// One accepted connection of the server: reads one request with the parser, tells its owner
// (the server) what arrived, writes the one answer it is given and closes. It decides nothing
// about tokens, slots or threads; those are the owner's and the request handler's. Lives on the
// server's I/O thread: every operation, every callback to the owner.
//
// Phases: receiving the request; running (the request is with the handler, and reads only
// watch for the client going away); sending the answer; lingering (answered: what the client
// still sends is read and discarded, so closing does not reset the connection before the client
// has read the answer); closed. Every phase may end early in closed.
//
// Deadlines: the header section must be judged within `authorizationTimeout` of the start, and
// the whole request must arrive within `requestTimeout`; the connection closes without an
// answer otherwise. Writing the answer may take `requestTimeout` too, and lingering ends after
// two seconds or about one maximal request's worth of bytes.

#include <array>
#include <asio.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "bridge/http_request.h"
#include "bridge/http_request_parser.h"
#include "bridge/http_response.h"
#include "platform/unique_fd.h"

namespace mevaro {

class BridgeConnection : public std::enable_shared_from_this<BridgeConnection> {
 public:
  using Id = std::uint64_t;

  class Owner {
   public:
    // The header section has been parsed and the body is still to come. Returns the answer
    // to give at once, or nothing to go on receiving. Called at most once per connection.
    virtual std::optional<BridgeHTTPResponse> headerSectionArrived(
        BridgeConnection& connection, const BridgeHTTPRequest& head) = 0;
    // The whole request has arrived. The owner either answers at once, or hands the request to
    // the handler, calls awaitAnswer() and later answer() with the handler's response; or it
    // closes the connection.
    virtual void requestArrived(const std::shared_ptr<BridgeConnection>& connection,
                                BridgeHTTPRequest request) = 0;
    // The answer has been written (whether or not the write failed).
    virtual void answerSent(BridgeConnection& connection) = 0;
    // The connection now lingers; the owner may close it, or others, to bound their number.
    virtual void lingering(BridgeConnection& connection) = 0;
    // The connection has closed; called once, as the last thing close() does.
    virtual void closed(BridgeConnection& connection) = 0;

   protected:
    ~Owner() = default;
  };

  struct Deadlines {
    std::chrono::milliseconds authorizationTimeout;
    std::chrono::milliseconds requestTimeout;
  };

  // `owner` must outlive the connection's I/O (it does: the server owns the I/O context).
  BridgeConnection(Id id, asio::ip::tcp::socket socket, Owner& owner, Deadlines deadlines);

  Id id() const { return id_; }

  // Arms the deadlines and starts receiving.
  void start();
  // The request is with the handler: the request deadline no longer applies, and reads watch
  // for the client going away (which closes the connection).
  void awaitAnswer();
  // Writes `bytes` (a serialised response) as the one answer, then lingers and closes.
  void answer(std::string bytes);
  // A second descriptor of the connection's socket, through which a request's thread may
  // write the answer itself (BridgeRequestRunner); none when no descriptor is left.
  UniqueFd answerDescriptor();
  // The whole answer has been written through that descriptor and the sending direction
  // ended: the connection lingers and closes as after answer().
  void answerWritten();
  // Closes the socket at once, without answer; the owner hears of it through closed().
  void close();

 private:
  enum class Phase { receiving, running, sending, lingering, closed };

  void receive();
  void received(const asio::error_code& ec, std::size_t size);
  void receivedRequestBytes(const asio::error_code& ec, std::size_t size);
  void judged();
  void linger();

  const Id id_;
  asio::ip::tcp::socket socket_;
  Owner& owner_;
  const Deadlines deadlines_;
  asio::steady_timer authorizationTimer_;
  // The request deadline while receiving, then the send deadline, then the linger deadline.
  asio::steady_timer deadline_;
  BridgeHTTPRequestParser parser_;
  std::unique_ptr<std::array<char, 65'536>> buffer_;
  Phase phase_ = Phase::receiving;
  bool judged_ = false;           // the header section has been judged
  bool arrived_ = false;          // the whole request is in, or the connection was answered early
  bool reading_ = false;          // a receive is outstanding
  bool readingIntoBody_ = false;  // that receive goes straight into the parser's body
  std::string outgoing_;
  std::size_t discarded_ = 0;
};

}  // namespace mevaro
