#pragma once

// What the bridge says of each state of its status icon: the status line at the top of the
// menu and the icon's accessibility label. One table, so the two never drift apart where they
// share a sentence. Pure; any thread.

#include <string_view>

#include "interface/status_icon.h"

namespace mevaro {

struct BridgeStateSentences {
  std::string_view statusLine;          // English key; look it up with localized()
  std::string_view accessibilityLabel;  // English key; look it up with localized()
};

BridgeStateSentences stateSentences(BridgeStatusIcon::State state);

}  // namespace mevaro
