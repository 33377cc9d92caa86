#pragma once

// Checks that no text an analysis failure carries repeats a piece of the prompt.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/run_failure.h"

namespace mevaro::testing {

// Every text of `failure` that a caller might show or store.
inline std::vector<std::string> textsOf(const AnalysisFailure& failure) {
  if (const auto* error = std::get_if<AnalysisError>(&failure)) {
    return {error->path,
            error->message,
            error->loginCommand,
            error->detail,
            error->service,
            error->optionalDetail.value_or(""),
            error->errorDescription()};
  }
  if (const auto* other = std::get_if<OtherError>(&failure)) {
    return {other->typeName, other->description};
  }
  return {};
}

// Fails when any 16-byte piece of `prompt` occurs in a text of `failure`.
inline void expectNoPieceOfPrompt(const AnalysisFailure& failure, const std::string& prompt) {
  for (const std::string& text : textsOf(failure)) {
    for (std::size_t i = 0; i + 16 <= prompt.size(); ++i) {
      ASSERT_EQ(text.find(prompt.substr(i, 16)), std::string::npos)
          << "error text repeats the prompt from byte " << i << ": " << text;
    }
  }
}

}  // namespace mevaro::testing
