#pragma once

// Turns one parsed request into one response: checks the bearer token, routes the two
// endpoints (with and without "/v1"), lists models, runs chat completions, and formats every
// failure as an OpenAI-style error object. Immutable after construction; handle() may run for
// many requests at once, each on its own thread.

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/analysis_error.h"
#include "analysis/analysis_tool.h"
#include "bridge/active_tasks.h"
#include "bridge/http_request.h"
#include "bridge/http_request_parser.h"
#include "bridge/http_response.h"
#include "bridge/tool_running.h"

namespace mevaro {

class BridgeRequestHandler {
 public:
  struct ModelSelection {
    AnalysisTool tool = AnalysisTool::unrecognized;
    std::optional<std::string> model;  // never empty when present
    friend bool operator==(const ModelSelection&, const ModelSelection&) = default;
  };

  // How much of a request the server has when it asks for an early answer.
  enum class Arrival {
    headerSection,  // the header section; the body is still to come
    whole,          // the whole request
  };

  // The tools the bridge can run, in survey order: claude, codex, agy, local.
  static const std::vector<AnalysisTool>& bridgedTools();

  // `activeTasks` may be null: completions then run without being registered.
  BridgeRequestHandler(std::string token, std::shared_ptr<BridgeToolRunning> runner,
                       std::shared_ptr<BridgeActiveTasks> activeTasks);

  // Never fails. Blocks the calling thread while a tool runs; `stop` is the request's
  // cancellation (client gone, server stopping). Takes the request, so a completion can read
  // its body in place.
  BridgeHTTPResponse handle(BridgeHTTPRequest request, std::stop_token stop) const;

  // The answer the server gives by itself, before handle(), to a request whose header section
  // is in; nothing when the request goes on. While the body is still to come, a missing or
  // wrong token is answered 401 at once, so no one without the token uploads a body of up to
  // 16 MiB. Once the request is whole and the bridge is `paused` (an update is being
  // installed), a request with a valid token is answered 503 "bridge_updating"; one without
  // goes on to handle(), which answers 401. Any thread; quick, never blocks.
  std::optional<BridgeHTTPResponse> earlyAnswer(const BridgeHTTPRequest& request, Arrival arrival,
                                                bool paused) const;
  // The answer to a request the parser refused: 413 for a header section or body over its cap,
  // 400 otherwise; "invalid_request_error", "Malformed request.".
  static BridgeHTTPResponse malformedRequest(BridgeHTTPParseError error);

  // Constant-time equality of the UTF-8 bytes of two strings of equal length.
  static bool tokensMatch(std::string_view a, std::string_view b);
  // {"error":{"message":message,"type":type}} with the given status.
  static BridgeHTTPResponse error(int status, std::string_view type, std::string_view message);
  // The model-name grammar: "claude", "codex:gpt-5", "local", ...
  static std::optional<ModelSelection> parseModel(std::string_view text);

  // The prompt text of a chat's "messages" array: each message's text in order, joined with
  // an empty line. A message's text is its "content" string, or the "\n"-joined "text"
  // strings of the parts of a "content" array whose "type" is "text" or missing; messages
  // without text are skipped. Roles play no part. `messages` is the array's JSON text;
  // anything but an array gives "".
  static std::string promptText(std::string_view messages);
  // The error envelope for a failed analysis: 503 "tool_unavailable" or
  // "authentication_required", 504 "timeout", 413 "payload_too_large", else 502 "cli_error".
  static BridgeHTTPResponse response(const AnalysisError& error);

 private:
  // Implemented with the chat completion (chat_completions.cc).
  BridgeHTTPResponse complete(BridgeHTTPRequest request, std::stop_token stop) const;
  BridgeHTTPResponse listModels() const;
  bool hasValidToken(const BridgeHTTPRequest& request) const;

  std::string token_;
  std::shared_ptr<BridgeToolRunning> runner_;
  std::shared_ptr<BridgeActiveTasks> activeTasks_;
};

}  // namespace mevaro
