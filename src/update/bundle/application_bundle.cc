/*
 * Finds the bundle the running executable lives in and reads its identity from the bundle's
 * Info.plist. bundleContaining accepts only the <name>.app/Contents/MacOS layout with a parsable
 * Info.plist. describeApplication then takes the identifier, the short version and the build text
 * from that file, or the compiled-in values when there is no bundle. runningApplication resolves
 * /proc/self/exe once and keeps the result for the process.
 */
#include "update/bundle/application_bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "platform/decimal.h"
#include "platform/file_reader.h"

namespace mevaro {

namespace {

constexpr std::size_t kMaximumInfoPlistBytes = std::size_t{1} << 20;
// These compiled values are used only when the executable is not inside a bundle.
constexpr std::string_view kCompiledShortVersion = MEVARO_SHORT_VERSION;
constexpr std::string_view kCompiledBuildNumber = MEVARO_BUILD_NUMBER_TEXT;

std::optional<std::string> readSmallRegularFile(const std::filesystem::path& file,
                                                std::size_t maximumBytes) {
  // One byte more than the ceiling tells a file that is, or grew, too large.
  auto bytes = readRegularFileAtMost(file, maximumBytes + 1);
  // With the 1 MiB ceiling the read asks for 1048577 bytes; getting all of them means the file is
  // larger than allowed, and it is rejected, as is a failed read.
  if (!bytes || bytes->size() > maximumBytes) return std::nullopt;
  return std::move(*bytes);
}

std::string textEntry(const PropertyListValue::Dictionary& info, const std::string& key) {
  const auto found = info.find(key);
  // A missing key or a value that is not a string gives ""; a CFBundleVersion stored as an integer
  // thus ends as buildText "" and build 0.
  if (found == info.end() || found->second.string() == nullptr) return {};
  return *found->second.string();
}

}  // namespace

std::filesystem::path infoPlistPath(const std::filesystem::path& bundle) {
  return bundle / "Contents" / "Info.plist";
}

std::filesystem::path bundleExecutablePath(const std::filesystem::path& bundle) {
  return bundle / "Contents" / "MacOS" / std::string(kBundleExecutableName);
}

std::optional<PropertyListValue::Dictionary> readInfoPlist(const std::filesystem::path& bundle) {
  const auto bytes = readSmallRegularFile(infoPlistPath(bundle), kMaximumInfoPlistBytes);
  if (!bytes) return std::nullopt;
  auto parsed = parsePropertyList(*bytes);
  if (!parsed || parsed->dictionary() == nullptr) return std::nullopt;
  return std::move(*std::get_if<PropertyListValue::Dictionary>(&parsed->value));
}

// "/opt/X.app/Contents/MacOS/mevaro-bridge" yields "/opt/X.app"; an empty path has empty parents
// and fails the name checks.
std::optional<std::filesystem::path> bundleContaining(const std::filesystem::path& executable) {
  const auto macOS = executable.parent_path();
  const auto contents = macOS.parent_path();
  const auto bundle = contents.parent_path();
  if (macOS.filename() != "MacOS" || contents.filename() != "Contents" ||
      bundle.extension() != ".app") {
    return std::nullopt;
  }
  if (!readInfoPlist(bundle)) return std::nullopt;
  return bundle;
}

RunningApplication describeApplication(const std::filesystem::path& executable) {
  auto bundle = bundleContaining(executable);
  // Built whole rather than assigned field by field: GCC 12 at -O3 warns wrongly
  // (-Wrestrict) about assigning short literals to an existing string.
  auto application = [&]() -> RunningApplication {
    if (!bundle) {
      return {std::nullopt, std::string(kBridgeBundleIdentifier),
              std::string(kCompiledShortVersion), std::string(kCompiledBuildNumber), 0};
    }
    // bundleContaining accepted the bundle only after readInfoPlist succeeded; the file is read a
    // second time here.
    const auto info = readInfoPlist(*bundle);
    return {bundle, textEntry(*info, "CFBundleIdentifier"),
            textEntry(*info, "CFBundleShortVersionString"), textEntry(*info, "CFBundleVersion"), 0};
  }();
  // The compiled build text passes through the same parse: "57" becomes 57, while "" or "abc"
  // becomes 0.
  application.build = parseSignedDecimal(application.buildText).value_or(0);
  return application;
}

const RunningApplication& runningApplication() {
  static const RunningApplication application = [] {
    std::error_code error;
    // When the link cannot be read, the empty path leads to no bundle and the compiled values; the
    // static is initialised once, even with concurrent first calls.
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return describeApplication(error ? std::filesystem::path() : executable);
  }();
  return application;
}

}  // namespace mevaro
