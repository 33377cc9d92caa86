#pragma once

// The problem the menu shows under "Mevaro Can't See the Bridge": the descriptor could not
// be published, or the login item could not be changed. The model keeps the error as it
// happened; its message is put into words when shown, so it follows the interface language.

#include <string>
#include <variant>

#include "model/descriptor.h"
#include "platform/login_item.h"

namespace mevaro {

using BridgeModelError = std::variant<BridgeDescriptorSaveError, LoginItemError>;

// The message for `error` in the current interface language: a descriptor problem reads
// "Could not publish the bridge for Mevaro: " and the store's description; a login item
// problem is the login item's own description. Any thread.
std::string userMessage(const BridgeModelError& error);

}  // namespace mevaro
