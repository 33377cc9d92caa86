// Feeds arbitrary bytes to the in-place completion body reader and holds every result against
// the full JSON tree it replaced: the same verdict, model, messages and prompt, except where
// the nesting limit refuses a body the tree would have taken.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/completion_body.h"
#include "support/tree_completion_reader.h"

// NOLINTNEXTLINE(readability-identifier-naming): the name libFuzzer calls.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto read = mevaro::readCompletionBody(std::string(body));
  if (!read && read.error() == mevaro::CompletionBodyError::tooDeep) return 0;
  if (read != mevaro::testing::readCompletionBodyAsTree(body)) std::abort();
  return 0;
}
