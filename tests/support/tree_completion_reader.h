/*
 * Reads a chat-completion body by parsing the text into an nlohmann JSON tree and looking fields
 * up in it. `readCompletionBodyAsTree` takes `stream` and `model`, decides whether `messages` is
 * usable and builds the prompt through `promptText`, which joins what `messageText` draws from
 * each message. Failures never throw, because the parser runs without exceptions.
 */
#pragma once

// The completion body read the way the bridge first read it: parsed whole into a JSON tree,
// then looked up. The in-place reader (bridge/completion_body.h) is held against it: for
// every body within the nesting limit both must give the same result.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/completion_body.h"

namespace mevaro::testing {

namespace tree_reader_detail {

using nlohmann::json;

// Gives nothing when the message is not an object, has no content, or has content that is neither
// a string nor an array, or an array with any non-object part. Parts whose type is not "text" are
// skipped, while parts with no type count. If no part has string text, the result is nothing. For
// example, [{"type":"text","text":"a"},{"text":"b"}] gives "a\nb".
inline std::optional<std::string> messageText(const json& message) {
  if (!message.is_object()) return std::nullopt;
  const auto content = message.find("content");
  if (content == message.end()) return std::nullopt;
  if (content->is_string()) return content->get<std::string>();
  if (!content->is_array()) return std::nullopt;
  for (const json& part : *content) {
    if (!part.is_object()) return std::nullopt;
  }
  std::optional<std::string> joined;
  for (const json& part : *content) {
    const auto type = part.find("type");
    if (type != part.end() &&
        !(type->is_string() && type->get_ref<const std::string&>() == "text")) {
      continue;
    }
    const auto partText = part.find("text");
    if (partText == part.end() || !partText->is_string()) continue;
    // The newline goes only between parts, never before the first.
    if (joined) joined->push_back('\n');
    joined = joined.value_or("") + partText->get<std::string>();
  }
  return joined;
}

// Messages with no text are skipped without adding a separator, so "hi", nothing, "yo" gives
// "hi\n\nyo". A non-array gives "".
inline std::string promptText(const json& messages) {
  std::string prompt;
  if (!messages.is_array()) return prompt;
  bool first = true;
  for (const json& message : messages) {
    const std::optional<std::string> text = messageText(message);
    if (!text) continue;
    if (!first) prompt.append("\n\n");
    prompt.append(*text);
    first = false;
  }
  return prompt;
}

}  // namespace tree_reader_detail

inline Result<CompletionBody, CompletionBodyError> readCompletionBodyAsTree(std::string_view text) {
  using nlohmann::json;
  // With a null callback and exceptions off, bad JSON gives a discarded value instead of throwing.
  const json body = json::parse(text, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    return makeUnexpected(CompletionBodyError::notAnObject);
  }
  CompletionBody read;
  const auto stream = body.find("stream");
  // Only a JSON true counts; the string "true" or a missing key leaves stream false.
  read.stream = stream != body.end() && stream->is_boolean() && stream->get<bool>();
  const auto model = body.find("model");
  if (model != body.end() && model->is_string()) read.model = model->get<std::string>();
  const auto messages = body.find("messages");
  if (messages != body.end()) {
    // Usable needs a non-empty array of objects only. The prompt is still built when this is
    // false. When the key is absent, both fields keep their defaults.
    read.messagesUsable = messages->is_array() && !messages->empty() &&
                          std::all_of(messages->begin(), messages->end(),
                                      [](const json& message) { return message.is_object(); });
    read.promptText = tree_reader_detail::promptText(*messages);
  }
  return read;
}

}  // namespace mevaro::testing
