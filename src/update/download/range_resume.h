#pragma once

// How an image download that asked for the rest of a cut-short image goes on, decided from
// the response's status and Content-Range alone: pure logic, no input or output.

#include <cstdint>
#include <optional>
#include <string>

namespace mevaro {

enum class RangeAnswer {
  resume,     // 206 with exactly the bytes asked for: they follow the bytes already kept
  whole,      // 200: the whole image follows (the server ignored the range, or If-Range found
              // the image changed); the kept bytes are dropped and it is written from the start
  startOver,  // 206 with any other range, or 416: nothing of this response is used, and the
              // image is asked for again from its start
  other,      // any other status: the response rule of the checker decides
};

// The answer to "Range: bytes=<offset>-" for an image of `size` bytes (0 < offset < size). A
// 206 must say "bytes <offset>-<size - 1>/<size>" (or "/*" for the total), in any letter case
// for the unit, with nothing else around it.
RangeAnswer judgeRangeAnswer(std::int64_t offset, std::int64_t size, std::int64_t status,
                             const std::optional<std::string>& contentRange);

}  // namespace mevaro
