#pragma once

// BundleVerifier decides whether a bundle copied out of an image may replace the installed
// one. It reads the bundle and changes nothing; any thread.

#include <filesystem>

#include "platform/result.h"
#include "update/bridge_update_error.h"
#include "update/bundle/installed_bundle.h"
#include "update/feed/bridge_update_manifest.h"

namespace mevaro {

struct BundleVerifier {
  InstalledBundle installed;

  // Checks the bundle at `application`, the first failure deciding:
  //   installFailed    this build has no signing key;
  //   signatureInvalid the signed file list is missing, its signature does not verify with
  //                    installed.signingKey, it names another identifier than
  //                    installed.bundleIdentifier or another team than
  //                    kCodeSigningTeamIdentifier, a signed link leaves the bundle, or the
  //                    bundle holds an entry more or less than the list or one that differs
  //                    from it (type, mode, content, link text);
  //   wrongBundle      Contents/Info.plist unreadable, or its CFBundleIdentifier is not
  //                    installed.bundleIdentifier;
  //   buildMismatch    its CFBundleVersion is missing, no integer, or not manifest.build;
  //   notNewer         installed.build is not lower than that build.
  // There is no notarization service here: a bundle whose signature holds counts as assessed.
  [[nodiscard]] Result<void, BridgeUpdateError> verify(const std::filesystem::path& application,
                                                       const BridgeUpdateManifest& manifest) const;
};

}  // namespace mevaro
