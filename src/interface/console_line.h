#pragma once

// The one line a person reads in the terminal the bridge was started from, or in the journal
// of the systemd user unit: where it listens, where bridge.json is and which tools are ready,
// or why it did not start. The bridge writes no log; this line is written again only when it
// reads differently.

#include <functional>
#include <optional>
#include <string>

#include "model/bridge_model.h"

namespace mevaro {

// Nothing while the bridge is starting or surveying its tools for the first time.
std::optional<std::string> consoleLine(const BridgeModel& model);

// Writes consoleLine() through `write` whenever it changes. Main thread only; the model must
// outlive the reporter.
class ConsoleReporter {
 public:
  ConsoleReporter(BridgeModel& model, std::function<void(const std::string&)> write);
  ~ConsoleReporter();
  ConsoleReporter(const ConsoleReporter&) = delete;
  ConsoleReporter& operator=(const ConsoleReporter&) = delete;

 private:
  void update();

  BridgeModel& model_;
  std::function<void(const std::string&)> write_;
  std::optional<std::string> last_;
  std::size_t observerKey_;
};

}  // namespace mevaro
