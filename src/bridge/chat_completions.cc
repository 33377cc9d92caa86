// The chat completion endpoint of the request handler.
#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>
#include <variant>

#include "bridge/completion_body.h"
#include "bridge/request_handler.h"
#include "platform/localization.h"
#include "platform/text.h"
#include "platform/uuid.h"

namespace mevaro {

namespace {

using nlohmann::json;

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

BridgeHTTPResponse invalidRequest(const std::string& message) {
  return BridgeRequestHandler::error(400, "invalid_request_error", message);
}

// Registers one completion as an active task for as long as it exists, so the task is
// ended exactly once however the run finishes.
class ActiveTaskRegistration {
 public:
  ActiveTaskRegistration(std::shared_ptr<BridgeActiveTasks> tasks, BridgeActiveTask task)
      : tasks_(std::move(tasks)), id_(task.id) {
    if (tasks_) tasks_->begin(std::move(task));
  }
  ~ActiveTaskRegistration() {
    if (tasks_) tasks_->end(id_);
  }
  ActiveTaskRegistration(const ActiveTaskRegistration&) = delete;
  ActiveTaskRegistration& operator=(const ActiveTaskRegistration&) = delete;

 private:
  std::shared_ptr<BridgeActiveTasks> tasks_;
  UUID id_;
};

// The unqualified name of an exception's dynamic type ("system_error", "bad_alloc").
std::string unqualifiedTypeName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : type.name();
  // Template arguments may contain "::" of their own; only the outer name counts.
  const std::size_t templateStart = name.find('<');
  const std::size_t lastScope = name.rfind("::", templateStart);
  if (lastScope != std::string::npos) name.erase(0, lastScope + 2);
  return name;
}

// A run that throws instead of returning its failure would otherwise end the server's
// request thread and the bridge with it; it is answered like any other unknown error.
Result<std::string, BridgeRunError> runCatchingExceptions(BridgeToolRunning& runner,
                                                          AnalysisTool tool,
                                                          const std::optional<std::string>& model,
                                                          const SharedText& prompt,
                                                          std::stop_token stop) {
  try {
    return runner.run(tool, model, prompt, std::move(stop));
  } catch (const std::exception& exception) {
    return makeUnexpected(BridgeRunError(OtherError{unqualifiedTypeName(typeid(exception)), ""}));
  } catch (...) {
    return makeUnexpected(BridgeRunError(OtherError{"unknown", ""}));
  }
}

BridgeHTTPResponse failureResponse(const BridgeRunError& failure) {
  return std::visit(
      Overloaded{
          [](const AnalysisError& error) { return BridgeRequestHandler::response(error); },
          [](const BridgeLocalCommandError& error) {
            return BridgeRequestHandler::error(503, "tool_unavailable", error.errorDescription());
          },
          [](const CancellationError&) {
            return BridgeRequestHandler::error(
                499, "cancelled", localized(MEVARO_TEXT("The request was cancelled.")));
          },
          [](const OtherError& error) {
            return BridgeRequestHandler::error(
                502, "cli_error", localized(MEVARO_TEXT("The tool failed: {1}"), {error.typeName}));
          },
      },
      failure);
}

}  // namespace

std::string BridgeRequestHandler::promptText(std::string_view messages) {
  return readPromptText(messages);
}

BridgeHTTPResponse BridgeRequestHandler::response(const AnalysisError& error) {
  using Kind = AnalysisError::Kind;
  // The error's own sentence; the fallback only for an error that has none.
  const auto described = [&error](std::string_view fallback) {
    std::string description = error.errorDescription();
    return description.empty() ? localized(fallback) : description;
  };
  switch (error.kind) {
    case Kind::executableNotFound:
    case Kind::executableNotRunnable:
    case Kind::localToolUnavailableOnThisPlatform:
      return BridgeRequestHandler::error(503, "tool_unavailable",
                                         described(MEVARO_TEXT("The tool is unavailable.")));
    case Kind::authenticationRequired:
      // A one-line sentence the client can show next to a copyable command, rather than the
      // three-line description meant for a dialog.
      return BridgeRequestHandler::error(
          503, "authentication_required",
          localized(MEVARO_TEXT("{1} is not signed in. Run in Terminal: {2}"),
                    {displayName(error.tool), error.loginCommand}));
    case Kind::processTimedOut:
      return BridgeRequestHandler::error(504, "timeout",
                                         described(MEVARO_TEXT("The tool timed out.")));
    case Kind::transcriptChunkTooLarge:
    case Kind::outputTooLarge:
      return BridgeRequestHandler::error(413, "payload_too_large",
                                         described(MEVARO_TEXT("Too large.")));
    default:
      return BridgeRequestHandler::error(502, "cli_error",
                                         described(MEVARO_TEXT("The tool failed.")));
  }
}

BridgeHTTPResponse BridgeRequestHandler::complete(BridgeHTTPRequest request,
                                                  std::stop_token stop) const {
  // The prompt takes the body's place; the body is not needed afterwards.
  auto body = readCompletionBody(std::move(request.body));
  if (!body) {
    if (body.error() == CompletionBodyError::tooDeep) {
      return invalidRequest(localized(MEVARO_TEXT("The body is nested more than {1} levels deep."),
                                      {std::to_string(CompletionBody::maximumDepth)}));
    }
    return invalidRequest(localized(MEVARO_TEXT("The body is not a JSON object.")));
  }

  if (body->stream) return invalidRequest(localized(MEVARO_TEXT("Streaming is not supported.")));

  std::optional<ModelSelection> selection;
  if (body->model) selection = parseModel(*body->model);
  if (!selection) {
    return invalidRequest(localized(
        MEVARO_TEXT("Unknown model. Use \"claude\", \"codex\", \"local\", or \"claude:<model>\" / "
                    "\"codex:<model>\".")));
  }

  if (!body->messagesUsable) {
    return invalidRequest(localized(MEVARO_TEXT("messages must be a non-empty array.")));
  }

  // The untrimmed text is what the tool receives; trimming only decides emptiness.
  // Only the ends are decoded: a long prompt is neither copied nor repaired to be judged.
  if (text::whitespaceAndNewlinesTrimmedView(body->promptText).empty()) {
    return invalidRequest(localized(MEVARO_TEXT("messages carry no text.")));
  }
  // Moved, not copied, into the text every layer down to the program's input shares.
  const SharedText prompt(std::move(body->promptText));

  const ActiveTaskRegistration registration(
      activeTasks_,
      BridgeActiveTask{UUID::random(), selection->tool, std::chrono::system_clock::now(),
                       BridgeTaskInfo::fromHeaderValue(request.header("X-Mevaro-Task"))});

  Result<std::string, BridgeRunError> markdown =
      runCatchingExceptions(*runner_, selection->tool, selection->model, prompt, std::move(stop));
  if (!markdown) return failureResponse(markdown.error());

  const auto created = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  json message{{"role", "assistant"}, {"content", text::repairUTF8(*markdown)}};
  json choice{{"index", 0}, {"message", std::move(message)}, {"finish_reason", "stop"}};
  return BridgeHTTPResponse::json(200, json{{"id", "chatcmpl-" + UUID::random().lowerString()},
                                            {"object", "chat.completion"},
                                            {"created", created},
                                            {"model", *body->model},
                                            {"choices", json::array({std::move(choice)})}});
}

}  // namespace mevaro
