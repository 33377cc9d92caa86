#pragma once

// Every failure of the self-update: checking the feed, downloading, staging, verifying and
// installing. Each case has a complete, user-facing sentence (errorDescription), built in
// the interface language when it is asked for; `network` passes the transport's own text
// through untranslated.

#include <cstdint>
#include <string>
#include <system_error>
#include <variant>

namespace mevaro {

struct BridgeUpdateError {
  enum class Kind {
    httpStatus,        // code: the HTTP status code
    network,           // detail: the transport's description
    mountFailed,       // detail
    signatureInvalid,  // detail
    installFailed,     // detail
    malformedManifest,
    unsupportedManifest,
    untrustedURL,
    sizeMismatch,
    checksumMismatch,
    applicationMissing,
    wrongBundle,
    buildMismatch,
    notNotarized,
    notNewer,
    feedNotSigned,   // the feed's own signature is missing or does not hold
    feedRolledBack,  // the feed is older than one this bridge has already seen
    feedExpired,     // detail: when the feed expired, as ISO 8601 text
  };

  Kind kind = Kind::malformedManifest;
  std::int64_t code = 0;  // httpStatus only
  std::string detail;     // network, mountFailed, signatureInvalid, installFailed, feedExpired only

  static BridgeUpdateError httpStatus(std::int64_t code);
  static BridgeUpdateError network(std::string description);
  static BridgeUpdateError mountFailed(std::string details);
  static BridgeUpdateError signatureInvalid(std::string details);
  static BridgeUpdateError installFailed(std::string details);
  static BridgeUpdateError feedExpired(std::string expiry);
  static BridgeUpdateError simple(Kind kind);  // the cases without payload

  // The user message, looked up for the current interface language.
  std::string errorDescription() const;

  // feedRolledBack and feedExpired: the feed may be held back from this computer, which the
  // user is told as such rather than as a failed check.
  bool isFeedOutOfDate() const { return kind == Kind::feedRolledBack || kind == Kind::feedExpired; }

  // The same case with equal payloads (payload fields a case does not use stay default).
  friend bool operator==(const BridgeUpdateError&, const BridgeUpdateError&) = default;
};

// A failure of the file system or of starting a program, passed on unchanged where the
// self-update does not turn it into one of its own errors.
struct BridgeSystemError {
  std::error_code code;
  std::string path;  // the file or program concerned; may be empty

  // The system's own text, untranslated, followed by the path in parentheses when known.
  std::string description() const;

  friend bool operator==(const BridgeSystemError&, const BridgeSystemError&) = default;
};

// What an operation that touches files or programs can fail with.
using BridgeUpdateFailure = std::variant<BridgeUpdateError, BridgeSystemError>;

// The text a user sees for either kind of failure.
std::string failureDescription(const BridgeUpdateFailure& failure);

}  // namespace mevaro
