/*
 * Puts a BridgeModelError into words in the interface language current when it is called.
 */
#include "model/bridge_model_error.h"

#include "platform/localization.h"

namespace mevaro {

std::string userMessage(const BridgeModelError& error) {
  if (const auto* loginItem = std::get_if<LoginItemError>(&error)) {
    return loginItem->errorDescription();
  }
  // The variant has only two alternatives, so here it holds the save error and std::get cannot
  // throw.
  return localized(MEVARO_TEXT("Could not publish the bridge for Mevaro: {1}"),
                   {errorDescription(std::get<BridgeDescriptorSaveError>(error))});
}

}  // namespace mevaro
