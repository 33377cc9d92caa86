/*
 * PrintTo overloads that GoogleTest calls in place of byte dumps. An AnalysisError prints field by
 * field, an AnalysisFailure prints whichever alternative it holds, and a Result prints its value,
 * "success" for void, or its failure.
 */
#pragma once

// Readable GoogleTest output for analysis results and failures.

#include <ostream>
#include <variant>

#include "analysis/run_failure.h"
#include "platform/result.h"

namespace mevaro {

// kind is cast to int, so the output shows the enumerator's number, not its name.
inline void PrintTo(const AnalysisError& error, std::ostream* os) {
  *os << "AnalysisError{kind " << static_cast<int>(error.kind) << ", tool " << rawValue(error.tool)
      << ", code " << error.code << ", path \"" << error.path << "\", message \"" << error.message
      << "\", loginCommand \"" << error.loginCommand << "\", detail \"" << error.detail << "\"}";
}

inline void PrintTo(const AnalysisFailure& failure, std::ostream* os) {
  // Anything that is neither AnalysisError nor OtherError prints as CancellationError.
  if (const auto* error = std::get_if<AnalysisError>(&failure)) {
    PrintTo(*error, os);
  } else if (const auto* other = std::get_if<OtherError>(&failure)) {
    *os << "OtherError{" << other->typeName << ", \"" << other->description << "\"}";
  } else {
    *os << "CancellationError";
  }
}

template <typename T>
void PrintTo(const Result<T, AnalysisFailure>& result, std::ostream* os) {
  if (result) {
    // if constexpr keeps *result from being compiled for a void Result, which has no value to
    // print.
    if constexpr (std::is_void_v<T>) {
      *os << "success";
    } else {
      *os << ::testing::PrintToString(*result);
    }
  } else {
    PrintTo(result.error(), os);
  }
}

}  // namespace mevaro
