#include "installation/user_installation.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "installation/installation_names.h"
#include "platform/atomic_file.h"
#include "platform/file_reader.h"
#include "platform/localization.h"
#include "platform/login_item.h"
#include "platform/paths.h"
#include "platform/uuid.h"
#include "update/bundle/application_bundle.h"
#include "update/finish/leftover_sweep.h"
#include "update/stage/bundle_copy.h"
#include "update/stage/image_staging.h"
#include "update/verify/bundle_file_list.h"
#include "update/verify/bundle_signature.h"

namespace mevaro {

namespace fs = std::filesystem;

namespace {

// A name beside `name` that no one else uses: ".<name>.<tag><UUID>".
std::string temporaryName(std::string_view name, std::string_view tag) {
  std::string temporary(".");
  temporary.append(name).append(".").append(tag).append(UUID::random().lowerString());
  return temporary;
}

constexpr std::string_view kDesktopEntryName = "net.lumquist.mevaro.bridge.desktop";
constexpr std::string_view kUserUnitName = "mevaro-bridge.service";
// Resources larger than this are not an icon, a desktop entry or a unit file.
constexpr std::size_t kResourceLimit = std::size_t{4} * 1024 * 1024;
// Names the installation and the self-update (staging, the bundle kept for a rollback) give
// their temporary trees beside the bundle.
constexpr std::string_view kTemporaryPrefixes[] = {".Mevaro CLI Bridge.app.", kWorkDirectoryPrefix,
                                                   kKeptBundlePrefix};

std::string failure(const fs::path& path, const std::error_code& error) {
  return localized(MEVARO_TEXT("Could not write {1}: {2}"), {path.string(), error.message()});
}

std::error_code lastError() { return {errno, std::system_category()}; }

void addOnce(std::vector<fs::path>& list, const fs::path& path) {
  for (const auto& present : list) {
    if (present == path) return;
  }
  list.push_back(path);
}

// Writes for the installation and records what it made.
class RecordingWriter {
 public:
  explicit RecordingWriter(InstallationRecord& record) : record_(record) {}

  // Creates each missing folder down to `directory` (0755 less the umask), recording each.
  Result<void, std::string> makeDirectories(const fs::path& directory) {
    fs::path partial;
    for (const auto& component : directory) {
      partial /= component;
      struct stat info {};
      if (::lstat(partial.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) continue;
        // A link to a folder (a home on another disk, say) serves as the folder.
        std::error_code ignored;
        if (S_ISLNK(info.st_mode) && fs::is_directory(partial, ignored)) continue;
        return makeUnexpected(failure(partial, std::error_code(ENOTDIR, std::system_category())));
      }
      if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
        return makeUnexpected(failure(partial, lastError()));
      }
      addOnce(record_.directories, partial);
    }
    return {};
  }

  Result<void, std::string> writeFile(const fs::path& file, std::string_view bytes) {
    if (auto made = makeDirectories(file.parent_path()); !made) return made;
    if (auto written = replaceFileAtomically(file, bytes, 0644); !written) {
      return makeUnexpected(failure(file, written.error()));
    }
    addOnce(record_.files, file);
    return {};
  }

  // `link` becomes a symbolic link to `target` in one step.
  Result<void, std::string> writeLink(const fs::path& link, const fs::path& target) {
    if (auto made = makeDirectories(link.parent_path()); !made) return made;
    const fs::path temporary = link.parent_path() / temporaryName(link.filename().string(), "");
    if (::symlink(target.c_str(), temporary.c_str()) != 0) {
      return makeUnexpected(failure(link, lastError()));
    }
    if (::rename(temporary.c_str(), link.c_str()) != 0) {
      const auto error = lastError();
      ::unlink(temporary.c_str());
      return makeUnexpected(failure(link, error));
    }
    addOnce(record_.files, link);
    return {};
  }

 private:
  InstallationRecord& record_;
};

// A path as one argument of a unit file's ExecStart: in double quotes, with the characters
// the unit format reserves escaped.
std::string unitArgument(const std::string& path) {
  std::string quoted = "\"";
  for (const char c : path) {
    if (c == '"' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    if (c == '$') quoted += '$';
    quoted += c;
  }
  return quoted + '"';
}

std::optional<std::string> readResource(const fs::path& file) {
  auto bytes = readRegularFileAtMost(file, kResourceLimit + 1);
  if (!bytes || bytes->size() > kResourceLimit) return std::nullopt;
  return std::move(*bytes);
}

// The record, when it is a regular file of the user who runs this (a record someone else
// could have written is no guide to what may be removed), else an empty one.
InstallationRecord readRecord(const fs::path& file) {
  struct stat status {};
  if (::lstat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_uid != ::geteuid()) {
    return {};
  }
  auto text = readRegularFileAtMost(file, kResourceLimit + 1);
  if (!text) return {};
  return decodeInstallationRecord(*text).value_or(InstallationRecord{});
}

bool isTemporaryTree(const std::string& name) {
  for (const auto prefix : kTemporaryPrefixes) {
    if (name.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

// Copies the bundle beside the installed one and swaps the two in one step, so the installed
// bundle is either the old or the new one, never a partial tree.
Result<void, std::string> placeBundle(const fs::path& source, const UserInstallationLayout& layout,
                                      RecordingWriter& writer) {
  std::error_code error;
  if (fs::equivalent(source, layout.bundle(), error)) return {};  // reinstalled from itself
  if (auto made = writer.makeDirectories(layout.library); !made) return made;
  const fs::path temporary = layout.library / temporaryName(kApplicationBundleName, "new-");
  if (auto copied = copyBundleTree(source, temporary); !copied) {
    removeTree(temporary);
    return makeUnexpected(copied.error());
  }
  const bool replacing = ::access(layout.bundle().c_str(), F_OK) == 0;
  const unsigned flags = replacing ? RENAME_EXCHANGE : RENAME_NOREPLACE;
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, layout.bundle().c_str(), flags) != 0) {
    const auto reason = lastError();
    removeTree(temporary);
    return makeUnexpected(failure(layout.bundle(), reason));
  }
  if (replacing) removeTree(temporary);  // now the earlier version
  return {};
}

// The desktop entry, the user unit and the icons from the installed bundle's resources.
Result<void, std::string> placeResources(const UserInstallationLayout& layout,
                                         RecordingWriter& writer) {
  const fs::path resources = layout.bundle() / "Contents" / "Resources";
  if (auto entry = readResource(resources / kDesktopEntryName)) {
    const std::string text =
        replaceKeyValue(*entry, "Exec", LoginItem::execArgument(layout.executable().string()));
    if (auto written = writer.writeFile(layout.applications / kDesktopEntryName, text); !written) {
      return written;
    }
  }
  if (auto unit = readResource(resources / kUserUnitName)) {
    const std::string text =
        replaceKeyValue(*unit, "ExecStart", unitArgument(layout.executable().string()));
    if (auto written = writer.writeFile(layout.userUnits / kUserUnitName, text); !written) {
      return written;
    }
  }
  // Icons and the man page, copied as they are. Links are not followed, so nothing outside
  // the bundle is read.
  const std::pair<const char*, const fs::path*> trees[] = {{"icons", &layout.icons},
                                                           {"man", &layout.manPages}};
  for (const auto& [name, destination] : trees) {
    const fs::path tree = resources / name;
    std::error_code error;
    for (fs::recursive_directory_iterator it(tree, error), end; !error && it != end;
         it.increment(error)) {
      if (!it->is_regular_file(error) || it->is_symlink(error)) continue;
      const auto bytes = readResource(it->path());
      if (!bytes) continue;
      const fs::path target = *destination / it->path().lexically_relative(tree);
      if (auto written = writer.writeFile(target, *bytes); !written) return written;
    }
  }
  return {};
}

// Whether the file at `path` is a link whose text is `target`.
bool isLinkTo(const fs::path& path, const fs::path& target) {
  std::error_code error;
  return fs::is_symlink(path, error) && fs::read_symlink(path, error) == target && !error;
}

}  // namespace

UserInstallationLayout UserInstallationLayout::standard() {
  const fs::path home = paths::homeDirectory();
  const fs::path data = paths::dataDirectory();
  const fs::path config = paths::configDirectory();
  UserInstallationLayout layout;
  layout.library = home / ".local" / "lib" / "mevaro-bridge";
  layout.command = home / ".local" / "bin" / "mevaro-bridge";
  layout.applications = data / "applications";
  layout.icons = data / "icons";
  layout.manPages = data / "man";
  layout.userUnits = data / "systemd" / "user";
  layout.enabledUnitLink =
      config / "systemd" / "user" / "default.target.wants" / std::string(kUserUnitName);
  layout.loginEntry = paths::autostartFile();
  layout.settings = paths::bridgeDefaultsFile();
  return layout;
}

fs::path UserInstallationLayout::bundle() const {
  return library / std::string(kApplicationBundleName);
}

fs::path UserInstallationLayout::executable() const { return bundleExecutablePath(bundle()); }

fs::path UserInstallationLayout::record() const { return library / "installation.json"; }

std::string encodeInstallationRecord(const InstallationRecord& record) {
  nlohmann::json directories = nlohmann::json::array();
  for (const auto& directory : record.directories) directories.push_back(directory.string());
  nlohmann::json files = nlohmann::json::array();
  for (const auto& file : record.files) files.push_back(file.string());
  return nlohmann::json{{"directories", directories}, {"files", files}, {"format", 1}}.dump(2) +
         "\n";
}

std::optional<InstallationRecord> decodeInstallationRecord(std::string_view text) {
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object() || json.value("format", nlohmann::json()) != 1) {
    return std::nullopt;
  }
  InstallationRecord record;
  const auto read = [&json](const char* name, std::vector<fs::path>& into) {
    const auto found = json.find(name);
    if (found == json.end() || !found->is_array()) return false;
    for (const auto& item : *found) {
      if (!item.is_string()) return false;
      fs::path path(item.get<std::string>());
      if (!path.is_absolute()) return false;
      into.push_back(std::move(path));
    }
    return true;
  };
  if (!read("directories", record.directories) || !read("files", record.files)) {
    return std::nullopt;
  }
  return record;
}

std::string replaceKeyValue(std::string_view entry, std::string_view key, std::string_view value) {
  std::string result;
  const std::string prefix = std::string(key) + "=";
  while (!entry.empty()) {
    const auto end = entry.find('\n');
    const std::string_view line = entry.substr(0, end);
    if (line.compare(0, prefix.size(), prefix) == 0) {
      result += prefix;
      result += value;
    } else {
      result += line;
    }
    if (end == std::string_view::npos) break;
    result += '\n';
    entry.remove_prefix(end + 1);
  }
  return result;
}

Result<UserInstallationReport, std::string> installForUser(
    const fs::path& source, const UserInstallationLayout& layout,
    const std::optional<std::string>& publicKey, bool allowUnsigned) {
  UserInstallationReport report;
  struct stat signedList {};
  if (!publicKey && !allowUnsigned &&
      ::lstat((layout.bundle() / std::string(kFileListSignaturePath)).c_str(), &signedList) == 0) {
    return makeUnexpected(localized(
        MEVARO_TEXT("the installed bridge in {1} is signed, and this build cannot check "
                    "signatures, so it would replace a signed installation with an unchecked "
                    "one. To do that all the same, run --install --allow-unsigned."),
        {layout.library.string()}));
  }
  if (publicKey) {
    auto checked = checkBundleSignature(source, *publicKey, kBridgeBundleIdentifier,
                                        kCodeSigningTeamIdentifier);
    if (!checked) {
      return makeUnexpected(localized(
          MEVARO_TEXT("The bundle is not signed by the Mevaro developer: {1}"), {checked.error()}));
    }
    report.verified = true;
  }
  const auto application = describeApplication(bundleExecutablePath(source));
  report.version = application.shortVersion + " (" + application.buildText + ")";

  struct stat info {};
  if (::lstat(layout.command.c_str(), &info) == 0 && !S_ISLNK(info.st_mode)) {
    return makeUnexpected(localized(
        MEVARO_TEXT("{1} exists and is not a link to the bridge; move it away, then install "
                    "again."),
        {layout.command.string()}));
  }

  // Over an earlier installation, what it made stays on record.
  InstallationRecord record = readRecord(layout.record());
  RecordingWriter writer(record);
  const auto finish = [&]() -> Result<void, std::string> {
    if (auto placed = placeBundle(source, layout, writer); !placed) return placed;
    if (auto linked = writer.writeLink(layout.command, layout.executable()); !linked) {
      return linked;
    }
    return placeResources(layout, writer);
  };
  auto done = finish();
  // Written even after a failure, so an uninstallation finds what was made so far.
  std::error_code ignored;
  if (fs::is_directory(layout.library, ignored)) {
    if (auto written =
            replaceFileAtomically(layout.record(), encodeInstallationRecord(record), 0644);
        !written && done) {
      done = makeUnexpected(failure(layout.record(), written.error()));
    }
  }
  if (!done) return makeUnexpected(done.error());

  // Launch at login, when it was on, starts the installed copy from now on.
  const LoginItem login(layout.loginEntry, layout.executable());
  if (login.isEnabled() && login.registerItem()) report.loginEntryMoved = true;
  return report;
}

UserUninstallationReport uninstallForUser(const UserInstallationLayout& layout,
                                          bool removeSettings) {
  UserUninstallationReport report;
  std::error_code ignored;
  report.wasInstalled =
      fs::exists(layout.record(), ignored) || fs::exists(layout.bundle(), ignored);
  const InstallationRecord record = readRecord(layout.record());
  const fs::path executable = layout.executable();

  // The login entry and the enabled unit go only when they start the installed copy.
  if (auto entry = readResource(layout.loginEntry)) {
    const std::string exec = "Exec=" + LoginItem::execArgument(executable.string()) + "\n";
    if (entry->find(exec) != std::string::npos) ::unlink(layout.loginEntry.c_str());
  }
  if (isLinkTo(layout.enabledUnitLink, layout.userUnits / kUserUnitName)) {
    ::unlink(layout.enabledUnitLink.c_str());
  }
  for (const auto& file : record.files) {
    if (!isInstallationFile(layout, file)) continue;
    if (file == layout.command && !isLinkTo(file, executable)) continue;
    ::unlink(file.c_str());
  }
  if (isLinkTo(layout.command, executable)) ::unlink(layout.command.c_str());
  removeTree(layout.bundle());
  ::unlink(layout.record().c_str());
  // Trees an interrupted installation or update left beside the bundle.
  for (fs::directory_iterator it(layout.library, ignored), end; !ignored && it != end;
       it.increment(ignored)) {
    if (isTemporaryTree(it->path().filename().string())) removeTree(it->path());
  }
  // Deepest first, and only when empty.
  std::for_each(record.directories.rbegin(), record.directories.rend(),
                [&](const fs::path& directory) {
                  if (isInstallationDirectory(layout, directory)) ::rmdir(directory.c_str());
                });
  report.settingsRemoved = removeSettings && ::unlink(layout.settings.c_str()) == 0;
  return report;
}

}  // namespace mevaro
