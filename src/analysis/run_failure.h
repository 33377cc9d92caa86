#pragma once

// The failures of anything that runs an analysis: an AnalysisError, the cancellation of
// the calling task, or another error that passes through unchanged (for example from the
// file system), which callers name by its short type name.

#include <string>
#include <variant>

#include "analysis/analysis_error.h"

namespace mevaro {

// The request was cancelled (client gone, server stopping, the bridge quitting).
struct CancellationError {
  friend bool operator==(const CancellationError&, const CancellationError&) = default;
};

// Any error that is neither of the above, such as a file-system failure.
struct OtherError {
  std::string typeName;     // short, stable name of the error kind ("FileSystemError")
  std::string description;  // for diagnostics only; never shown with prompt content
  friend bool operator==(const OtherError&, const OtherError&) = default;
};

using AnalysisFailure = std::variant<AnalysisError, CancellationError, OtherError>;

}  // namespace mevaro
