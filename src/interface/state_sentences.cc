/*
 * Maps each status icon state to a pair of English keys, the menu's status line first and the
 * accessibility label second, which callers then pass to localized().
 */
#include "interface/state_sentences.h"

#include "platform/localization.h"

namespace mevaro {

BridgeStateSentences stateSentences(BridgeStatusIcon::State state) {
  using State = BridgeStatusIcon::State;
  switch (state) {
    case State::starting:
      return {MEVARO_TEXT("Starting…"), MEVARO_TEXT("Mevaro CLI Bridge is starting")};
    case State::ready:
      return {MEVARO_TEXT("Ready for Mevaro"), MEVARO_TEXT("Mevaro CLI Bridge is ready")};
    case State::noUsableTool:
      return {MEVARO_TEXT("No AI tool is ready"),
              MEVARO_TEXT("Mevaro CLI Bridge found no usable tool")};
    case State::failed:
      return {MEVARO_TEXT("Mevaro CLI Bridge did not start"),
              MEVARO_TEXT("Mevaro CLI Bridge did not start")};
    // Working leaves the switch and takes the return after it, so that return also answers any
    // value outside the five enumerators.
    case State::working:
      break;
  }
  return {MEVARO_TEXT("Mevaro CLI Bridge is working"), MEVARO_TEXT("Mevaro CLI Bridge is working")};
}

}  // namespace mevaro
