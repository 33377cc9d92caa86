/*
 * Turns a feed body into a BridgeUpdateManifest and judges releases. decode() caps the size and
 * then validates, while decodeJSON() only reads the members through the typed helpers below.
 * validate() applies the release rules. isTrusted() is the URL rule that validate() and the feed
 * checker share. availability() and offer() first compare a manifest's build with the running one,
 * and they consult the system version only when the release is newer.
 */
#include "update/feed/bridge_update_manifest.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/decimal.h"
#include "platform/hex.h"
#include "platform/text.h"
#include "update/https/update_host.h"

namespace mevaro {

namespace {

using nlohmann::json;

BridgeUpdateError malformed() {
  return BridgeUpdateError::simple(BridgeUpdateError::Kind::malformedManifest);
}

// The member as a 64-bit integer when it is a JSON integer that fits.
std::optional<std::int64_t> integerMember(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  // nlohmann parses a non-negative integer as unsigned, so the value is bounded before narrowing:
  // 9223372036854775808 is refused rather than wrapping to a negative. Floats such as 3.0 and
  // numeric strings also come back as missing.
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
  }
  if (found->is_number_integer()) return found->get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::string> textMember(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The length must be exactly 64, the digest's 32 bytes in hexadecimal, so 63 or 65 digits fail
// before any character is looked at.
bool isHexDigest(std::string_view s) {
  return s.size() == 64 &&
         std::all_of(s.begin(), s.end(), [](char c) { return hexDigitValue(c) >= 0; });
}

// The system does not meet the minimum, or the minimum cannot be read.
bool needsNewerSystem(std::string_view minimum, SystemVersion system) {
  // A minimum that cannot be parsed counts as unmet, so a release whose minimum reads "thirteen"
  // is held back as requiresNewerSystem rather than offered as available.
  const auto required = parseSystemVersion(minimum);
  return !required || system < *required;
}

}  // namespace

WebURL BridgeUpdateManifest::feedURL() {
  auto url = WebURL::parse("https://" + std::string(updateHost()) + "/bridge/latest.json");
  return std::move(url).value();  // the host is checked when the build is configured
}

Result<BridgeUpdateManifest, BridgeUpdateError> BridgeUpdateManifest::decode(
    std::string_view body) {
  // The same bound the feed receiver applies while reading, so a body from any other source is
  // capped too; exactly maximumFeedBytes passes.
  if (body.size() > maximumFeedBytes) return makeUnexpected(malformed());
  auto manifest = decodeJSON(body);
  if (!manifest) return manifest;
  if (auto valid = manifest->validate(); !valid) return makeUnexpected(valid.error());
  return manifest;
}

Result<BridgeUpdateManifest, BridgeUpdateError> BridgeUpdateManifest::decodeJSON(
    std::string_view text) {
  // No callback and exceptions off, so invalid JSON yields a discarded value instead of throwing;
  // the next line maps it, and any array or scalar, to malformedManifest.
  const json object = json::parse(text, nullptr, false);
  if (object.is_discarded() || !object.is_object()) return makeUnexpected(malformed());

  const auto schemaVersion = integerMember(object, "schemaVersion");
  const auto version = textMember(object, "version");
  const auto build = integerMember(object, "build");
  const auto minimumSystemVersion = textMember(object, "minimumSystemVersion");
  const auto urlText = textMember(object, "url");
  const auto sha256 = textMember(object, "sha256");
  const auto size = integerMember(object, "size");
  if (!schemaVersion || !version || !build || !minimumSystemVersion || !urlText || !sha256 ||
      !size) {
    return makeUnexpected(malformed());
  }
  // Only the URL's syntax is checked here; its host is left to validate(), so decodeJSON() alone
  // accepts an untrusted URL.
  auto url = WebURL::parse(*urlText);
  if (!url) return makeUnexpected(malformed());

  std::optional<WebURL> releaseNotesURL;
  // Any other type, or text that is not a URL, fails the whole manifest instead of just dropping
  // the notes.
  if (const auto notes = object.find("releaseNotesURL");
      notes != object.end() && !notes->is_null()) {
    if (!notes->is_string()) return makeUnexpected(malformed());
    releaseNotesURL = WebURL::parse(notes->get<std::string>());
    if (!releaseNotesURL) return makeUnexpected(malformed());
  }
  return BridgeUpdateManifest{*schemaVersion,  *version, *build, *minimumSystemVersion,
                              std::move(*url), *sha256,  *size,  std::move(releaseNotesURL)};
}

std::string BridgeUpdateManifest::encode() const {
  json object = {
      {"schemaVersion", schemaVersion},
      {"version", version},
      {"build", build},
      {"minimumSystemVersion", minimumSystemVersion},
      {"url", url.text},
      {"sha256", sha256},
      {"size", size},
  };
  if (releaseNotesURL) object["releaseNotesURL"] = releaseNotesURL->text;
  // Texts that are not UTF-8 cannot come from decoding; replace rather than throw.
  return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<void, BridgeUpdateError> BridgeUpdateManifest::validate() const {
  using Kind = BridgeUpdateError::Kind;
  // This check comes first, so a manifest with schemaVersion 2 reports unsupportedManifest even
  // when its other fields also break the rules.
  if (schemaVersion != 1)
    return makeUnexpected(BridgeUpdateError::simple(Kind::unsupportedManifest));
  if (!isTrusted(url)) return makeUnexpected(BridgeUpdateError::simple(Kind::untrustedURL));
  if (releaseNotesURL && !isTrusted(*releaseNotesURL)) {
    return makeUnexpected(BridgeUpdateError::simple(Kind::untrustedURL));
  }
  // The checks run left to right and stop at the first failure; for example a size of 52,428,801
  // fails while 52,428,800 passes.
  if (!isHexDigest(sha256) || build < 1 || version.empty() || size < 1 || size > maximumImageSize ||
      !parseSystemVersion(minimumSystemVersion)) {
    return makeUnexpected(malformed());
  }
  return {};
}

bool BridgeUpdateManifest::isTrusted(const WebURL& url) {
  return url.scheme && text::asciiLower(*url.scheme) == "https" && url.host &&
         text::asciiLower(*url.host) == updateHost() && !url.user && !url.password &&
         (!url.port || *url.port == 443);
}

BridgeUpdateAvailability BridgeUpdateManifest::availability(std::int64_t currentBuild,
                                                            SystemVersion system) const {
  // An equal build counts as up to date: running 42 against build 42 gives upToDate, while running
  // 42 against 43 goes on to the system check.
  if (currentBuild >= build) return BridgeUpdateAvailability::upToDate();
  if (needsNewerSystem(minimumSystemVersion, system)) {
    return BridgeUpdateAvailability::requiresNewerSystem(*this);
  }
  return BridgeUpdateAvailability::available(*this);
}

std::optional<BridgeUpdateOffer> BridgeUpdateManifest::offer(std::int64_t currentBuild,
                                                             SystemVersion system) const {
  // Unlike availability(), this still offers a release the system cannot run, marked with its
  // minimum text.
  if (currentBuild >= build) return std::nullopt;
  BridgeUpdateOffer offer{version, std::nullopt};
  if (needsNewerSystem(minimumSystemVersion, system)) {
    offer.requiredSystemVersion = minimumSystemVersion;
  }
  return offer;
}

BridgeUpdateAvailability BridgeUpdateAvailability::available(BridgeUpdateManifest manifest) {
  return {Kind::available, std::move(manifest)};
}

BridgeUpdateAvailability BridgeUpdateAvailability::requiresNewerSystem(
    BridgeUpdateManifest manifest) {
  return {Kind::requiresNewerSystem, std::move(manifest)};
}

// A bundle without a usable build number reads as 0, and validate() requires build at least 1, so
// every valid manifest then counts as newer.
std::int64_t buildNumber(const std::optional<std::string>& bundleVersion) {
  if (!bundleVersion) return 0;
  return parseSignedDecimal(*bundleVersion).value_or(0);
}

}  // namespace mevaro
