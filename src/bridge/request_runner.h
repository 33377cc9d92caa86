#pragma once

// Runs the handler of each admitted request on a thread of its own and brings its answer back
// to the server's I/O thread. A request's thread is done with it once the handler has returned
// and the request and its answer have been let go; nothing else ends it.
//
// Given a descriptor of the client's socket, the request's thread writes the answer itself as
// far as the socket takes it at once (an answer of a few KiB: whole), ending the sending
// direction when it is whole; the I/O thread writes the rest, if any. The client then has its
// answer without waiting for the I/O thread's turn, which on a busy machine can be late.
//
// A large request (a body of a mebibyte or more) leaves megabytes with the allocator: its body
// and prompt, the tool's input and output. A second after the last of them has ended, the
// runner gives the free memory back to the system (platform/heap.h); not at once, so a client
// sending large requests one after another finds its buffers still mapped.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "bridge/http_request.h"
#include "bridge/http_response.h"
#include "platform/thread_group.h"
#include "platform/unique_fd.h"

namespace asio {
class io_context;
}  // namespace asio

namespace mevaro {

class BridgeRequestRunner {
 public:
  using Id = std::uint64_t;
  // Answers one request; as BridgeServer::Handler.
  using Handler = std::function<BridgeHTTPResponse(BridgeHTTPRequest, std::stop_token)>;
  // On the I/O thread: the part of the serialised answer of request `id` that is still to be
  // written (all of it without a descriptor; empty once the request's thread wrote it all and
  // ended the sending direction). Its stop had not been requested when its handler returned.
  using Answered = std::function<void(Id id, std::string unsent)>;
  // On the request's thread: request `id` has ended with its stop requested, so its answer
  // was discarded.
  using Abandoned = std::function<void(Id id)>;

  // `io` runs the Answered calls and the memory return; it must outlive the runner.
  BridgeRequestRunner(asio::io_context& io, Handler handler, Answered answered,
                      Abandoned abandoned);
  // Waits for every request thread (join()).
  ~BridgeRequestRunner();
  BridgeRequestRunner(const BridgeRequestRunner&) = delete;
  BridgeRequestRunner& operator=(const BridgeRequestRunner&) = delete;

  // Starts the handler for `request` on a waiting request thread or a new one; `stop` asks it
  // to end early; `client` is a descriptor of the client's socket for the answer, or none.
  // Throws std::system_error when no thread can be started; nothing has run then. Any thread.
  void run(Id id, BridgeHTTPRequest request, std::stop_token stop, UniqueFd client);

  // Returns once every request thread has ended. Posts they make to a stopped I/O context
  // are never run. Never from a request thread.
  void join() { threads_.join(); }

 private:
  void runRequest(Id id, BridgeHTTPRequest request, const std::stop_token& stop, UniqueFd client);
  void returnMemorySoon();

  asio::io_context& io_;
  const Handler handler_;
  const Answered answered_;
  const Abandoned abandoned_;
  struct MemoryReturn;
  const std::unique_ptr<MemoryReturn> memoryReturn_;  // I/O thread only
  // Last: destroyed first, it waits for the threads that use the rest. A request's thread
  // waits a while for the next request, which then starts without the cost of a new thread.
  ThreadGroup threads_{ThreadGroup::KeepIdle{2, std::chrono::seconds(5)}};
};

}  // namespace mevaro
