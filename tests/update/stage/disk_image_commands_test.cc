/*
 * Checks the command building and answer reading for disk images without running any tool.
 * attachCommand gives the executable and arguments that open an image with each DiskImageTool,
 * detachCommands gives a first command and further ones for closing it, attachedImage reads an
 * attach answer in property-list form into a mount point and an optional whole-disk device, and
 * mountPoints lists every mount point in such an answer.
 */
#include "update/stage/disk_image_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mevaro {
namespace {

using Strings = std::vector<std::string>;

const UUID kUUID{{0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x47, 0x89, 0x8A, 0xBC, 0xDE, 0xF0, 0x12,
                  0x34, 0x56, 0x78}};
// Tools that mount into a folder of their own get one under /w/mount named with kUUIDText.
constexpr const char* kUUIDText = "ABCDEF01-2345-4789-8ABC-DEF012345678";

TEST(DiskImageCommandsTest, AttachCommandsOfEveryTool) {
  const struct {
    DiskImageTool tool;
    DiskImageCommand expected;
  } cases[] = {
      {DiskImageTool::diskutil,
       {"/usr/sbin/diskutil",
        {"image", "attach", "--plist", "--readOnly", "--nobrowse", "--mountPoint",
         std::string("/w/mount/") + kUUIDText, "/w/a b.dmg"}}},
      {DiskImageTool::hdiutil,
       {"/usr/bin/hdiutil",
        {"attach", "-readonly", "-nobrowse", "-noautoopen", "-mountrandom", "/w/mount", "-plist",
         "/w/a b.dmg"}}},
      {DiskImageTool::squashfuse,
       {"/usr/bin/squashfuse",
        {"-o", "ro,nodev,nosuid", "/w/a b.dmg", std::string("/w/mount/") + kUUIDText}}},
      {DiskImageTool::unsquashfs,
       {"/usr/bin/unsquashfs",
        {"-no-xattrs", "-quiet", "-no-progress", "-dest", std::string("/w/mount/") + kUUIDText,
         "/w/a b.dmg", "Mevaro CLI Bridge.app"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.executable.string());
    // The image path with a space stays one argument; hdiutil alone is given the parent /w/mount
    // and picks its own folder through -mountrandom, and unsquashfs extracts only the bundle.
    EXPECT_EQ(attachCommand(c.tool, "/w/a b.dmg", "/w/mount", kUUID), c.expected);
  }
}

TEST(DiskImageCommandsTest, DetachCommandsOfEveryTool) {
  // With a device, diskutil's further commands add an eject of that device after the forced
  // unmount; without one, only the forced unmount follows.
  const AttachedImage withDevice{"/Volumes/M", "disk4"};
  const AttachedImage withoutDevice{"/Volumes/M", std::nullopt};
  const struct {
    const char* name;
    AttachedImage image;
    DiskImageTool tool;
    DetachCommands expected;
  } cases[] = {
      {"diskutil with device",
       withDevice,
       DiskImageTool::diskutil,
       {DiskImageCommand{"/usr/sbin/diskutil", {"eject", "/Volumes/M"}},
        {{"/usr/sbin/diskutil", {"unmount", "force", "/Volumes/M"}},
         {"/usr/sbin/diskutil", {"eject", "disk4"}}}}},
      {"diskutil without device",
       withoutDevice,
       DiskImageTool::diskutil,
       {DiskImageCommand{"/usr/sbin/diskutil", {"eject", "/Volumes/M"}},
        {{"/usr/sbin/diskutil", {"unmount", "force", "/Volumes/M"}}}}},
      {"hdiutil",
       withDevice,
       DiskImageTool::hdiutil,
       {DiskImageCommand{"/usr/bin/hdiutil", {"detach", "/Volumes/M", "-quiet"}},
        {{"/usr/bin/hdiutil", {"detach", "/Volumes/M", "-force", "-quiet"}}}}},
      {"squashfuse",
       withoutDevice,
       DiskImageTool::squashfuse,
       {DiskImageCommand{"/usr/bin/fusermount3", {"-u", "/Volumes/M"}},
        {{"/usr/bin/fusermount3", {"-uz", "/Volumes/M"}}}}},
      {"unsquashfs: nothing is mounted", withoutDevice, DiskImageTool::unsquashfs, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // unsquashfs mounts nothing, so it gets an empty DetachCommands.
    EXPECT_EQ(detachCommands(c.image, c.tool), c.expected);
  }
}

// Wraps entities in the system-entities array of a property list, the shape the attach answer
// takes.
std::string plist(const std::string& entities) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict><key>system-entities</key><array>)" +
         entities + "</array></dict></plist>";
}

// An empty mountPoint leaves out the mount-point key, giving an entity for a device alone.
std::string entity(const std::string& devEntry, const std::string& mountPoint = "") {
  std::string text = "<dict><key>dev-entry</key><string>" + devEntry + "</string>";
  if (!mountPoint.empty()) text += "<key>mount-point</key><string>" + mountPoint + "</string>";
  return text + "</dict>";
}

// Exactly one entity must carry a mount point, which gains a trailing '/' only if it lacks one;
// the device comes from an entity without a mount point, with "/dev/" removed, in either order.
// Anything not shaped as a dictionary holding a list of dictionaries fails with the same
// unexpected-output text.
TEST(DiskImageCommandsTest, ReadsTheAttachAnswer) {
  // Builds the failure value that each refused answer must equal.
  const auto mountFailed = [](const std::string& detail) {
    return Result<AttachedImage, BridgeUpdateError>(
        makeUnexpected(BridgeUpdateError::mountFailed(detail)));
  };
  const std::string unexpected = "Unexpected disk image tool output.";
  const struct {
    const char* name;
    std::string output;
    Result<AttachedImage, BridgeUpdateError> expected;
  } cases[] = {
      {"whole disk beside a slice",
       plist(entity("/dev/disk4") + entity("/dev/disk4s1", "/Volumes/Mevaro CLI Bridge")),
       AttachedImage{"/Volumes/Mevaro CLI Bridge/", "disk4"}},
      {"slice listed first", plist(entity("/dev/disk4s1", "/V/") + entity("/dev/disk4")),
       AttachedImage{"/V/", "disk4"}},
      {"no whole disk", plist(entity("/dev/disk4s1", "/V")), AttachedImage{"/V/", std::nullopt}},
      {"two volumes", plist(entity("/dev/disk4s1", "/V1") + entity("/dev/disk5s1", "/V2")),
       mountFailed("Expected one mounted volume, found 2.")},
      {"no volume", plist(entity("/dev/disk4")),
       mountFailed("Expected one mounted volume, found 0.")},
      {"not a property list", "disk4 attached", mountFailed(unexpected)},
      {"empty", "", mountFailed(unexpected)},
      {"entities not a list",
       R"(<plist version="1.0"><dict><key>system-entities</key><string>x</string></dict></plist>)",
       mountFailed(unexpected)},
      {"an entity not a dictionary", plist("<string>x</string>"), mountFailed(unexpected)},
      {"top level a list", "<plist version=\"1.0\"><array/></plist>", mountFailed(unexpected)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(attachedImage(c.output), c.expected);
  }
}

// Every mount point is listed in order with a trailing '/', while the device-only entity adds
// nothing; an answer that cannot be read gives an empty list instead of an error.
TEST(DiskImageCommandsTest, ListsMountPointsOrNothing) {
  EXPECT_EQ(mountPoints(plist(entity("/dev/disk4") + entity("/dev/disk4s1", "/V1") +
                              entity("/dev/disk5s1", "/V2/"))),
            (std::vector<std::filesystem::path>{"/V1/", "/V2/"}));
  EXPECT_TRUE(mountPoints("garbage").empty());
  EXPECT_TRUE(mountPoints(plist("<string>x</string>")).empty());
}

}  // namespace
}  // namespace mevaro
