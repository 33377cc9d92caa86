// The bridge without an interface toolkit: the model on an event loop of its own. It starts
// the server, surveys the tools, publishes bridge.json, and on SIGTERM, SIGINT or SIGHUP
// shuts the model down (server stopped, bridge.json removed, analyses ended) and exits 0.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/shell.h"
#include "interface/console_line.h"
#include "localcommand/local_command_store.h"
#include "model/descriptor.h"
#include "platform/event_loop.h"
#include "platform/single_instance.h"
#include "platform/user_defaults.h"

namespace mevaro {

int runHeadless(int showRequestSocket) {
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

  // Nothing here shows the running analyses.
  auto created = makeBridgeModel(**loop, /*showsWorkingTasks=*/false);
  // Without a token from the secure random source the bridge must not start.
  if (!created) return EXIT_FAILURE;
  model = std::move(*created);
  {
    ConsoleReporter console(*model, writeConsoleLine);
    // Without a window to show, a later start is answered with the status line again.
    ShowRequestListener showRequests(showRequestSocket, **loop, [&model] {
      if (auto line = consoleLine(*model)) writeConsoleLine(*line);
    });
    // Without dialogs: automatic checks (when the user turned them on) announce a found
    // update on standard error and in bridge.json; nothing is installed from here.
    BridgeUpdateController::Options options;
    options.announce = writeConsoleLine;
    const auto updates = makeUpdateController(**loop, std::move(options));
    const auto observer = model->addObserver([&] {
      if (model->serverState().kind == BridgeModel::ServerState::Kind::listening) {
        updates->start(model);
      }
    });
    model->start();
    (*loop)->run();
    model->removeObserver(observer);
  }
  model.reset();  // waits for surveys still running
  return EXIT_SUCCESS;
}

}  // namespace mevaro
