/*
 * Manages the bridge's XDG autostart desktop entry. isEnabled reads the entry and looks only at
 * its [Desktop Entry] group. registerItem finds the program to start (the one given, else the
 * running executable), builds the entry's text with desktopEntry and execArgument, and writes it
 * in one replacing step. unregisterItem deletes the file. Each failure becomes a LoginItemError
 * that records which operation failed, and errorDescription turns it into a localized sentence.
 */
#include "platform/login_item.h"
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "platform/file_reader.h"
#include "platform/localization.h"
#include "platform/private_directory.h"
#include "platform/text.h"
#include "platform/uuid.h"

namespace mevaro {

namespace {

// An autostart entry is a few lines; only the beginning of a larger file is looked at.
constexpr std::size_t kMaximumEntryBytes = 64 * 1024;

// Reads errno, so it must be called directly after the failing call, before anything else can
// overwrite errno.
std::error_code lastError() { return {errno, std::system_category()}; }

Result<void, std::error_code> writeAtomically(const std::filesystem::path& file,
                                              const std::string& contents) {
  // The parent directories are created before the file is written; the entry itself gets mode
  // 0644.
  if (auto made = createPrivateDirectories(file.parent_path()); !made) {
    return makeUnexpected(made.error().code);
  }
  return replaceFileAtomically(file, contents, 0644);
}

}  // namespace

std::string LoginItemError::errorDescription() const {
  const std::string reason = code.message();
  // The reason is the system's message for the error code, inserted as {1} into whichever of the
  // two sentences matches the operation.
  return operation == Operation::registering
             ? localized(MEVARO_TEXT("Mevaro CLI Bridge could not be set to open at login: {1}"),
                         {reason})
             : localized(MEVARO_TEXT("Mevaro CLI Bridge could not stop opening at login: {1}"),
                         {reason});
}

LoginItem::LoginItem(std::filesystem::path entryFile,
                     std::optional<std::filesystem::path> executable)
    : entryFile_(std::move(entryFile)), executable_(std::move(executable)) {}

bool LoginItem::isEnabled() const {
  std::error_code error;
  // A missing path, a directory or a failed check all count as not enabled; the error is
  // deliberately ignored.
  if (!std::filesystem::is_regular_file(entryFile_, error)) return false;
  const auto entry = readFileAtMost(entryFile_, kMaximumEntryBytes);
  if (!entry) return false;
  bool inMainGroup = false;
  // Empty lines are dropped, so line.front() below always has a character to read.
  for (const std::string_view line : text::splitDroppingEmpty(*entry, '\n')) {
    if (line.front() == '[') {
      // Each group header switches the flag, so "Hidden=true" under, say, a [Desktop Action x]
      // group does not disable the entry.
      inMainGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inMainGroup) continue;
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    // Whitespace around key and value is trimmed, so "Hidden = true" also matches.
    const std::string key = text::trimWhitespace(line.substr(0, equals));
    const std::string value = text::trimWhitespace(line.substr(equals + 1));
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  // An entry with no disabling key counts as enabled, even one that has no [Desktop Entry] group
  // at all.
  return true;
}

Result<void, LoginItemError> LoginItem::registerItem() const {
  std::filesystem::path executable;
  if (executable_) {
    executable = *executable_;
  } else {
    std::error_code error;
    // The link gives the running binary's path at the moment of registration; failing to read it
    // fails registration.
    executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return makeUnexpected(LoginItemError{LoginItemError::Operation::registering, error});
  }
  // Registering again rewrites the whole entry, so Exec follows the current executable.
  auto written = writeAtomically(entryFile_, desktopEntry(executable));
  if (!written) {
    return makeUnexpected(LoginItemError{LoginItemError::Operation::registering, written.error()});
  }
  return {};
}

Result<void, LoginItemError> LoginItem::unregisterItem() const {
  // errno is read only when unlink failed; ENOENT (already gone) is success.
  if (::unlink(entryFile_.c_str()) != 0 && errno != ENOENT) {
    return makeUnexpected(LoginItemError{LoginItemError::Operation::unregistering, lastError()});
  }
  return {};
}

std::string LoginItem::desktopEntry(const std::filesystem::path& executable) {
  std::ostringstream entry;
  entry << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=Mevaro CLI Bridge\n"
        << "Exec=" << execArgument(executable.string()) << "\n"
        << "Icon=net.lumquist.mevaro.bridge\n"
        << "Terminal=false\n"
        << "X-GNOME-Autostart-enabled=true\n"
        // Started after the panel, so the tray that shows the icon is there: KDE and LXQt
        // order by these keys; GNOME, whose tray is an extension, gets a short delay.
        << "X-GNOME-Autostart-Delay=2\n"
        << "X-KDE-autostart-after=panel\n"
        << "X-KDE-autostart-phase=2\n"
        << "X-LXQt-Need-Tray=true\n";
  return entry.str();
}

std::string LoginItem::execArgument(std::string_view argument) {
  // First the quoting rule of the Exec key, then the escapes every string value gets; a
  // reader undoes them in the opposite order.
  std::string quoted = "\"";
  // First pass, the Exec quoting. For example, /x\y becomes "/x\\y" and 50% becomes "50%%".
  for (const char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string escaped;
  // Second pass, the string escapes. Each backslash doubles again, so the single backslash in /x\y
  // ends up as four.
  for (const char c : quoted) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\r':
        escaped += "\\r";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace mevaro
