// The bridge without an interface toolkit: the model on an event loop of its own. It starts
// the server, surveys the tools, publishes bridge.json, and on SIGTERM, SIGINT or SIGHUP
// shuts the model down (server stopped, bridge.json removed, analyses ended) and exits 0.

#include <cstdlib>
#include <memory>

#include "localcommand/local_command_store.h"
#include "model/bridge_model.h"
#include "model/descriptor.h"
#include "platform/event_loop.h"
#include "platform/user_defaults.h"

int main() {
  using namespace mevaro;

  // Before any thread exists, so no write to a departed client or tool can end the bridge.
  ignoreBrokenPipeSignals();

  auto loop = EventLoop::create();
  if (!loop) return EXIT_FAILURE;

  std::shared_ptr<BridgeModel> model;
  // Installed before the model exists, so a notice during start-up is not lost either; the
  // handler runs on the loop, after start-up has returned to it.
  auto handled = (*loop)->handleTerminationSignals([&](int) {
    if (model) model->shutDown();
    (*loop)->quit();
  });
  if (!handled) return EXIT_FAILURE;

  auto created = BridgeModel::create(**loop, nullptr,
                                     BridgeDescriptorStore(BridgeDescriptorStore::defaultFileURL()),
                                     BridgeLocalCommandStore(UserDefaults::standard()));
  // Without a token from the secure random source the bridge must not start.
  if (!created) return EXIT_FAILURE;
  model = std::move(*created);

  // Whenever the model is back at starting (at launch and after a retry), start it; posted,
  // so start() never runs inside the change that caused it.
  model->addObserver([&] {
    if (model->serverState().kind == BridgeModel::ServerState::Kind::starting) {
      (*loop)->post([&] { model->start(); });
    }
  });
  model->start();

  (*loop)->run();
  model.reset();  // waits for surveys still running
  return EXIT_SUCCESS;
}
