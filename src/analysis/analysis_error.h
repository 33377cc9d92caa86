#pragma once

// The one error type of the analysis machinery. Every case carries a complete, user-facing
// sentence (errorDescription), built in the interface language when it is asked for. The
// sentences never contain a prompt or a tool's raw output.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "analysis/analysis_tool.h"

namespace mevaro {

struct AnalysisError {
  enum class Kind {
    executableNotFound,                // path
    executableNotRunnable,             // path
    processLaunchFailed,               // tool, message
    processFailed,                     // tool, exitCode, message
    authenticationRequired,            // tool, loginCommand
    processTimedOut,                   // tool
    invalidStructuredOutput,           // detail
    cloudConsentRequired,              // tool
    apiKeyMissing,                     // tool
    apiKeyRejected,                    // tool
    endpointMissing,                   // tool
    httpRequestFailed,                 // tool, statusCode, message
    networkFailure,                    // tool, message
    rateLimited,                       // tool, service, optionalDetail
    responseRefused,                   // tool
    onDeviceModelUnavailable,          // reason (in `detail`)
    onDeviceModelLanguageUnsupported,  // language (in `detail`)
    bridgeToolUnavailable,             // service
    transcriptChunkTooLarge,
    emptyOutput,
    outputTooLarge,
    reservedMarkerInOutput,
    localToolUnavailableOnThisPlatform,
    bridgeNotRunning,
  };

  Kind kind = Kind::emptyOutput;
  AnalysisTool tool = AnalysisTool::unrecognized;
  std::string path;
  std::string message;
  std::int64_t code = 0;  // exitCode (32-bit) or statusCode
  std::string loginCommand;
  std::string detail;   // invalidStructuredOutput detail, on-device reason or language
  std::string service;  // rateLimited, bridgeToolUnavailable
  std::optional<std::string> optionalDetail;  // rateLimited

  // One factory per case: the members the case uses are named, every other member keeps
  // its default, so equal cases compare equal. g++ 12 warns about the members left out after
  // the last one named, which is the point of naming them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
  static AnalysisError executableNotFound(std::string path) {
    return {.kind = Kind::executableNotFound, .path = std::move(path)};
  }
  static AnalysisError executableNotRunnable(std::string path) {
    return {.kind = Kind::executableNotRunnable, .path = std::move(path)};
  }
  static AnalysisError processLaunchFailed(AnalysisTool tool, std::string message) {
    return {.kind = Kind::processLaunchFailed, .tool = tool, .message = std::move(message)};
  }
  static AnalysisError processFailed(AnalysisTool tool, std::int32_t exitCode,
                                     std::string message) {
    return {
        .kind = Kind::processFailed, .tool = tool, .message = std::move(message), .code = exitCode};
  }
  static AnalysisError authenticationRequired(AnalysisTool tool, std::string loginCommand) {
    return {.kind = Kind::authenticationRequired,
            .tool = tool,
            .loginCommand = std::move(loginCommand)};
  }
  static AnalysisError processTimedOut(AnalysisTool tool) {
    return {.kind = Kind::processTimedOut, .tool = tool};
  }
  static AnalysisError invalidStructuredOutput(std::string detail) {
    return {.kind = Kind::invalidStructuredOutput, .detail = std::move(detail)};
  }
  static AnalysisError cloudConsentRequired(AnalysisTool tool) {
    return {.kind = Kind::cloudConsentRequired, .tool = tool};
  }
  static AnalysisError apiKeyMissing(AnalysisTool tool) {
    return {.kind = Kind::apiKeyMissing, .tool = tool};
  }
  static AnalysisError apiKeyRejected(AnalysisTool tool) {
    return {.kind = Kind::apiKeyRejected, .tool = tool};
  }
  static AnalysisError endpointMissing(AnalysisTool tool) {
    return {.kind = Kind::endpointMissing, .tool = tool};
  }
  static AnalysisError httpRequestFailed(AnalysisTool tool, std::int64_t statusCode,
                                         std::string message) {
    return {.kind = Kind::httpRequestFailed,
            .tool = tool,
            .message = std::move(message),
            .code = statusCode};
  }
  static AnalysisError networkFailure(AnalysisTool tool, std::string message) {
    return {.kind = Kind::networkFailure, .tool = tool, .message = std::move(message)};
  }
  static AnalysisError rateLimited(AnalysisTool tool, std::string service,
                                   std::optional<std::string> detail) {
    return {.kind = Kind::rateLimited,
            .tool = tool,
            .service = std::move(service),
            .optionalDetail = std::move(detail)};
  }
  static AnalysisError responseRefused(AnalysisTool tool) {
    return {.kind = Kind::responseRefused, .tool = tool};
  }
  static AnalysisError onDeviceModelUnavailable(std::string reason) {
    return {.kind = Kind::onDeviceModelUnavailable, .detail = std::move(reason)};
  }
  static AnalysisError onDeviceModelLanguageUnsupported(std::string language) {
    return {.kind = Kind::onDeviceModelLanguageUnsupported, .detail = std::move(language)};
  }
  static AnalysisError bridgeToolUnavailable(std::string service) {
    return {.kind = Kind::bridgeToolUnavailable, .service = std::move(service)};
  }
  // The cases without payload.
  static AnalysisError simple(Kind kind) { return {.kind = kind}; }
#pragma GCC diagnostic pop

  // The user message, looked up for the current interface language.
  std::string errorDescription() const;

  // Structural: the same case with equal payloads (unused payload fields stay default).
  friend bool operator==(const AnalysisError&, const AnalysisError&) = default;
};

}  // namespace mevaro
