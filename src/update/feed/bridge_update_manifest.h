#pragma once

// One release in the update feed, and everything decided about it without input or output:
// decoding and validating the feed body, the trust rule for URLs, and the verdict on a
// release for the running build and system.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "update/bridge_update_error.h"
#include "update/feed/system_version.h"
#include "update/https/web_url.h"

namespace mevaro {

struct BridgeUpdateAvailability;
struct BridgeUpdateOffer;

// Also the JSON shape of the feed: the keys are the field names; all but releaseNotesURL are
// required (absent or null means none); other keys are ignored. Compared field by field.
struct BridgeUpdateManifest {
  std::int64_t schemaVersion = 1;    // only 1 is accepted
  std::string version;               // the marketing version shown to the user
  std::int64_t build = 0;            // orders releases; compared with the running build
  std::string minimumSystemVersion;  // dotted decimal, one to three numbers (see system_version.h)
  WebURL url;                        // the release's disk image
  std::string sha256;                // of the image: 64 hexadecimal digits, either case
  std::int64_t size = 0;             // of the image, in bytes
  std::optional<WebURL> releaseNotesURL;

  // A feed body above this size is refused unread.
  static constexpr std::size_t maximumFeedBytes = 65'536;
  // The largest image a manifest may announce (50 MiB).
  static constexpr std::int64_t maximumImageSize = 52'428'800;

  // https://<update host>/bridge/latest.json
  static WebURL feedURL();

  // The feed body: at most maximumFeedBytes, JSON of the shape above, then validate(). Any
  // size or decoding failure is malformedManifest; otherwise validate()'s error.
  [[nodiscard]] static Result<BridgeUpdateManifest, BridgeUpdateError> decode(
      std::string_view body);

  // The JSON of the record without the size limit or validation: what encode() wrote, for
  // restoring a saved manifest (which is then validated). Failures are malformedManifest.
  [[nodiscard]] static Result<BridgeUpdateManifest, BridgeUpdateError> decodeJSON(
      std::string_view json);
  // Compact JSON with sorted keys; releaseNotesURL left out when absent, URLs as written.
  std::string encode() const;

  // The rules in this order, the first that fails decides: schemaVersion 1 (else
  // unsupportedManifest); url trusted, then releaseNotesURL absent or trusted (else
  // untrustedURL); sha256 64 hexadecimal digits; build at least 1; version not empty; size
  // from 1 to maximumImageSize; minimumSystemVersion parses (else malformedManifest).
  [[nodiscard]] Result<void, BridgeUpdateError> validate() const;

  // The trust rule: scheme "https" and host the update host (both compared lower-cased, the
  // host exactly: no subdomain, no longer name), no user name or password, no port other
  // than 443.
  static bool isTrusted(const WebURL& url);

  // See parseSystemVersion().
  static std::optional<SystemVersion> systemVersion(std::string_view text) {
    return parseSystemVersion(text);
  }

  // The verdict for the running build number and system version: upToDate when
  // currentBuild >= build; otherwise requiresNewerSystem when the minimum system version does
  // not parse or is above `system`, else available.
  BridgeUpdateAvailability availability(std::int64_t currentBuild, SystemVersion system) const;
  // What the descriptor reports: nothing when currentBuild >= build; else the version, with
  // the minimum system version text when this system does not meet it.
  std::optional<BridgeUpdateOffer> offer(std::int64_t currentBuild, SystemVersion system) const;

  friend bool operator==(const BridgeUpdateManifest&, const BridgeUpdateManifest&) = default;
};

struct BridgeUpdateAvailability {
  enum class Kind { available, requiresNewerSystem, upToDate };
  Kind kind = Kind::upToDate;
  std::optional<BridgeUpdateManifest> manifest;  // all cases but upToDate

  static BridgeUpdateAvailability available(BridgeUpdateManifest manifest);
  static BridgeUpdateAvailability requiresNewerSystem(BridgeUpdateManifest manifest);
  static BridgeUpdateAvailability upToDate() { return {}; }

  friend bool operator==(const BridgeUpdateAvailability&,
                         const BridgeUpdateAvailability&) = default;
};

struct BridgeUpdateOffer {
  std::string version;
  std::optional<std::string> requiredSystemVersion;  // as the manifest writes it

  friend bool operator==(const BridgeUpdateOffer&, const BridgeUpdateOffer&) = default;
};

// The running build number from the bundle's "CFBundleVersion" text: a base-10 integer with
// an optional sign; 0 when the entry is missing, empty or not an integer.
std::int64_t buildNumber(const std::optional<std::string>& bundleVersion);

}  // namespace mevaro
