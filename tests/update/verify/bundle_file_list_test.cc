/*
 * Tests the JSON file list of a signed bundle. Encoding writes keys in sorted order with modes as
 * decimal numbers, and the result decodes back to an equal list. Decoding refuses any input that
 * strays from format 1. linkLeavesBundle tells whether a link target could resolve outside the
 * bundle. Each table case runs under SCOPED_TRACE, so a failure names its case.
 */
#include "update/verify/bundle_file_list.h"

#include <gtest/gtest.h>

#include <string>

namespace mevaro {
namespace {

// A 64-character string, the length of a hex SHA-256; these tests check only that it survives
// encoding and decoding.
const std::string kDigest(64, 'a');

BundleFileList sampleList() {
  return {"net.lumquist.mevaro.bridge",
          "Q4ZT7RW2NX",
          {{"Contents", BundleEntry::Type::directory, 0755, "", ""},
           {"Contents/Info.plist", BundleEntry::Type::file, 0644, kDigest, ""},
           {"Contents/Resources/current", BundleEntry::Type::link, 0777, "", "v1"}}};
}

// Modes are written in decimal: 0755 is 493, 0644 is 420 and 0777 is 511. Empty digest and target
// fields are left out, and keys appear in alphabetical order at both levels.
TEST(BundleFileListTest, EncodesCanonicallyAndDecodesBack) {
  const auto encoded = encodeBundleFileList(sampleList());
  EXPECT_EQ(encoded,
            R"({"files":[{"mode":493,"path":"Contents","type":"directory"},)"
            R"({"mode":420,"path":"Contents/Info.plist","sha256":")" +
                kDigest +
                R"(","type":"file"},)"
                R"({"mode":511,"path":"Contents/Resources/current","target":"v1","type":"link"}],)"
                R"("format":1,"identifier":"net.lumquist.mevaro.bridge","team":"Q4ZT7RW2NX"})");
  EXPECT_EQ(decodeBundleFileList(encoded), sampleList());
}

// Each case breaks one rule. A path must be relative, with no ".", ".." or empty components and no
// trailing slash. It must not name the list's own file and must appear only once. Files need a
// digest, directories must have none, and links need a target. The mode must lie in 0..07777, and
// 4096 is 010000.
TEST(BundleFileListTest, RefusesListsThatAreNotExactlyOfTheFormat) {
  const auto withFile = [](const std::string& file) {
    return R"({"format":1,"identifier":"i","team":"t","files":[)" + file + "]}";
  };
  const std::string digest = R"(,"sha256":")" + kDigest + R"(")";
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"not JSON", "{"},
      {"format 2", R"({"format":2,"identifier":"i","team":"t","files":[]})"},
      {"unknown top-level key", R"({"format":1,"identifier":"i","team":"t","files":[],"x":1})"},
      {"team missing", R"({"format":1,"identifier":"i","files":[]})"},
      {"absolute path",
       withFile(R"({"path":"/etc/passwd","type":"file","mode":420)" + digest + "}")},
      {"climbing path",
       withFile(R"({"path":"Contents/../x","type":"file","mode":420)" + digest + "}")},
      {"dot component", withFile(R"({"path":"./x","type":"directory","mode":493})")},
      {"empty component", withFile(R"({"path":"a//b","type":"directory","mode":493})")},
      {"trailing slash", withFile(R"({"path":"a/","type":"directory","mode":493})")},
      {"the list itself",
       withFile(R"({"path":"Contents/CodeSignature/FileList.json","type":"file","mode":420)" +
                digest + "}")},
      {"file without digest", withFile(R"({"path":"a","type":"file","mode":420})")},
      {"directory with digest",
       withFile(R"({"path":"a","type":"directory","mode":493)" + digest + "}")},
      {"link without target", withFile(R"({"path":"a","type":"link","mode":511})")},
      {"unknown type", withFile(R"({"path":"a","type":"fifo","mode":420})")},
      {"mode beyond 07777", withFile(R"({"path":"a","type":"directory","mode":4096})")},
      {"negative mode", withFile(R"({"path":"a","type":"directory","mode":-1})")},
      {"path twice",
       withFile(
           R"({"path":"a","type":"directory","mode":493},{"path":"a","type":"directory","mode":493})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeBundleFileList(c.bytes), std::nullopt);
  }
}

// Leading ".." steps count against the depth of the link's folder. Contents/MacOS/tool sits two
// folders deep, so "../../Contents" stays inside while "../../.." leaves. A link at the top leaves
// with a single "..". Absolute and empty targets count as leaving.
TEST(BundleFileListTest, TellsLinksThatMayLeaveTheBundle) {
  const struct {
    const char* entry;
    const char* target;
    bool leaves;
  } cases[] = {
      {"Contents/MacOS/tool", "mevaro-bridge", false},
      {"Contents/MacOS/tool", "../Resources/x", false},
      {"Contents/MacOS/tool", "../../Contents", false},
      {"Contents/MacOS/tool", "./../Resources", false},
      {"Contents/MacOS/tool", "../../..", true},
      {"top", "..", true},
      {"top", "/usr/bin/sh", true},
      {"top", "", true},
      // After a name, ".." climbs from wherever that name leads, which may be anywhere.
      {"Contents/MacOS/tool", "Resources/../x", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + " -> " + c.target);
    EXPECT_EQ(linkLeavesBundle(c.entry, c.target), c.leaves);
  }
}

}  // namespace
}  // namespace mevaro
