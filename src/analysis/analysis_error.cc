/*
 * Builds the user-facing sentence for each AnalysisError case. errorDescription switches on kind,
 * takes the members that case fills (path, message, code, loginCommand, detail, service or
 * optionalDetail) and passes them to one localized catalog entry as numbered placeholders. The
 * anonymous helper swaps an empty diagnostic for a placeholder sentence, but only in the two cases
 * whose sentence ends with the tool's output.
 */
#include "analysis/analysis_error.h"

#include <utility>

#include "platform/localization.h"

namespace mevaro {

namespace {

// An empty diagnostic would leave the sentence ending in ": "; white space alone is still
// what the tool said and stays.
std::string messageOrPlaceholder(const std::string& message) {
  // Only processFailed and httpRequestFailed go through this helper. The other cases that carry a
  // message, processLaunchFailed and networkFailure, pass it unchanged even when it is empty.
  if (!message.empty()) return message;
  return localized(MEVARO_TEXT("No diagnostic output."));
}

}  // namespace

// Each message is one catalog entry with its values as placeholders, so a translation can
// place them where its grammar needs them.
std::string AnalysisError::errorDescription() const {
  // Looked up once before the switch, even for cases such as executableNotFound or
  // transcriptChunkTooLarge that never use it. The cases built from path, detail or service alone
  // do not read tool.
  const std::string_view toolName = displayName(tool);
  switch (kind) {
    case Kind::executableNotFound:
      return localized(MEVARO_TEXT("The AI tool executable was not found at {1}."), {path});
    case Kind::executableNotRunnable:
      return localized(MEVARO_TEXT("The selected AI tool is not executable: {1}."), {path});
    case Kind::processLaunchFailed:
      return localized(MEVARO_TEXT("{1} could not be started: {2}"), {toolName, message});
    case Kind::processFailed:
      // code holds the 32-bit exit status widened to 64 bits and is printed with std::to_string.
      // For example, exit code 127 with an empty message reads "failed with exit code 127:"
      // followed by the placeholder sentence.
      return localized(MEVARO_TEXT("{1} failed with exit code {2}: {3}"),
                       {toolName, std::to_string(code), messageOrPlaceholder(message)});
    case Kind::authenticationRequired:
      // The login command sits on a line of its own, between the two newlines of the catalog
      // entry.
      return localized(
          MEVARO_TEXT("{1} sign-in has expired or is invalid. Open Terminal and run:\n{2}\n"
                      "Complete sign-in, then retry AI analysis. Your recording and "
                      "transcript are saved."),
          {toolName, loginCommand});
    case Kind::processTimedOut:
      return localized(MEVARO_TEXT("{1} analysis timed out."), {toolName});
    case Kind::invalidStructuredOutput:
      return localized(MEVARO_TEXT("The structured AI analysis could not be decoded: {1}"),
                       {detail});
    case Kind::cloudConsentRequired:
      return localized(
          MEVARO_TEXT("{1} sends the transcript to an external service. Confirm that in "
                      "Settings \u2192 AI before analysis can run. Nothing was sent."),
          {toolName});
    case Kind::apiKeyMissing:
      return localized(MEVARO_TEXT("No API key is saved for {1}. Enter one in Settings \u2192 "
                                   "AI. Nothing was sent."),
                       {toolName});
    case Kind::apiKeyRejected:
      return localized(
          MEVARO_TEXT("{1} rejected the API key. Check the key in Settings \u2192 AI and that it "
                      "has access to the selected model."),
          {toolName});
    case Kind::endpointMissing:
      return localized(MEVARO_TEXT("{1} has no valid base URL. Enter one in Settings \u2192 AI."),
                       {toolName});
    case Kind::httpRequestFailed:
      // Same shape as processFailed, with code holding the HTTP status: 429 prints as "HTTP 429".
      return localized(MEVARO_TEXT("{1} responded with HTTP {2}: {3}"),
                       {toolName, std::to_string(code), messageOrPlaceholder(message)});
    case Kind::networkFailure:
      return localized(MEVARO_TEXT("{1} could not be reached: {2}"), {toolName, message});
    // The braces give serviceName its own scope inside the switch. For the bridge tool, the
    // service is wrapped in the localized "via" phrase, so a service S reads as S via the bridge.
    // For every other tool the service name is used as given.
    case Kind::rateLimited: {
      const std::string serviceName =
          tool == AnalysisTool::mevaroBridge
              ? localized(MEVARO_TEXT("{1} via Mevaro CLI Bridge"), {service})
              : service;
      // An engaged optional is enough to take this branch, so an empty detail string still picks
      // the first sentence and leaves {2} blank.
      if (optionalDetail) {
        return localized(
            MEVARO_TEXT("{1} reports a usage limit: {2} The recording, transcript and note "
                        "are saved; retry the AI analysis later."),
            {serviceName, *optionalDetail});
      }
      return localized(
          MEVARO_TEXT("{1} is over its usage limit right now. The recording, transcript and "
                      "note are saved; retry the AI analysis later."),
          {serviceName});
    }
    case Kind::responseRefused:
      return localized(MEVARO_TEXT("{1} declined to analyze this recording."), {toolName});
    case Kind::onDeviceModelUnavailable:
      return localized(MEVARO_TEXT("Apple Intelligence is not available: {1}"), {detail});
    case Kind::onDeviceModelLanguageUnsupported:
      return localized(
          MEVARO_TEXT("Apple Intelligence does not support {1} as the output language. Choose "
                      "another output language or another AI tool."),
          {detail});
    case Kind::bridgeToolUnavailable:
      // This case names the service, not the tool, and does not read tool.
      return localized(
          MEVARO_TEXT("Mevaro CLI Bridge cannot run {1} on this computer: it is not installed there "
                      "or not ready. In Settings \u2192 AI, choose a model for a tool the bridge "
                      "lists under Usable tools, then retry AI analysis."),
          {service});
    case Kind::transcriptChunkTooLarge:
      return localized(
          MEVARO_TEXT("A transcript segment or partial analysis is too large to process safely."));
    case Kind::emptyOutput:
      return localized(MEVARO_TEXT("The AI tool returned an empty analysis."));
    case Kind::outputTooLarge:
      return localized(MEVARO_TEXT("The AI tool returned an analysis that is too large."));
    case Kind::reservedMarkerInOutput:
      return localized(MEVARO_TEXT("The AI analysis contains a reserved Mevaro marker."));
    case Kind::localToolUnavailableOnThisPlatform:
      return localized(
          MEVARO_TEXT("AI analysis uses a locally installed command-line tool that this device "
                      "cannot run. Transfer the recording to your computer to analyze it there."));
    case Kind::bridgeNotRunning:
      return localized(MEVARO_TEXT(
          "The Mevaro CLI Bridge is not running on this computer. Start it, then retry AI analysis."));
  }
  // Reached only when kind holds a value outside the named enumerators, since every named case
  // returns. The caller then gets an empty string.
  return {};
}

}  // namespace mevaro
