#pragma once

// The list of every entry of an application bundle that its signature covers, and reading
// that list back from a bundle on disk.
//
// Every directory, regular file and symbolic link below the bundle's top directory is one
// entry, named by its path relative to the bundle with "/" between components. The list
// itself and its signature (Contents/CodeSignature/FileList.json and FileList.sig) are the
// only entries it leaves out. The list is encoded as compact JSON with sorted keys and the
// entries sorted by path, so one bundle always gives the same bytes:
//   {"files":[{"mode":493,"path":"Contents","type":"directory"},
//             {"mode":420,"path":"Contents/Info.plist","sha256":"…","type":"file"},
//             {"mode":511,"path":"Contents/Resources/current","target":"v1","type":"link"}],
//    "format":1,"identifier":"net.lumquist.mevaro.bridge","team":"Q4ZT7RW2NX"}

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace mevaro {

inline constexpr std::string_view kSignatureDirectory = "Contents/CodeSignature";
inline constexpr std::string_view kFileListPath = "Contents/CodeSignature/FileList.json";
inline constexpr std::string_view kFileListSignaturePath = "Contents/CodeSignature/FileList.sig";

struct BundleEntry {
  enum class Type { directory, file, link };
  std::string path;  // relative to the bundle: "Contents/MacOS/mevaro-bridge"
  Type type = Type::file;
  std::uint32_t mode = 0;  // permission, set-ID and sticky bits (st_mode & 07777)
  std::string sha256;      // files: 64 lower-case hexadecimal digits; empty otherwise
  std::string target;      // links: the link's text, never followed; empty otherwise
  friend bool operator==(const BundleEntry&, const BundleEntry&) = default;
};

struct BundleFileList {
  std::string identifier;            // the bundle identifier the signer vouches for
  std::string team;                  // the signer's code-signing team identifier
  std::vector<BundleEntry> entries;  // sorted by path, each path once
  friend bool operator==(const BundleFileList&, const BundleFileList&) = default;
};

std::string encodeBundleFileList(const BundleFileList& list);

// Nothing unless the bytes are exactly such a list: format 1, every path relative and plain
// (no empty, "." or ".." component), each once, the fields its type needs and no others.
std::optional<BundleFileList> decodeBundleFileList(std::string_view bytes);

// True unless a link at `entryPath` with the text `target` certainly stays inside the bundle:
// an empty or absolute target leaves it, and so does one whose ".." components climb above
// the bundle's top directory or follow any other component (which might be a link itself).
bool linkLeavesBundle(std::string_view entryPath, std::string_view target);

// The entries of the bundle on disk, sorted by path. Links are read, never followed. Fails
// with a user-facing sentence when the bundle is not a directory, holds a device file, FIFO
// or socket, goes beyond a limit of bundle_tally.h, or cannot be read. Without `digests` the
// files are not read and their entries carry no digest: a quick look at what the bundle holds.
[[nodiscard]] Result<std::vector<BundleEntry>, std::string> scanBundle(
    const std::filesystem::path& bundle, bool digests = true);

}  // namespace mevaro
