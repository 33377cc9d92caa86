#include "bridge/connection.h"

#include <fcntl.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "bridge/request_handler.h"

namespace mevaro {

namespace {

using asio::ip::tcp;

// An answered connection ends its sending direction and then reads and discards what the client
// still sends before it closes. Closing with unread bytes would reset the connection, and a
// reset can destroy an answer the client has not read yet: a client refused with 401 or 413
// while it uploads its body would see a reset instead of the answer. The discarding is bounded
// in time and in bytes (about one maximal request); the owner bounds the number of connections
// doing it.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes =
    BridgeHTTPRequestParser::maximumHeaderBytes + BridgeHTTPRequestParser::maximumBodyBytes;

}  // namespace

BridgeConnection::BridgeConnection(Id id, tcp::socket socket, Owner& owner, Deadlines deadlines)
    : id_(id),
      socket_(std::move(socket)),
      owner_(owner),
      deadlines_(deadlines),
      authorizationTimer_(socket_.get_executor()),
      deadline_(socket_.get_executor()),
      buffer_(std::make_unique<std::array<char, 65'536>>()) {}

void BridgeConnection::start() {
  auto self = shared_from_this();
  authorizationTimer_.expires_after(deadlines_.authorizationTimeout);
  authorizationTimer_.async_wait([self](const asio::error_code& ec) {
    if (!ec && !self->judged_) self->close();
  });
  deadline_.expires_after(deadlines_.requestTimeout);
  deadline_.async_wait([self](const asio::error_code& ec) {
    if (!ec && self->phase_ == Phase::receiving && !self->arrived_) self->close();
  });
  receive();
}

void BridgeConnection::receive() {
  reading_ = true;
  auto done = [self = shared_from_this()](const asio::error_code& ec, std::size_t size) {
    self->reading_ = false;
    self->received(ec, size);
  };
  readingIntoBody_ = phase_ == Phase::receiving && parser_.awaitingBody();
  if (!readingIntoBody_) {
    socket_.async_read_some(asio::buffer(*buffer_), std::move(done));
    return;
  }
  // Once the header section is in, the body is received in place: no copy through the
  // buffer, and a read takes all that has arrived (the read is tried at once), so a body of
  // megabytes takes tens of reads, not hundreds. Room is made for what is already queued,
  // and never beyond the body: bytes after it stay unread. Memory is only taken as bytes
  // arrive, so a client that announces a large body and sends nothing holds little.
  asio::error_code ignored;
  const std::size_t queued = socket_.available(ignored);
  const auto room = parser_.bodySpace(std::max(queued, buffer_->size()));
  socket_.async_read_some(asio::buffer(room.data(), room.size()), std::move(done));
}

void BridgeConnection::received(const asio::error_code& ec, std::size_t size) {
  switch (phase_) {
    case Phase::closed:
      return;
    case Phase::receiving:
      receivedRequestBytes(ec, size);
      return;
    case Phase::sending:
      // A client that ends its sending direction still reads the answer being written.
      if (ec == asio::error::eof) return;
      [[fallthrough]];
    case Phase::running:
      // An error, or the end of the stream while the handler runs: the client has gone; closing
      // asks the handler to stop. Anything else the client sends is discarded.
      if (ec) {
        close();
      } else {
        receive();
      }
      return;
    case Phase::lingering:
      discarded_ += size;
      if (ec || discarded_ >= kLingerBytes) {
        close();
      } else {
        receive();
      }
      return;
  }
}

void BridgeConnection::receivedRequestBytes(const asio::error_code& ec, std::size_t size) {
  if (ec) {
    close();
    return;
  }
  const auto complete = readingIntoBody_
                            ? parser_.bodyReceived(size)
                            : parser_.appendBytes(std::string_view(buffer_->data(), size));
  if (!complete) {
    arrived_ = true;
    answer(BridgeRequestHandler::malformedRequest(complete.error()).serialized());
    return;
  }
  if (*complete) {
    // Moved out, not copied: a copy of a 16 MiB body would stall every other connection.
    BridgeHTTPRequest request = parser_.takeRequest();
    parser_ = BridgeHTTPRequestParser();
    arrived_ = true;
    judged();
    owner_.requestArrived(shared_from_this(), std::move(request));
    return;
  }
  if (!judged_) {
    if (auto head = parser_.head()) {
      // The header section is in and the body is not: judged now, so a client without the
      // right token is not allowed to upload a body of up to 16 MiB.
      judged();
      if (auto early = owner_.headerSectionArrived(*this, *head)) {
        arrived_ = true;
        answer(early->serialized());
        return;
      }
    }
  }
  receive();
}

void BridgeConnection::judged() {
  judged_ = true;
  authorizationTimer_.cancel();
}

void BridgeConnection::awaitAnswer() {
  phase_ = Phase::running;
  deadline_.cancel();
  if (!reading_) receive();
}

void BridgeConnection::answer(std::string bytes) {
  phase_ = Phase::sending;
  outgoing_ = std::move(bytes);
  auto self = shared_from_this();
  // A client that stops reading must not hold its slot, or the count, for ever.
  deadline_.expires_after(deadlines_.requestTimeout);
  deadline_.async_wait([self](const asio::error_code& ec) {
    if (!ec && self->phase_ == Phase::sending) self->close();
  });
  asio::async_write(socket_, asio::buffer(outgoing_),
                    [self](const asio::error_code& ec, std::size_t) {
                      self->owner_.answerSent(*self);
                      if (ec || self->phase_ == Phase::closed) {
                        self->close();
                      } else {
                        self->linger();
                      }
                    });
}

UniqueFd BridgeConnection::answerDescriptor() {
  return UniqueFd(::fcntl(socket_.native_handle(), F_DUPFD_CLOEXEC, 0));
}

void BridgeConnection::answerWritten() {
  owner_.answerSent(*this);
  if (phase_ != Phase::closed) linger();
}

void BridgeConnection::linger() {
  asio::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  phase_ = Phase::lingering;
  outgoing_ = std::string();
  deadline_.expires_after(kLingerTime);
  deadline_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
    if (!ec && self->phase_ == Phase::lingering) self->close();
  });
  owner_.lingering(*this);
  if (phase_ == Phase::lingering && !reading_) receive();
}

void BridgeConnection::close() {
  if (phase_ == Phase::closed) return;
  phase_ = Phase::closed;
  authorizationTimer_.cancel();
  deadline_.cancel();
  asio::error_code ignored;
  socket_.close(ignored);
  // Last: the owner may drop its reference, which can be the last one.
  owner_.closed(*this);
}

}  // namespace mevaro
