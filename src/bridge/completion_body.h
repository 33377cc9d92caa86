#pragma once

// The members of a chat completion body that the endpoint uses: "stream", "model" and the
// text of "messages", picked out in one pass over the bytes without building a tree. Every
// other member is checked by the JSON scanner (bridge/json_scanner.h) and skipped; nothing of
// it is kept. Whatever the body's shape, reading it needs no memory beyond the body (the
// prompt is written over it), a copy of the model name and a nesting count. Pure: no I/O, no
// shared state; callable on any thread.
//
// The bodies accepted are the JSON texts the scanner accepts whose top level is an object,
// nesting at most CompletionBody::maximumDepth levels. Of members that occur more than once
// in one object the last counts.

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace mevaro {

struct CompletionBody {
  // The nesting the reader accepts: the body object is level 1, the deepest member the
  // endpoint reads (a content part's "text") sits at level 5. Tool schemas and other
  // members clients add stay far below 128; a body beyond it is an attack, not a request.
  static constexpr int maximumDepth = 128;

  bool stream = false;               // "stream" is the boolean true
  std::optional<std::string> model;  // "model", when it is a string
  // "messages" is a non-empty array whose every element is an object.
  bool messagesUsable = false;
  // The messages' texts joined with an empty line, each message's text being its "content"
  // string or the "\n"-joined "text" strings of those parts of a "content" array of objects
  // whose "type" is "text" or missing; messages without text are skipped, and so are elements
  // that are not objects. Empty when "messages" is missing or not an array.
  std::string promptText;

  friend bool operator==(const CompletionBody&, const CompletionBody&) = default;
};

enum class CompletionBodyError {
  notAnObject,  // not JSON, or JSON whose top level is not an object
  tooDeep,      // containers nest deeper than CompletionBody::maximumDepth
};

// The members of `body`. A body that is not valid UTF-8 (up to its first NUL byte) is
// notAnObject wherever the bad byte sits; otherwise the first fault in reading order decides
// between the two errors.
// The body is read in place: the prompt is written over its bytes and handed back in its
// allocation, so a 16 MiB body costs no second buffer and no copy beyond one pass.
[[nodiscard]] Result<CompletionBody, CompletionBodyError> readCompletionBody(std::string body);

// The prompt text of a "messages" array given as its JSON text, as CompletionBody::promptText
// says; empty when `messages` is not a JSON array, or nests deeper than it could in a body.
std::string readPromptText(std::string_view messages);

}  // namespace mevaro
