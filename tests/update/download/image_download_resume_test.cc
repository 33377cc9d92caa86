// A download that was cut off resumes with a range request, against the local HTTPS server:
// what is kept between tries lies on disk only, so every try here is a fresh installer, as
// after a restart of the bridge.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "support/process_files.h"
#include "support/ranged_responder.h"
#include "support/temp_dir.h"
#include "update/download/image_downloader.h"
#include "update/download/image_file.h"
#include "update/download/partial_image.h"
#include "update/download/sha256_hasher.h"
#include "update/update_host_server.h"
#include "update/update_printers.h"

namespace mevaro {
namespace {

namespace fs = std::filesystem;
using Kind = BridgeUpdateError::Kind;
using testing::HttpsTestConnection;
using testing::HttpsTestRequest;

// Deterministic bytes of the given length. A salt shifts the pattern by that many positions, so
// salt 1 yields the salt 0 bytes moved one place along. That gives a second image of the same size
// whose digest differs.
std::string imageBytes(std::size_t size, unsigned salt = 0) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(((i + salt) * 7919) >> 5);
  return bytes;
}

// The digest string that manifest() publishes as sha256, and that the downloader's result is
// checked against.
std::string digestOf(const std::string& bytes) {
  Sha256Hasher hasher;
  hasher.update(bytes);
  return hasher.finish();
}

class ImageDownloadResumeTest : public ::testing::Test {
 protected:
  // Makes the work directory before each test, because every download() is given it as the
  // destination.
  void SetUp() override { fs::create_directories(work()); }

  // A bridge as after a restart: nothing of an earlier try in memory.
  Result<fs::path, BridgeUpdateFailure> download(const std::string& published) const {
    // A new ImageDownloader on each call, so whatever carries over between tries must come from
    // files under dir_. The manifest is built from `published`, so its size and digest describe
    // those bytes, not whatever the server happens to send.
    return ImageDownloader{host_.session()}.download(manifest(published), work());
  }

  // Build 58 here must match image(), which derives the expected file name from the same build.
  BridgeUpdateManifest manifest(const std::string& bytes) const {
    BridgeUpdateManifest m;
    m.version = "1.1";
    m.build = 58;
    m.minimumSystemVersion = "2.36";
    m.url = *WebURL::parse(testing::UpdateHostServer::url("/bridge/image.squashfs"));
    m.sha256 = digestOf(bytes);
    m.size = static_cast<std::int64_t>(bytes.size());
    return m;
  }

  // Serves `file` as it is at each request.
  void serve(const testing::RangedFile& file) {
    // The handler reads file_ under the same mutex, and it may run while a later serve() replaces
    // file_.
    std::lock_guard lock(mutex_);
    file_ = file;
    host_.server.handle("/bridge/image.squashfs",
                        [this](const HttpsTestRequest& request, HttpsTestConnection& connection) {
                          testing::RangedFile now;
                          {
                            std::lock_guard held(mutex_);
                            // Copies the file under the lock and answers outside it, so a slow or
                            // cut response never holds the mutex against the next serve().
                            now = file_;
                          }
                          now.respond(request, connection);
                        });
  }

  // The Range and If-Range fields of the last request ("" when absent).
  std::pair<std::string, std::string> lastRange() const {
    // The last recorded request belongs to the latest try. Header names are looked up in lower
    // case, and an empty request list gives a pair of empty strings.
    const auto requests = host_.server.requests();
    if (requests.empty()) return {};
    const auto& fields = requests.back().fields;
    return {fields.count("range") ? fields.at("range") : "",
            fields.count("if-range") ? fields.at("if-range") : ""};
  }

  fs::path work() const { return dir_.path() / "work"; }
  fs::path image() const { return work() / imageFileName(58); }
  // The kept state is rooted at dir_, beside the work directory. keptBytes() returns -1 when no
  // kept file exists, which tells "nothing kept" apart from an empty kept file.
  PartialImage kept() const { return PartialImage(dir_.path()); }
  std::int64_t keptBytes() const {
    std::error_code error;
    const auto size = fs::file_size(kept().file(), error);
    return error ? -1 : static_cast<std::int64_t>(size);
  }

  testing::UpdateHostServer host_;
  testing::TempDir dir_;
  std::mutex mutex_;
  testing::RangedFile file_;
};

TEST_F(ImageDownloadResumeTest, ACutDownloadResumesWhereItStoppedAtEveryOffset) {
  // 3 * 65,536 + 12,345 = 208,953 bytes. The cuts cover the first byte, both sides of the 65,536
  // boundary, a point in the middle, and everything but the last byte.
  const std::string bytes = imageBytes(3 * 65'536 + 12'345);
  for (const std::size_t cut : {std::size_t{1}, std::size_t{65'535}, std::size_t{65'536},
                                std::size_t{100'000}, bytes.size() - 1}) {
    SCOPED_TRACE(cut);
    // Tag "v1", cut after `cut` bytes of the body, with ranges honoured.
    serve({bytes, "\"v1\"", cut, true});
    const auto broken = download(bytes);
    ASSERT_FALSE(broken.has_value());
    // Our sentence, naming the cause, not the transport's count of missing bytes.
    EXPECT_EQ(failureDescription(broken.error()),
              "The connection to " + std::string(updateHost()) +
                  " was cut off before the whole file had arrived.");
    EXPECT_FALSE(fs::exists(image())) << "a partly received image is never handed on";
    // The kept part holds exactly the bytes that arrived before the cut.
    EXPECT_EQ(keptBytes(), static_cast<std::int64_t>(cut));

    // The same tag is served whole this time. The resumed request must ask for the rest and name
    // the tag, for example cut 65,536 gives "bytes=65536-" with If-Range "v1".
    serve({bytes, "\"v1\"", std::nullopt, true});
    const auto resumed = download(bytes);
    ASSERT_TRUE(resumed.has_value()) << failureDescription(resumed.error());
    EXPECT_EQ(lastRange(),
              std::make_pair("bytes=" + std::to_string(cut) + "-", std::string("\"v1\"")));
    EXPECT_EQ(testing::readFile(image()), bytes);
    EXPECT_FALSE(fs::exists(kept().folder())) << "nothing is kept once the image is whole";
    // Removes the finished image so that the next cut's "no image" check starts from nothing.
    fs::remove(image());
  }
}

TEST_F(ImageDownloadResumeTest, CutTwiceThenWhole) {
  // The cut applies to each response body. The first try keeps bytes 0 to 49,999; the second asks
  // from 50,000 and is cut 50,000 bytes later, so 100,000 are kept.
  const std::string bytes = imageBytes(200'000);
  serve({bytes, "\"v1\"", 50'000, true});
  ASSERT_FALSE(download(bytes).has_value());
  ASSERT_FALSE(download(bytes).has_value());  // 50,000 more
  EXPECT_EQ(keptBytes(), 100'000);
  EXPECT_EQ(lastRange().first, "bytes=50000-");
  serve({bytes, "\"v1\"", std::nullopt, true});
  ASSERT_TRUE(download(bytes).has_value());
  EXPECT_EQ(testing::readFile(image()), bytes);
}

// Whatever a server or the disk does to a resumed image, what comes out is the published image
// or nothing.
TEST_F(ImageDownloadResumeTest, StartsOverWhenTheKeptBytesCannotBeContinued) {
  const std::string bytes = imageBytes(150'000);
  const std::string other = imageBytes(150'000, 1);
  // afterCut is what the second try is served, and meanwhile alters the kept file between the two
  // tries. lastRange is the Range of the final request: it is empty when the downloader ends with
  // a whole download.
  const struct {
    const char* name;
    testing::RangedFile afterCut;
    std::function<void(const fs::path& part)> meanwhile;
    std::string published;        // what the feed names at the second try
    std::string lastRange;        // of the last request
    std::optional<Kind> refused;  // nothing: the published image arrives
  } cases[] = {
      {"the server ignores ranges",
       {bytes, "\"v1\"", std::nullopt, false},
       nullptr,
       bytes,
       "bytes=40000-",
       std::nullopt},
      {"the image on the server changed (another tag)",
       {bytes, "\"v2\"", std::nullopt, true},
       nullptr,
       bytes,
       "bytes=40000-",
       std::nullopt},
      {"the feed names another image",
       {other, "\"v2\"", std::nullopt, true},
       nullptr,
       other,
       "",
       std::nullopt},
      {"a kept byte changed on disk: the digest is missed, then one whole download",
       {bytes, "\"v1\"", std::nullopt, true},
       [](const fs::path& part) {
         // Overwrites one byte at offset 1,000, inside the 40,000 kept bytes. The length stays the
         // same, so only the digest check can notice the change.
         std::fstream file(part, std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(1'000);
         file.put('\x7f');
       },
       bytes,
       "",
       std::nullopt},
      {"the kept part is longer than the image",
       {bytes, "\"v1\"", std::nullopt, true},
       [&](const fs::path& part) {
         // Appends 200,000 bytes, making the kept part 240,000 bytes against an image of 150,000.
         std::ofstream(part, std::ios::app) << std::string(200'000, 'x');
       },
       bytes,
       "",
       std::nullopt},
      {"the server's bytes miss the digest every time",
       {other, "\"v1\"", std::nullopt, true},
       nullptr,
       bytes,
       "",
       Kind::checksumMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(image());
    // Every case starts from the same state: 40,000 bytes kept under tag "v1".
    serve({bytes, "\"v1\"", 40'000, true});
    ASSERT_FALSE(download(bytes).has_value());
    ASSERT_EQ(keptBytes(), 40'000);
    // The hook receives the kept file's path, so it can change the bytes on disk before the second
    // try.
    if (c.meanwhile) c.meanwhile(kept().file());
    serve(c.afterCut);

    const auto result = download(c.published);
    EXPECT_EQ(lastRange().first, c.lastRange);
    if (c.refused) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), BridgeUpdateFailure(BridgeUpdateError::simple(*c.refused)));
      EXPECT_FALSE(fs::exists(image()));
    } else {
      ASSERT_TRUE(result.has_value()) << failureDescription(result.error());
      EXPECT_EQ(testing::readFile(image()), c.published);
    }
    // Success and refusal both leave no kept folder behind.
    EXPECT_FALSE(fs::exists(kept().folder()));
  }
}

TEST_F(ImageDownloadResumeTest, ARangeAnsweredWithOtherBytesIsNotUsed) {
  const std::string bytes = imageBytes(150'000);
  const struct {
    const char* name;
    std::function<void(HttpsTestConnection&)> answer;
  } cases[] = {
      {"416", [](HttpsTestConnection& c) { c.respond(416, ""); }},
      {"206 from another offset",
       [&](HttpsTestConnection& c) {
         // The range starts at 30,000 while 40,000 bytes are kept, so the offset does not match
         // the kept part.
         c.respond(206, bytes.substr(30'000), {{"Content-Range", "bytes 30000-149999/150000"}});
       }},
      {"206 without Content-Range",
       [&](HttpsTestConnection& c) { c.respond(206, bytes.substr(40'000)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(image());
    serve({bytes, "\"v1\"", 40'000, true});
    ASSERT_FALSE(download(bytes).has_value());
    // After the cut, a range request gets the case's answer and a plain request gets the whole
    // image. A final request without a range shows that the download was started over.
    host_.server.handle("/bridge/image.squashfs",
                        [&](const HttpsTestRequest& request, HttpsTestConnection& connection) {
                          if (request.fields.count("range") != 0) {
                            c.answer(connection);
                          } else {
                            connection.respond(200, bytes);
                          }
                        });
    const auto result = download(bytes);
    ASSERT_TRUE(result.has_value()) << failureDescription(result.error());
    EXPECT_EQ(testing::readFile(image()), bytes);
    EXPECT_EQ(lastRange().first, "") << "the image was asked for whole";
  }
}

TEST_F(ImageDownloadResumeTest, OnlyBreaksAndServerTroubleKeepWhatArrived) {
  const std::string bytes = imageBytes(150'000);
  serve({bytes, "\"v1\"", 40'000, true});
  ASSERT_FALSE(download(bytes).has_value());
  host_.server.handle(
      "/bridge/image.squashfs",
      [](const HttpsTestRequest&, HttpsTestConnection& c) { c.respond(503, "busy"); });
  // A server error answered the resumed request, and the 40,000 kept bytes stay for a later try.
  EXPECT_EQ(download(bytes).error(), BridgeUpdateFailure(BridgeUpdateError::httpStatus(503)));
  EXPECT_EQ(keptBytes(), 40'000);

  // Too many bytes: nothing of it is worth keeping.
  host_.server.handle(
      "/bridge/image.squashfs",
      [&](const HttpsTestRequest&, HttpsTestConnection& c) { c.respond(200, bytes + "x"); });
  EXPECT_FALSE(download(bytes).has_value());
  EXPECT_FALSE(fs::exists(kept().folder()));
}

}  // namespace
}  // namespace mevaro
