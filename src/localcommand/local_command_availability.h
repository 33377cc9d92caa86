#pragma once

#include <string>

namespace mevaro {

// The readiness of the local command, decided from its settings.
enum class BridgeLocalCommandAvailability { notSetUp, notFound, notExecutable, disabled, ready };

// The local command is asked for but not set up and turned on.
struct BridgeLocalCommandError {
  enum class Kind { notSetUp };
  Kind kind = Kind::notSetUp;

  // The user message, looked up for the current interface language.
  std::string errorDescription() const;

  friend bool operator==(const BridgeLocalCommandError&, const BridgeLocalCommandError&) = default;
};

}  // namespace mevaro
