/*
 * Builds BridgeUpdateError values through named factories and turns any update failure into the
 * text a user sees. Each factory sets only the payload its kind uses and leaves the others at
 * their defaults, so the defaulted equality compares kinds and the payloads that matter.
 * errorDescription switches over the kind and fills localized templates with the update host and
 * the payload. failureDescription sends a BridgeUpdateFailure to whichever of its two alternatives
 * it holds.
 */
#include "update/bridge_update_error.h"

#include <utility>

#include "platform/localization.h"
#include "update/https/update_host.h"

namespace mevaro {

namespace {

// Shared by the five factories whose kind carries text; code stays 0, so two such errors of one
// kind are equal exactly when their detail texts are.
BridgeUpdateError withDetail(BridgeUpdateError::Kind kind, std::string detail) {
  BridgeUpdateError error;
  error.kind = kind;
  error.detail = std::move(detail);
  return error;
}

}  // namespace

// Leaves detail empty; httpStatus(404) describes itself as "<host> answered with HTTP 404."
BridgeUpdateError BridgeUpdateError::httpStatus(std::int64_t code) {
  BridgeUpdateError error;
  error.kind = Kind::httpStatus;
  error.code = code;
  return error;
}

BridgeUpdateError BridgeUpdateError::network(std::string description) {
  return withDetail(Kind::network, std::move(description));
}

BridgeUpdateError BridgeUpdateError::mountFailed(std::string details) {
  return withDetail(Kind::mountFailed, std::move(details));
}

BridgeUpdateError BridgeUpdateError::signatureInvalid(std::string details) {
  return withDetail(Kind::signatureInvalid, std::move(details));
}

BridgeUpdateError BridgeUpdateError::installFailed(std::string details) {
  return withDetail(Kind::installFailed, std::move(details));
}

BridgeUpdateError BridgeUpdateError::feedExpired(std::string expiry) {
  return withDetail(Kind::feedExpired, std::move(expiry));
}

// No payload is set here, so a kind given to it that normally carries one keeps code 0 and an
// empty detail; for network that makes the description an empty string.
BridgeUpdateError BridgeUpdateError::simple(Kind kind) {
  BridgeUpdateError error;
  error.kind = kind;
  return error;
}

std::string BridgeUpdateError::errorDescription() const {
  // The host is read once per call, including for cases whose sentence does not use it.
  const std::string_view host = updateHost();
  switch (kind) {
    case Kind::httpStatus:
      // The placeholders are numbered from 1 and filled in the order of the argument list: {1} is
      // the host, {2} the status code.
      return localized(MEVARO_TEXT("{1} answered with HTTP {2}."), {host, std::to_string(code)});
    case Kind::network:
      // The transport's own text goes out as it is, without a lookup in the interface language.
      return detail;
    case Kind::mountFailed:
      return localized(MEVARO_TEXT("The disk image could not be opened: {1}"), {detail});
    case Kind::signatureInvalid:
      return localized(MEVARO_TEXT("The downloaded app is not signed by the Mevaro developer: {1}"),
                       {detail});
    case Kind::installFailed:
      return localized(MEVARO_TEXT("The update could not be installed: {1}"), {detail});
    // Both manifest kinds share one sentence, so the user sees the same text; only kind keeps them
    // apart.
    case Kind::malformedManifest:
    case Kind::unsupportedManifest:
      return localized(MEVARO_TEXT("The update information on {1} could not be read."), {host});
    case Kind::untrustedURL:
      return localized(MEVARO_TEXT("The update points somewhere other than {1}."), {host});
    case Kind::sizeMismatch:
    case Kind::checksumMismatch:
      return localized(MEVARO_TEXT("The downloaded file does not match the published one."));
    case Kind::applicationMissing:
      return localized(MEVARO_TEXT("The disk image does not contain Mevaro CLI Bridge."));
    case Kind::wrongBundle:
    case Kind::buildMismatch:
      return localized(
          MEVARO_TEXT("The downloaded app is not the published version of Mevaro CLI Bridge."));
    case Kind::notNotarized:
      return localized(MEVARO_TEXT("The downloaded app did not pass the system's security check."));
    case Kind::notNewer:
      return localized(MEVARO_TEXT("The downloaded app is not newer than the one running."));
    case Kind::feedNotSigned:
      return localized(
          MEVARO_TEXT("The update information on {1} is not signed by the Mevaro developer."),
          {host});
    case Kind::feedRolledBack:
      return localized(
          MEVARO_TEXT("The update feed is out of date: {1} sent older update information than "
                      "this bridge has seen before. Newer versions may be held back from this "
                      "computer."),
          {host});
    // {2} is the detail string exactly as passed to feedExpired; it is inserted without being
    // reformatted.
    case Kind::feedExpired:
      return localized(
          MEVARO_TEXT("The update feed is out of date: the update information on {1} expired "
                      "on {2}. Newer versions may be held back from this computer; if its clock "
                      "is wrong, set it right."),
          {host, detail});
  }
  // Every enumerator returns inside the switch, so this is reached only for a kind value outside
  // the enumeration, and gives an empty string.
  return {};
}

std::string BridgeSystemError::description() const {
  // With ENOENT and path "/tmp/x" the text reads "No such file or directory (/tmp/x)"; an empty
  // path adds nothing.
  std::string text = code.message();
  if (!path.empty()) text += " (" + path + ")";
  return text;
}

std::string failureDescription(const BridgeUpdateFailure& failure) {
  // get_if gives null when the variant holds the other alternative, and with only two alternatives
  // the fallthrough below holds a BridgeSystemError.
  if (const auto* error = std::get_if<BridgeUpdateError>(&failure)) {
    return error->errorDescription();
  }
  return std::get<BridgeSystemError>(failure).description();
}

}  // namespace mevaro
