/*
 * Builds the argument vectors for the four disk image tools and reads their property-list answers,
 * without running anything. attachCommand and detachCommands choose their arguments by
 * DiskImageTool, and listCommand serves unsquashfs only. attachedImage and mountPoints both go
 * through systemEntities, which demands a top-level dictionary whose "system-entities" is a list
 * of dictionaries. textValues then collects one key's text values from those entities in their
 * order.
 */
#include "update/stage/disk_image_commands.h"

#include <algorithm>

#include "platform/localization.h"
#include "update/bundle/application_bundle.h"
#include "update/bundle/property_list.h"

namespace mevaro {

namespace {

// Fixed absolute paths of each tool.
const std::filesystem::path kDiskutil = "/usr/sbin/diskutil";
const std::filesystem::path kHdiutil = "/usr/bin/hdiutil";
const std::filesystem::path kSquashfuse = "/usr/bin/squashfuse";
const std::filesystem::path kUnsquashfs = "/usr/bin/unsquashfs";
const std::filesystem::path kFusermount = "/usr/bin/fusermount3";

// The entities of an answer, or nothing when the answer has not the expected shape.
std::optional<std::vector<PropertyListValue::Dictionary>> systemEntities(std::string_view output) {
  // A parse failure or a top level that is not a dictionary rejects the whole answer.
  auto parsed = parsePropertyList(output);
  if (!parsed || parsed->dictionary() == nullptr) return std::nullopt;
  const auto& top = *parsed->dictionary();
  const auto found = top.find("system-entities");
  if (found == top.end() || found->second.array() == nullptr) return std::nullopt;
  std::vector<PropertyListValue::Dictionary> entities;
  for (const auto& entity : *found->second.array()) {
    // A single entity that is not a dictionary rejects the whole answer, not just that entity.
    if (entity.dictionary() == nullptr) return std::nullopt;
    entities.push_back(*entity.dictionary());
  }
  return entities;
}

// Entities that lack the key, or hold a non-text value under it, are skipped; the order of the
// rest is kept.
std::vector<std::string> textValues(const std::vector<PropertyListValue::Dictionary>& entities,
                                    const std::string& key) {
  std::vector<std::string> values;
  for (const auto& entity : entities) {
    const auto found = entity.find(key);
    if (found != entity.end() && found->second.string() != nullptr) {
      values.push_back(*found->second.string());
    }
  }
  return values;
}

// Only "disk" followed by at least one digit and nothing else counts: "disk4" passes, while
// "disk4s1" and "disk" do not.
bool isWholeDisk(std::string_view name) {
  constexpr std::string_view kPrefix = "disk";
  if (name.size() <= kPrefix.size() || name.substr(0, kPrefix.size()) != kPrefix) return false;
  return std::all_of(name.begin() + kPrefix.size(), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// Removes every "/dev/", not just a leading one, searching from the start again after each
// removal: "/dev/disk4" gives "disk4".
std::string withoutDevPrefix(std::string text) {
  constexpr std::string_view kDev = "/dev/";
  for (auto at = text.find(kDev); at != std::string::npos; at = text.find(kDev)) {
    text.erase(at, kDev.size());
  }
  return text;
}

// A mount point as a directory path: with one trailing separator.
std::filesystem::path directoryPath(const std::string& text) {
  // "/Volumes/X" becomes "/Volumes/X/"; a path that already ends in "/" and an empty text are left
  // as they are.
  std::filesystem::path path(text);
  if (!text.empty() && text.back() != '/') path += "/";
  return path;
}

}  // namespace

DiskImageCommand attachCommand(DiskImageTool tool, const std::filesystem::path& image,
                               const std::filesystem::path& mountDirectory, const UUID& uuid) {
  // The same uuid names the mount point that the caller builds for its AttachedImage, so the two
  // agree.
  const auto mountPoint = (mountDirectory / uuid.upperString()).string();
  switch (tool) {
    case DiskImageTool::diskutil:
      return {kDiskutil,
              {"image", "attach", "--plist", "--readOnly", "--nobrowse", "--mountPoint", mountPoint,
               image.string()}};
    case DiskImageTool::hdiutil:
      return {kHdiutil,
              {"attach", "-readonly", "-nobrowse", "-noautoopen", "-mountrandom",
               mountDirectory.string(), "-plist", image.string()}};
    case DiskImageTool::squashfuse:
      // Mounted read-only, with device files and set-ID bits not honoured.
      return {kSquashfuse, {"-o", "ro,nodev,nosuid", image.string(), mountPoint}};
    case DiskImageTool::unsquashfs:
      // The last argument limits the extraction to the bundle's own entry.
      return {kUnsquashfs,
              {"-no-xattrs", "-quiet", "-no-progress", "-dest", mountPoint, image.string(),
               std::string(kApplicationBundleName)}};
  }
  // Reached only for a value outside the four enumerators; it gives an empty command.
  return {};
}

DiskImageCommand listCommand(const std::filesystem::path& image,
                             const std::filesystem::path& mountPoint) {
  // -lln lists each entry with its size and numeric owners, for the same destination and bundle
  // entry that the extraction would use.
  return {
      kUnsquashfs,
      {"-lln", "-dest", mountPoint.string(), image.string(), std::string(kApplicationBundleName)}};
}

DetachCommands detachCommands(const AttachedImage& image, DiskImageTool tool) {
  const auto mountPoint = image.mountPoint.string();
  switch (tool) {
    case DiskImageTool::diskutil: {
      // The ordinary detach ejects by mount point. Forced detaching unmounts with force, then
      // ejects the whole disk, but only when attachedImage found one.
      DetachCommands commands{DiskImageCommand{kDiskutil, {"eject", mountPoint}},
                              {{kDiskutil, {"unmount", "force", mountPoint}}}};
      if (image.device) commands.forced.push_back({kDiskutil, {"eject", *image.device}});
      return commands;
    }
    case DiskImageTool::hdiutil:
      return {DiskImageCommand{kHdiutil, {"detach", mountPoint, "-quiet"}},
              {{kHdiutil, {"detach", mountPoint, "-force", "-quiet"}}}};
    case DiskImageTool::squashfuse:
      // -uz is a lazy unmount, which detaches the mount even while it is busy.
      return {DiskImageCommand{kFusermount, {"-u", mountPoint}},
              {{kFusermount, {"-uz", mountPoint}}}};
    case DiskImageTool::unsquashfs:
      // Nothing is mounted, so there is nothing to run; the extracted tree is removed by the
      // caller.
      return {};
  }
  return {};
}

Result<AttachedImage, BridgeUpdateError> attachedImage(std::string_view output) {
  const auto entities = systemEntities(output);
  if (!entities) {
    return makeUnexpected(BridgeUpdateError::mountFailed(
        localized(MEVARO_TEXT("Unexpected disk image tool output."))));
  }
  const auto points = textValues(*entities, "mount-point");
  // Zero and several mount points are both refused; the count found goes into the message.
  if (points.size() != 1) {
    return makeUnexpected(BridgeUpdateError::mountFailed(localized(
        MEVARO_TEXT("Expected one mounted volume, found {1}."), {std::to_string(points.size())})));
  }
  AttachedImage image{directoryPath(points.front()), std::nullopt};
  // Partition entries such as disk4s1 are passed over; without any whole disk the device stays
  // empty.
  for (auto& entry : textValues(*entities, "dev-entry")) {
    auto device = withoutDevPrefix(std::move(entry));
    if (isWholeDisk(device)) {
      image.device = std::move(device);
      break;
    }
  }
  return image;
}

std::vector<std::filesystem::path> mountPoints(std::string_view output) {
  std::vector<std::filesystem::path> points;
  const auto entities = systemEntities(output);
  // An answer that cannot be read gives an empty list rather than a failure.
  if (!entities) return points;
  for (const auto& point : textValues(*entities, "mount-point")) {
    points.push_back(directoryPath(point));
  }
  return points;
}

}  // namespace mevaro
