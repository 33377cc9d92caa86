#include "localcommand/local_command_availability.h"
#include "platform/localization.h"

namespace mevaro {

// The error has only the notSetUp kind, so the message is the same whatever `kind` holds.
std::string BridgeLocalCommandError::errorDescription() const {
  return localized(
      MEVARO_TEXT("No local command is set up and turned on in Mevaro CLI Bridge. Set one up "
                  "with Local command\u2026 in the bridge's menu."));
}

}  // namespace mevaro
