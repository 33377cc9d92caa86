#pragma once

// Opening the bridge at login: an XDG autostart desktop entry. The entry is the login item;
// it counts as enabled while it exists and is not hidden.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/result.h"

namespace mevaro {

struct LoginItemError {
  enum class Operation { registering, unregistering };
  Operation operation = Operation::registering;
  std::error_code code;

  // A complete sentence naming what failed and why, in the interface language.
  std::string errorDescription() const;

  friend bool operator==(const LoginItemError&, const LoginItemError&) = default;
};

class LoginItem {
 public:
  // `entryFile`: where the desktop entry lives (the application passes
  // paths::autostartFile()). `executable`: the program the entry starts; when absent, the
  // running executable (/proc/self/exe) at the time of registration.
  explicit LoginItem(std::filesystem::path entryFile,
                     std::optional<std::filesystem::path> executable = std::nullopt);

  const std::filesystem::path& entryFile() const { return entryFile_; }

  // True when the entry exists as a file and neither sets "Hidden=true" nor
  // "X-GNOME-Autostart-enabled=false". An unreadable entry counts as not enabled.
  bool isEnabled() const;

  // Writes the entry (creating its directory), replacing any earlier one in one step.
  [[nodiscard]] Result<void, LoginItemError> registerItem() const;
  // Removes the entry; an entry that is already gone is success.
  [[nodiscard]] Result<void, LoginItemError> unregisterItem() const;

  // The text of the entry that starts `executable`.
  static std::string desktopEntry(const std::filesystem::path& executable);
  // `argument` as one argument of an Exec key: always in double quotes, with the characters
  // the desktop entry format reserves escaped, "%" doubled, and the string escapes of the
  // format applied on top (so a backslash is written as four).
  static std::string execArgument(std::string_view argument);

 private:
  std::filesystem::path entryFile_;
  std::optional<std::filesystem::path> executable_;
};

}  // namespace mevaro
