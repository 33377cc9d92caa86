#pragma once

// The interface between the endpoints and the tools, and the readiness record it reports.

#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "analysis/analysis_tool.h"
#include "analysis/run_failure.h"
#include "localcommand/local_command_availability.h"
#include "platform/result.h"
#include "platform/shared_text.h"

namespace mevaro {

struct BridgeToolStatus {
  AnalysisTool tool = AnalysisTool::unrecognized;
  std::optional<std::string> executablePath;  // absent when not found
  std::optional<std::string> version;         // absent when not found or the probe failed
  std::optional<bool> isAuthenticated;        // absent: not found, or the local command
  std::optional<std::string> loginCommand;    // a shell command line that signs in
  std::optional<BridgeLocalCommandAvailability> localCommand;  // the local command only

  // The one readiness test used everywhere: the local command when ready; any other tool
  // when found and signed in.
  bool isUsable() const;

  friend bool operator==(const BridgeToolStatus&, const BridgeToolStatus&) = default;
};

// The failures of a run: an analysis error, the local command not being set up, the
// cancellation of the request, or any other error.
using BridgeRunError =
    std::variant<AnalysisError, BridgeLocalCommandError, CancellationError, OtherError>;

// Converts a failure of the analysis machinery into a run failure.
BridgeRunError toBridgeRunError(AnalysisFailure failure);

// Reaches the tools. Implementations are shared between concurrent requests and must be
// safe for concurrent use. Both operations block the calling (request) thread.
class BridgeToolRunning {
 public:
  virtual ~BridgeToolRunning() = default;
  // The readiness of every bridged tool; never fails.
  virtual std::vector<BridgeToolStatus> toolStatuses() = 0;
  // Learns again where the user's programs are (the login shell's PATH); answers whether
  // that changed, so the tools are worth surveying again. Blocks for a few seconds at most;
  // never called for a request. The default learns nothing.
  virtual bool refreshSearchPath() { return false; }
  // Runs one analysis and answers its Markdown. `stop` is the request's cancellation. The
  // prompt is shared, not copied, with the program's input.
  [[nodiscard]] virtual Result<std::string, BridgeRunError> run(
      AnalysisTool tool, const std::optional<std::string>& model, const SharedText& promptText,
      std::stop_token stop) = 0;
};

}  // namespace mevaro
