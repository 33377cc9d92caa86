#pragma once

// Reads the members of a chat completion body that the endpoint uses, in one pass over the
// bytes and without building a tree: "stream", "model" and the text of "messages". Every
// other member is checked for well-formed JSON and skipped; nothing of it is kept. Whatever
// the body's shape, the reader needs no memory beyond the body (the prompt is written over
// it), a copy of the model name and a nesting count. Pure: no I/O, no shared state; callable
// on any thread.
//
// Not simdjson's on-demand reader (only its UTF-8 check is used): it indexes every structural
// byte first, four bytes each, so a 16 MiB body of brackets or empty objects costs 64 MiB
// beside it; and it skips members without checking them, which this reader must.
//
// The bodies accepted are exactly the JSON texts of RFC 8259 whose top level is an object,
// with these details: a UTF-8 byte order mark may open the body, a NUL byte after the
// top-level object ends the body (whatever follows it is not looked at), a number whose value
// does not fit in a double (1e400) is refused, and of members that occur more than once in
// one object the last counts. Containers may nest at most maximumDepth levels.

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
