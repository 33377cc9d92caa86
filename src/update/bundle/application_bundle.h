#pragma once

// The installed application: one directory tree "Mevaro CLI Bridge.app" holding
// Contents/Info.plist (CFBundleIdentifier, CFBundleVersion, CFBundleShortVersionString,
// CFBundleExecutable) and the executable Contents/MacOS/mevaro-bridge. A program that does not
// run from such a tree (built in the source tree, or installed system-wide by a package) has
// no bundle, uses the version compiled into it and cannot replace itself.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "update/bundle/property_list.h"

namespace mevaro {

inline constexpr std::string_view kApplicationBundleName = "Mevaro CLI Bridge.app";
inline constexpr std::string_view kBundleExecutableName = "mevaro-bridge";
// The tray app's module, which the executable loads from beside itself when there is a display.
inline constexpr std::string_view kTrayModuleName = "mevaro-bridge-tray.so";
inline constexpr std::string_view kBridgeBundleIdentifier = "net.lumquist.mevaro.bridge";
// The developer's code-signing team, carried by every signed file list.
inline constexpr std::string_view kCodeSigningTeamIdentifier = "Q4ZT7RW2NX";

std::filesystem::path infoPlistPath(const std::filesystem::path& bundle);
std::filesystem::path bundleExecutablePath(const std::filesystem::path& bundle);

// The top-level dictionary of the bundle's Info.plist. Nothing when the file is missing, is
// not a regular file (a symbolic link is not followed), is larger than 1 MiB, or is not a
// property list whose top level is a dictionary.
std::optional<PropertyListValue::Dictionary> readInfoPlist(const std::filesystem::path& bundle);

// The bundle that `executable` runs from: the directory three levels up when the executable
// lies at <name>.app/Contents/MacOS/<file> and that tree has a readable Info.plist.
std::optional<std::filesystem::path> bundleContaining(const std::filesystem::path& executable);

struct RunningApplication {
  std::optional<std::filesystem::path> bundle;  // nothing outside a bundle
  std::string bundleIdentifier;                 // empty when the Info.plist has none
  std::string shortVersion;                     // "1.0.0"
  std::string buildText;                        // "57", as written
  // The running build number: buildText as an integer, 0 when it is missing or not one.
  std::int64_t build = 0;
  friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

// The application whose executable is `executable`: from its bundle's Info.plist when it runs
// inside a bundle, else the values compiled into this build.
RunningApplication describeApplication(const std::filesystem::path& executable);

// describeApplication for this process (/proc/self/exe), read once and kept.
const RunningApplication& runningApplication();

}  // namespace mevaro
