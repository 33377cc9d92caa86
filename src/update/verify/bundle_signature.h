#pragma once

// The code signature of an application bundle: the bundle's file list (bundle_file_list.h),
// signed with the developer's Ed25519 key and stored beside it in the bundle.
//
// Failures are user-facing sentences (the details shown after "The downloaded app is not
// signed by the Mevaro developer: "), except the release side's, which are for the person
// building a release.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "update/verify/bundle_file_list.h"

namespace mevaro {

// Writes `list` and its signature with the PEM private key into the bundle, replacing any
// earlier ones.
[[nodiscard]] Result<void, std::string> writeSignedFileList(const std::filesystem::path& bundle,
                                                            const BundleFileList& list,
                                                            std::string_view privateKeyPEM);

// The release side: scans the bundle and signs what it holds for `identifier` and `team`.
// Refuses a bundle with a mode bit beyond BundleTally::allowedModeBits on a file or folder
// (set-ID, sticky, group or other write), a link that leaves the bundle, or beyond a limit of
// bundle_tally.h, since no installation would accept it.
[[nodiscard]] Result<void, std::string> signBundle(const std::filesystem::path& bundle,
                                                   std::string_view privateKeyPEM,
                                                   std::string_view identifier,
                                                   std::string_view team);

// The checking side: the signature verifies with the raw public key; the list names
// `identifier` and `team`; no signed link leaves the bundle; and the bundle holds exactly the
// listed entries, each of the listed type, mode, content or link text. The list and its
// signature are read without following links.
[[nodiscard]] Result<void, std::string> checkBundleSignature(const std::filesystem::path& bundle,
                                                             std::string_view publicKey,
                                                             std::string_view identifier,
                                                             std::string_view team);

}  // namespace mevaro
