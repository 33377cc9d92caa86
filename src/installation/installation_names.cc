/*
 * Judges paths by their text alone, never by the disk: a path counts only when absolute and
 * already in normal form, and then it must equal a fixed name or lie strictly below one of the
 * layout's folders.
 */
#include "installation/installation_names.h"

#include <algorithm>
#include <string>

namespace mevaro {

namespace {

namespace fs = std::filesystem;

bool isPlain(const fs::path& path) {
  // Comparing with the normal form turns away other spellings of a path, such as /a/./b for /a/b.
  if (!path.is_absolute() || path.lexically_normal() != path) return false;
  return std::none_of(path.begin(), path.end(),
                      [](const fs::path& part) { return part == "." || part == ".."; });
}

// `path` lies strictly below `folder`.
bool isBelow(const fs::path& path, const fs::path& folder) {
  const auto relative = path.lexically_relative(folder);
  // For /a/b against /a the relative path is "b"; /a itself gives "."; /c gives "../c"; an empty
  // result means no relation could be formed.
  return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

bool isBridgeName(const std::string& name) {
  return name.starts_with("net.lumquist.mevaro.bridge.") || name.starts_with("mevaro-bridge");
}

}  // namespace

bool isInstallationFile(const UserInstallationLayout& layout, const fs::path& path) {
  if (!isPlain(path)) return false;
  if (path == layout.command ||
      path == layout.applications / "net.lumquist.mevaro.bridge.desktop" ||
      path == layout.userUnits / "mevaro-bridge.service") {
    return true;
  }
  // Below these two folders any depth is accepted, but only for file names that begin with one of
  // the bridge's prefixes.
  return (isBelow(path, layout.icons) || isBelow(path, layout.manPages)) &&
         isBridgeName(path.filename().string());
}

bool isInstallationDirectory(const UserInstallationLayout& layout, const fs::path& path) {
  if (!isPlain(path)) return false;
  // Made when missing, but never with anything of others below them.
  if (path == layout.userUnits.parent_path() || path == layout.library.parent_path()) return true;
  const fs::path folders[] = {layout.library,      layout.command.parent_path(),
                              layout.applications, layout.icons,
                              layout.manPages,     layout.userUnits};
  return std::any_of(std::begin(folders), std::end(folders), [&](const fs::path& folder) {
    return path == folder || isBelow(path, folder);
  });
}

}  // namespace mevaro
