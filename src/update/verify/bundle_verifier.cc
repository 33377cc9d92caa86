/*
 * Decides whether a copied bundle may replace the installed one. It checks in a fixed order: a
 * signing key exists, the signature holds, the Info.plist identifier matches, the build equals the
 * manifest's, and the build is newer than the installed one.
 */
#include "update/verify/bundle_verifier.h"

#include "platform/decimal.h"
#include "platform/localization.h"
#include "update/bundle/application_bundle.h"
#include "update/verify/bundle_signature.h"

namespace mevaro {

Result<void, BridgeUpdateError> BundleVerifier::verify(const std::filesystem::path& application,
                                                       const BridgeUpdateManifest& manifest) const {
  using Kind = BridgeUpdateError::Kind;
  // Without a key nothing of the bundle is read.
  if (!installed.signingKey) {
    return makeUnexpected(BridgeUpdateError::installFailed(
        localized(MEVARO_TEXT("This build has no key to check the signature of updates."))));
  }
  // The signature comes first: nothing of the bundle is read before it is known to be the
  // developer's, and the Info.plist read below is one of the signed files.
  auto signature = checkBundleSignature(application, *installed.signingKey,
                                        installed.bundleIdentifier, kCodeSigningTeamIdentifier);
  // The checker's sentence travels inside signatureInvalid as the detail shown to the user.
  if (!signature) return makeUnexpected(BridgeUpdateError::signatureInvalid(signature.error()));

  const auto info = readInfoPlist(application);
  if (!info) return makeUnexpected(BridgeUpdateError::simple(Kind::wrongBundle));
  const auto identifier = info->find("CFBundleIdentifier");
  if (identifier == info->end() || identifier->second.string() == nullptr ||
      *identifier->second.string() != installed.bundleIdentifier) {
    return makeUnexpected(BridgeUpdateError::simple(Kind::wrongBundle));
  }
  const auto version = info->find("CFBundleVersion");
  // A missing or non-string CFBundleVersion yields no build, just like one that does not parse as
  // an integer.
  const auto build = (version == info->end() || version->second.string() == nullptr)
                         ? std::nullopt
                         : parseSignedDecimal(*version->second.string());
  if (!build || *build != manifest.build) {
    return makeUnexpected(BridgeUpdateError::simple(Kind::buildMismatch));
  }
  // An equal build is refused too: installed 42 and bundle 42 give notNewer.
  if (installed.build >= *build) return makeUnexpected(BridgeUpdateError::simple(Kind::notNewer));
  return {};
}

}  // namespace mevaro
