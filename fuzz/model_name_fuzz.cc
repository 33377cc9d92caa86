// Feeds arbitrary bytes to the model-name grammar and checks what every accepted name
// guarantees to the tool runner: a bridged tool, and a model that is one clean argument.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/request_handler.h"
#include "platform/text.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

// NOLINTNEXTLINE(readability-identifier-naming): the name libFuzzer calls.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using mevaro::BridgeRequestHandler;
  namespace text = mevaro::text;

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto selection = BridgeRequestHandler::parseModel(input);
  if (!selection) return 0;

  const auto& bridged = BridgeRequestHandler::bridgedTools();
  check(std::find(bridged.begin(), bridged.end(), selection->tool) != bridged.end());
  if (!selection->model) return 0;

  const std::string& model = *selection->model;
  check(selection->tool != mevaro::AnalysisTool::localCommand);
  check(!model.empty());
  check(model.front() != '-');
  check(text::repairUTF8(model) == model);
  for (char32_t c : text::toScalars(model)) {
    check(!text::isWhitespaceOrNewline(c) && !text::isControl(c));
  }

  // The canonical spelling of a selection parses back to the same selection. A model that
  // begins with ":" (from 'agy:\t:') has none: the colons would merge into one separator.
  if (model.front() == ':') return 0;
  const std::string canonical = std::string(mevaro::rawValue(selection->tool)) + ":" + model;
  check(BridgeRequestHandler::parseModel(canonical) == selection);
  return 0;
}
