#include "analysis/antigravity_run.h"

#include "platform/localization.h"

namespace mevaro {

namespace {

// Not wired up yet: builds no arguments and reads no answer.
class AntigravityBranch final : public CLIToolBranch {
 public:
  std::vector<std::string> arguments(const CLIRunContext&) const override { return {}; }
  Result<std::string, AnalysisFailure> readResult(const CLIRunContext&,
                                                  const AnalysisCommandResult&) const override {
    return makeUnexpected(AnalysisFailure(AnalysisError::invalidStructuredOutput(
        localized(MEVARO_TEXT("the answer is not valid JSON.")))));
  }
};

}  // namespace

const CLIToolBranch& antigravityBranch() {
  static const AntigravityBranch branch;
  return branch;
}

}  // namespace mevaro
