#include "bridge/request_handler.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "platform/localization.h"
#include "platform/text.h"

namespace mevaro {

namespace {

using nlohmann::json;

bool isModelsPath(std::string_view path) { return path == "/v1/models" || path == "/models"; }

bool isCompletionsPath(std::string_view path) {
  return path == "/v1/chat/completions" || path == "/chat/completions";
}

BridgeHTTPResponse invalidToken() {
  return BridgeRequestHandler::error(401, "authentication_error",
                                     localized(MEVARO_TEXT("Missing or invalid bridge token.")));
}

}  // namespace

const std::vector<AnalysisTool>& BridgeRequestHandler::bridgedTools() {
  static const std::vector<AnalysisTool> tools{AnalysisTool::claude, AnalysisTool::codex,
                                               AnalysisTool::antigravity,
                                               AnalysisTool::localCommand};
  return tools;
}

BridgeRequestHandler::BridgeRequestHandler(std::string token,
                                           std::shared_ptr<BridgeToolRunning> runner,
                                           std::shared_ptr<BridgeActiveTasks> activeTasks)
    : token_(std::move(token)), runner_(std::move(runner)), activeTasks_(std::move(activeTasks)) {}

BridgeHTTPResponse BridgeRequestHandler::handle(BridgeHTTPRequest request,
                                                std::stop_token stop) const {
  // The token is judged before the path, so probing for paths without it learns nothing.
  if (!hasValidToken(request)) return invalidToken();
  if (isModelsPath(request.path)) {
    if (request.method == "GET") return listModels();
  } else if (isCompletionsPath(request.path)) {
    if (request.method == "POST") return complete(std::move(request), std::move(stop));
  } else {
    return error(404, "not_found_error", localized(MEVARO_TEXT("Unknown path.")));
  }
  return error(405, "invalid_request_error", localized(MEVARO_TEXT("Method not allowed.")));
}

std::optional<BridgeHTTPResponse> BridgeRequestHandler::earlyAnswer(
    const BridgeHTTPRequest& request, Arrival arrival, bool paused) const {
  switch (arrival) {
    case Arrival::headerSection:
      if (!hasValidToken(request)) return invalidToken();
      return std::nullopt;
    case Arrival::whole:
      if (!paused || !hasValidToken(request)) return std::nullopt;
      return error(503, "bridge_updating",
                   localized(MEVARO_TEXT(
                       "Mevaro CLI Bridge is installing an update. Try again in a minute.")));
  }
  return std::nullopt;
}

BridgeHTTPResponse BridgeRequestHandler::malformedRequest(BridgeHTTPParseError error) {
  const bool tooLarge =
      error == BridgeHTTPParseError::headersTooLarge || error == BridgeHTTPParseError::bodyTooLarge;
  return BridgeRequestHandler::error(tooLarge ? 413 : 400, "invalid_request_error",
                                     localized(MEVARO_TEXT("Malformed request.")));
}

bool BridgeRequestHandler::hasValidToken(const BridgeHTTPRequest& request) const {
  const std::optional<std::string> presented = request.bearerToken();
  return presented && tokensMatch(*presented, token_);
}

bool BridgeRequestHandler::tokensMatch(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Every byte is visited whatever the earlier ones gave, so the time taken tells an attacker
  // nothing about how long a prefix of the token they guessed right. The reads go through
  // volatile so the compiler cannot stop at the first difference. (OpenSSL's CRYPTO_memcmp does
  // the same, but OpenSSL is loaded only by a bridge that updates itself.)
  const volatile char* left = a.data();
  const volatile char* right = b.data();
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference = static_cast<unsigned char>(difference | (left[i] ^ right[i]));
  }
  return difference == 0;
}

BridgeHTTPResponse BridgeRequestHandler::error(int status, std::string_view type,
                                               std::string_view message) {
  // Messages may carry a path or a tool's line; repairing them keeps the envelope
  // serialisable, so a client never gets an empty error body.
  return BridgeHTTPResponse::json(
      status,
      json{{"error", json{{"type", std::string(type)}, {"message", text::repairUTF8(message)}}}});
}

std::optional<BridgeRequestHandler::ModelSelection> BridgeRequestHandler::parseModel(
    std::string_view text) {
  // Repaired first, so a selected model is always valid UTF-8 when it reaches an argument
  // vector or a JSON body.
  const std::string trimmed = text::trimWhitespaceAndNewlines(text::repairUTF8(text));
  const std::vector<std::string_view> pieces = text::splitDroppingEmpty(trimmed, ':', 2);
  if (pieces.empty()) return std::nullopt;

  const std::optional<AnalysisTool> tool = analysisToolFromRawValue(pieces[0]);
  const auto& bridged = bridgedTools();
  if (!tool || std::find(bridged.begin(), bridged.end(), *tool) == bridged.end()) {
    return std::nullopt;
  }

  std::string model = pieces.size() > 1 ? text::trimWhitespace(pieces[1]) : std::string();
  // A leading "-" would be read as an option by the tool; white space or a control
  // character would not survive as one argument or would smuggle in a second line.
  if (!model.empty() && model.front() == '-') return std::nullopt;
  for (char32_t c : text::toScalars(model)) {
    if (text::isWhitespaceOrNewline(c) || text::isControl(c)) return std::nullopt;
  }
  if (*tool == AnalysisTool::localCommand && !model.empty()) return std::nullopt;

  ModelSelection selection{*tool, std::nullopt};
  if (!model.empty()) selection.model = std::move(model);
  return selection;
}

BridgeHTTPResponse BridgeRequestHandler::listModels() const {
  json data = json::array();
  for (const BridgeToolStatus& status : runner_->toolStatuses()) {
    if (!status.isUsable()) continue;
    // The version is a tool's own output; repaired so one odd byte cannot empty the list.
    data.push_back(json{{"id", std::string(rawValue(status.tool))},
                        {"object", "model"},
                        {"owned_by", "mevaro-bridge"},
                        {"version", text::repairUTF8(status.version.value_or(""))}});
  }
  return BridgeHTTPResponse::json(200, json{{"object", "list"}, {"data", std::move(data)}});
}

}  // namespace mevaro
