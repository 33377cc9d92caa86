#pragma once

// Releases made the way a real one is made: the mevaro-bundle command builds and signs a
// bundle and packs it into a squashfs image. Tests then change a bundle after signing and
// pack it again to make the images a hostile host could serve.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/process_files.h"
#include "update/bundle/application_bundle.h"
#include "update/download/image_file.h"
#include "update/download/sha256_hasher.h"
#include "update/stage/image_staging.h"
#include "update/tool_process.h"
#include "update/verify/ed25519.h"

namespace mevaro::testing {

inline std::filesystem::path testSigningKeyFile() {
  return std::filesystem::path(MEVARO_TEST_FIXTURES_DIR) / "update-signing-test-key.pem";
}

inline std::string testSigningKey() { return readFile(testSigningKeyFile()); }

inline std::string testPublicKey() { return *ed25519::publicKeyOf(testSigningKey()); }

struct Release {
  std::filesystem::path bundle;  // the signed bundle mevaro-bundle left beside the image
  std::filesystem::path image;
  BridgeUpdateManifest manifest;
};

// The executable of a test release: a script that appends its build to `marker`.
inline std::filesystem::path writeReleaseExecutable(const std::filesystem::path& directory,
                                                    std::int64_t build,
                                                    const std::filesystem::path& marker) {
  const auto path = directory / ("executable-" + std::to_string(build));
  std::ofstream(path) << "#!/bin/sh\necho " << build << " >> '" << marker.string() << "'\n";
  std::filesystem::permissions(path, std::filesystem::perms(0755));
  return path;
}

// Runs mevaro-bundle for `build` into `output` (which must not exist), with the executable,
// the key and any further arguments; its result as it came.
inline ProcessResult runReleaseTool(const std::filesystem::path& output, std::int64_t build,
                                    const std::filesystem::path& executable,
                                    const std::filesystem::path& key = testSigningKeyFile(),
                                    const std::vector<std::string>& more = {}) {
  const auto tool = std::filesystem::path(MEVARO_BINARY_DIR) / "bin" / "mevaro-bundle";
  std::vector<std::string> arguments{
      "--executable", executable.string(),   "--version", "1." + std::to_string(build),
      "--build",      std::to_string(build), "--key",     key.string(),
      "--output",     output.string()};
  arguments.insert(arguments.end(), more.begin(), more.end());
  auto result = runTool(tool, arguments, std::chrono::seconds(60));
  if (!result) {
    ADD_FAILURE() << "mevaro-bundle not started: " << result.error().description();
    return {-1, "", ""};
  }
  return *result;
}

// Runs mevaro-bundle into `output` (which must not exist) and expects a release.
inline Release makeRelease(const std::filesystem::path& output, std::int64_t build,
                           const std::filesystem::path& executable,
                           const std::filesystem::path& key = testSigningKeyFile(),
                           const std::vector<std::string>& more = {}) {
  const auto result = runReleaseTool(output, build, executable, key, more);
  if (result.status != 0) {
    ADD_FAILURE() << "mevaro-bundle failed: " << result.error;
    return {};
  }
  auto manifest = BridgeUpdateManifest::decode(result.output);
  EXPECT_TRUE(manifest.has_value()) << result.output;
  return {output / std::string(kApplicationBundleName),
          output / ("MevaroCLIBridge-" + std::to_string(build) + ".squashfs"),
          manifest.value_or(BridgeUpdateManifest{})};
}

// Packs `bundle` again into the release's image, with mksquashfs pseudo-file definitions
// (paths relative to the image's top), and points the manifest at the new image.
inline void repack(Release& release, const std::vector<std::string>& pseudoDefinitions = {}) {
  std::vector<std::string> arguments{release.bundle.string(), release.image.string(), "-noappend",
                                     "-keep-as-directory",    "-no-xattrs",           "-quiet",
                                     "-no-progress"};
  for (const auto& definition : pseudoDefinitions) {
    arguments.push_back("-p");
    arguments.push_back(definition);
  }
  const auto result = runTool("/usr/bin/mksquashfs", arguments, std::chrono::seconds(60));
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->status, 0) << result->error;
  release.manifest.size = static_cast<std::int64_t>(std::filesystem::file_size(release.image));
  release.manifest.sha256 = *sha256OfFile(release.image);
}

// A download that copies an image already at hand and judges it as a download does.
inline ImageDownload copyDownload(const std::filesystem::path& image) {
  return [image](const BridgeUpdateManifest& manifest, const std::filesystem::path& directory)
             -> Result<std::filesystem::path, BridgeUpdateFailure> {
    auto destination = imageLocation(manifest, directory);
    if (!destination) return makeUnexpected(destination.error());
    std::error_code error;
    std::filesystem::copy_file(image, *destination, error);
    if (error) return makeUnexpected(BridgeSystemError{error, destination->string()});
    const auto size = std::filesystem::file_size(*destination, error);
    auto digest = sha256OfFile(*destination);
    if (!digest) return makeUnexpected(BridgeSystemError{digest.error(), destination->string()});
    if (auto checked = checkImage(error ? -1 : static_cast<std::int64_t>(size), *digest, manifest);
        !checked) {
      return makeUnexpected(checked.error());
    }
    return *destination;
  };
}

// True when some mount of this process's namespace lies at or below `directory`.
inline bool hasMountBelow(const std::filesystem::path& directory) {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mounts, line)) {
    if (line.find(" " + directory.string()) != std::string::npos) return true;
  }
  return false;
}

}  // namespace mevaro::testing
