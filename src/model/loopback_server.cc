/*
 * Adapts BridgeServer to the model's Server interface. Each call of the factory builds a request
 * handler from the token, runner and task registry, and wraps a BridgeServer that answers with it.
 * Each LoopbackServer owns one BridgeServer and passes every lifecycle call straight to it.
 */
#include "model/loopback_server.h"

#include "bridge/request_handler.h"
#include "bridge/server.h"

namespace mevaro {

namespace {

class LoopbackServer final : public BridgeModel::Server {
 public:
  // Each lambda captures its own copy of the handler, so the callbacks no longer depend on the
  // constructor's reference argument once the constructor returns.
  LoopbackServer(const BridgeRequestHandler& handler,
                 std::chrono::milliseconds authorizationTimeout,
                 std::chrono::milliseconds requestTimeout, std::uint16_t preferredPort)
      : server_(
            [handler](BridgeHTTPRequest request, std::stop_token stop) {
              return handler.handle(std::move(request), std::move(stop));
            },
            [handler](const BridgeHTTPRequest& request, BridgeRequestHandler::Arrival arrival,
                      bool paused) { return handler.earlyAnswer(request, arrival, paused); },
            authorizationTimeout, requestTimeout, preferredPort) {}

  // Passes through the bound port or the system's error from BridgeServer.
  Result<std::uint16_t, std::error_code> start() override { return server_.start(); }
  void stop() override { server_.stop(); }
  bool paused() const override { return server_.paused(); }
  void setPaused(bool paused) override { server_.setPaused(paused); }
  int requestsInFlight() const override { return server_.requestsInFlight(); }
  void onRequestsDrained(const std::function<void()>& drained) override {
    server_.onRequestsDrained(drained);
  }

 private:
  BridgeServer server_;
};

}  // namespace

BridgeModel::ServerFactory loopbackServerFactory(std::uint16_t preferredPort,
                                                 std::chrono::milliseconds authorizationTimeout,
                                                 std::chrono::milliseconds requestTimeout) {
  // The [=] capture copies the port and both timeouts, so every server this factory makes uses the
  // same settings.
  return
      [=](const std::string& token, std::shared_ptr<BridgeToolRunning> runner,
          std::shared_ptr<BridgeActiveTasks> activeTasks) -> std::shared_ptr<BridgeModel::Server> {
        return std::make_shared<LoopbackServer>(
            BridgeRequestHandler(token, std::move(runner), std::move(activeTasks)),
            authorizationTimeout, requestTimeout, preferredPort);
      };
}

}  // namespace mevaro
