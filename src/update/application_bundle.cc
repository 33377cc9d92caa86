/*
 * Works out which application bundle holds the running executable and reads its identifier, short
 * version and build from the bundle's Info.plist. If the executable is not inside a bundle that
 * passes the checks, the values compiled into the bridge are used instead. runningApplication
 * resolves /proc/self/exe once and caches the result. describeApplication uses bundleContaining,
 * which accepts only a path of the form X.app/Contents/MacOS/executable whose Info.plist parses as
 * a dictionary. Info.plist is read only if it is a regular file of at most 1 MiB.
 */
#include "update/application_bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "platform/decimal.h"
#include "platform/unique_fd.h"

namespace mevaro {

namespace {

constexpr std::size_t kMaximumInfoPlistBytes = std::size_t{1} << 20;

std::optional<std::string> readSmallRegularFile(const std::filesystem::path& file,
                                                std::size_t maximumBytes) {
  // O_NOFOLLOW refuses a symlink as the last component, and O_NONBLOCK keeps the open from
  // blocking on a FIFO, which S_ISREG then rejects.
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  std::optional<std::string> contents;
  struct stat status {};
  if (::fstat(fd.get(), &status) == 0 && S_ISREG(status.st_mode) &&
      static_cast<std::size_t>(status.st_size) <= maximumBytes) {
    // The buffer holds one byte more than the stat size. A file exactly at the cap that grows
    // during the read fills maximumBytes + 1 bytes and yields nothing.
    std::string bytes(static_cast<std::size_t>(status.st_size) + 1, '\0');
    std::size_t filled = 0;
    // The loop ends at end of file (n == 0), on any error other than EINTR, or when the buffer is
    // full.
    while (filled < bytes.size()) {
      const ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      filled += static_cast<std::size_t>(n);
    }
    // One byte more than the size asked for tells a file that grew while being read.
    if (filled <= maximumBytes) contents = bytes.substr(0, filled);
  }
  return contents;
}

// Gives an empty string when the key is absent or its value is not a string.
std::string textEntry(const PropertyListValue::Dictionary& info, const std::string& key) {
  const auto found = info.find(key);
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
  // dictionary() being non-null means the variant holds a Dictionary, so get_if cannot give null
  // here.
  return std::move(*std::get_if<PropertyListValue::Dictionary>(&parsed->value));
}

std::optional<std::filesystem::path> bundleContaining(const std::filesystem::path& executable) {
  const auto macOS = executable.parent_path();
  const auto contents = macOS.parent_path();
  const auto bundle = contents.parent_path();
  if (macOS.filename() != "MacOS" || contents.filename() != "Contents" ||
      bundle.extension() != ".app") {
    return std::nullopt;
  }
  // A path with the right shape but an unreadable or non-dictionary Info.plist is not counted as a
  // bundle.
  if (!readInfoPlist(bundle)) return std::nullopt;
  return bundle;
}

RunningApplication describeApplication(const std::filesystem::path& executable) {
  RunningApplication application;
  application.bundle = bundleContaining(executable);
  if (application.bundle) {
    const auto info = readInfoPlist(*application.bundle);
    application.bundleIdentifier = textEntry(*info, "CFBundleIdentifier");
    application.shortVersion = textEntry(*info, "CFBundleShortVersionString");
    application.buildText = textEntry(*info, "CFBundleVersion");
  } else {
    application.bundleIdentifier = std::string(kBridgeBundleIdentifier);
    application.shortVersion = MEVARO_SHORT_VERSION;
    application.buildText = MEVARO_BUILD_NUMBER_TEXT;
  }
  // A build text that is not a signed decimal gives build 0.
  application.build = parseSignedDecimal(application.buildText).value_or(0);
  return application;
}

const RunningApplication& runningApplication() {
  static const RunningApplication application = [] {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // If the link cannot be read, the empty path fails the MacOS/Contents/.app checks, so the
    // compiled-in values are used.
    return describeApplication(error ? std::filesystem::path() : executable);
  }();
  return application;
}

}  // namespace mevaro
