/*
 * GoogleTest finds these PrintTo overloads by argument-dependent lookup in namespace mevaro, so
 * failures print readable values.
 */
#pragma once

// Readable GoogleTest output for the self-update's failures.

#include <ostream>
#include <variant>

#include "update/bridge_update_error.h"

namespace mevaro {

inline void PrintTo(const BridgeUpdateError& error, std::ostream* os) {
  *os << "BridgeUpdateError{kind " << static_cast<int>(error.kind) << ", code " << error.code
      << ", detail \"" << error.detail << "\"}";
}

inline void PrintTo(const BridgeSystemError& error, std::ostream* os) {
  *os << "BridgeSystemError{\"" << error.description() << "\"}";
}

inline void PrintTo(const BridgeUpdateFailure& failure, std::ostream* os) {
  // std::visit passes whichever alternative the failure holds to its matching overload above.
  std::visit([os](const auto& alternative) { PrintTo(alternative, os); }, failure);
}

}  // namespace mevaro
