#pragma once

// The one error type of the analysis machinery. Every case carries a complete, user-facing
// sentence (errorDescription), built in the interface language when it is asked for. The
// sentences never contain a prompt or a tool's raw output.

#include <cstdint>
#include <optional>
#include <string>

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

  static AnalysisError executableNotFound(std::string path);
  static AnalysisError executableNotRunnable(std::string path);
  static AnalysisError processLaunchFailed(AnalysisTool tool, std::string message);
  static AnalysisError processFailed(AnalysisTool tool, std::int32_t exitCode, std::string message);
  static AnalysisError authenticationRequired(AnalysisTool tool, std::string loginCommand);
  static AnalysisError processTimedOut(AnalysisTool tool);
  static AnalysisError invalidStructuredOutput(std::string detail);
  static AnalysisError cloudConsentRequired(AnalysisTool tool);
  static AnalysisError apiKeyMissing(AnalysisTool tool);
  static AnalysisError apiKeyRejected(AnalysisTool tool);
  static AnalysisError endpointMissing(AnalysisTool tool);
  static AnalysisError httpRequestFailed(AnalysisTool tool, std::int64_t statusCode,
                                         std::string message);
  static AnalysisError networkFailure(AnalysisTool tool, std::string message);
  static AnalysisError rateLimited(AnalysisTool tool, std::string service,
                                   std::optional<std::string> detail);
  static AnalysisError responseRefused(AnalysisTool tool);
  static AnalysisError onDeviceModelUnavailable(std::string reason);
  static AnalysisError onDeviceModelLanguageUnsupported(std::string language);
  static AnalysisError bridgeToolUnavailable(std::string service);
  static AnalysisError simple(Kind kind);  // the cases without payload

  // The user message, looked up for the current interface language.
  std::string errorDescription() const;

  // Structural: the same case with equal payloads (unused payload fields stay default).
  friend bool operator==(const AnalysisError&, const AnalysisError&) = default;
};

}  // namespace mevaro
