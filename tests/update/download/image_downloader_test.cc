/*
 * Runs ImageDownloader against the local HTTPS server, with a fresh temporary work directory for
 * each test. Each test installs an answer for the image path with serve(), builds a manifest from
 * the expected bytes so that its size and digest describe them, and calls download() into the work
 * directory. The tests check the stored file's name, contents and permission bits. They also check
 * the error kinds for size and digest mismatches, for HTTP statuses and for broken transfers, that
 * a redirect is not followed, that a full disk reports the image's path, and that a link at the
 * image's name is not written through.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "support/file_size_limit.h"
#include "support/process_files.h"
#include "support/temp_dir.h"
#include "update/download/image_downloader.h"
#include "update/download/image_file.h"
#include "update/download/sha256_hasher.h"
#include "update/update_host_server.h"
#include "update/update_printers.h"

namespace mevaro {
namespace {

using Kind = BridgeUpdateError::Kind;
using testing::HttpsTestConnection;
using testing::HttpsTestRequest;

std::string digestOf(const std::string& bytes) {
  Sha256Hasher hasher;
  hasher.update(bytes);
  return hasher.finish();
}

// Bytes that differ from one buffer to the next, so a lost or repeated piece shows.
std::string imageBytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) >> 5);
  return bytes;
}

class BridgeUpdateDownloadTest : public ::testing::Test {
 protected:
  // A new downloader for each call, using the test host's session.
  ImageDownloader downloader() const { return {host_.session()}; }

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

  // The handler ignores the request, so every request to the image path gets the same answer until
  // the next serve().
  void serve(const std::function<void(HttpsTestConnection&)>& respond) {
    host_.server.handle("/bridge/image.squashfs",
                        [respond](const HttpsTestRequest&, HttpsTestConnection& connection) {
                          respond(connection);
                        });
  }

  // The file name follows build 58, the build that manifest() publishes.
  std::filesystem::path image() const { return work_.path() / imageFileName(58); }

  testing::UpdateHostServer host_;
  testing::TempDir work_;
};

TEST_F(BridgeUpdateDownloadTest, StoresAnImageOfExactlyItsSizeAndDigestOwnerOnly) {
  // Pieces that do not line up with the write buffer, and an upper-case published digest.
  const std::string bytes = imageBytes(3 * 65'536 + 12'345);
  serve([&](HttpsTestConnection& c) { c.respond(200, bytes); });
  BridgeUpdateManifest published = manifest(bytes);
  // Upper-cases the hex letters of the digest. The download must still succeed, so the comparison
  // ignores case.
  for (char& c : published.sha256) c = static_cast<char>(std::toupper(c));

  const auto downloaded = downloader().download(published, work_.path());
  ASSERT_TRUE(downloaded.has_value()) << failureDescription(downloaded.error());
  EXPECT_EQ(*downloaded, image());
  EXPECT_EQ(testing::readFile(image()), bytes);
  struct stat status {};
  ASSERT_EQ(::stat(image().c_str(), &status), 0);
  // The 07777 mask keeps the permission bits together with setuid, setgid and sticky; 0600 is read
  // and write for the owner only.
  EXPECT_EQ(status.st_mode & 07777, 0600U);
}

TEST_F(BridgeUpdateDownloadTest, SizeAndDigestFailures) {
  const std::string bytes = imageBytes(100'000);
  const struct {
    const char* name;
    std::function<void(HttpsTestConnection&)> respond;
    Kind expected;
    bool fileCreated;
  } kCases[] = {
      {"announced one byte above the size",
       [&](HttpsTestConnection& c) { c.respond(200, bytes + "x"); }, Kind::sizeMismatch, false},
      {"unannounced, one byte too many",
       [&](HttpsTestConnection& c) {
         // Without a Content-Length and with Connection: close, the body runs until the close. The
         // size can only be judged while writing, so the file exists when the refusal comes.
         c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
         c.send(bytes + "x");
       },
       Kind::sizeMismatch, true},
      {"one byte short", [&](HttpsTestConnection& c) { c.respond(200, bytes.substr(1)); },
       Kind::sizeMismatch, true},
      {"one byte changed",
       [&](HttpsTestConnection& c) {
         std::string changed = bytes;
         // Flips the low bit of one byte. The size is unchanged, so the digest decides the
         // outcome.
         changed[70'000] ^= 1;
         c.respond(200, changed);
       },
       Kind::checksumMismatch, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's file so the exists check reflects only this case.
    std::filesystem::remove(image());
    serve(c.respond);
    const auto downloaded = downloader().download(manifest(bytes), work_.path());
    ASSERT_FALSE(downloaded.has_value());
    EXPECT_EQ(downloaded.error(), BridgeUpdateFailure(BridgeUpdateError::simple(c.expected)));
    EXPECT_EQ(std::filesystem::exists(image()), c.fileCreated);
    // Never more than the published size is written.
    if (c.fileCreated) {
      EXPECT_LE(std::filesystem::file_size(image()), bytes.size());
    }
  }
}

TEST_F(BridgeUpdateDownloadTest, ResponseAndTransportFailures) {
  const std::string bytes = imageBytes(1000);
  serve([&](HttpsTestConnection& c) {
    // Announces 1,000 bytes and closes after 500. The error's detail must keep the transport's
    // text with the 500 missing bytes, while its kind is network.
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
    c.send(bytes.substr(0, 500));
  });
  const auto cut = downloader().download(manifest(bytes), work_.path());
  ASSERT_FALSE(cut.has_value());
  const auto* cutError = std::get_if<BridgeUpdateError>(&cut.error());
  ASSERT_NE(cutError, nullptr);
  EXPECT_EQ(cutError->kind, Kind::network);
  EXPECT_NE(cutError->detail.find("500 bytes remaining"), std::string::npos) << cutError->detail;

  serve([](HttpsTestConnection& c) { c.respond(404, "gone"); });
  EXPECT_EQ(downloader().download(manifest(bytes), work_.path()).error(),
            BridgeUpdateFailure(BridgeUpdateError::httpStatus(404)));

  serve([](HttpsTestConnection& c) {
    // The redirect is not followed: the result is the 302 status, and the other host never sees a
    // request.
    c.respond(302, "", {{"Location", "https://" + testing::kOtherHost + "/image"}});
  });
  EXPECT_EQ(downloader().download(manifest(bytes), work_.path()).error(),
            BridgeUpdateFailure(BridgeUpdateError::httpStatus(302)));
  EXPECT_FALSE(host_.otherHostContacted());
}

TEST_F(BridgeUpdateDownloadTest, AFullDiskIsTheFileSystemsFailureWithTheImagesPath) {
  // 208,953 bytes, so the stream crosses three whole 65,536-byte buffers before its last piece.
  const std::string bytes = imageBytes(3 * 65'536 + 12'345);
  serve([&](HttpsTestConnection& c) { c.respond(200, bytes); });
  const struct {
    const char* name;
    rlim_t room;  // bytes the disk takes before it is full
  } cases[] = {
      {"full while the stream runs", 100'000},
      {"full at the last piece", 3 * 65'536 + 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(image());
    Result<std::filesystem::path, BridgeUpdateFailure> downloaded;
    {
      // The limit holds only inside this block, around the download and nothing else.
      testing::ScopedFileSizeLimit full(c.room);
      downloaded = downloader().download(manifest(bytes), work_.path());
    }
    ASSERT_FALSE(downloaded.has_value());
    // EFBIG is the errno returned for a write beyond the file size limit. The error must carry it
    // together with the image's path.
    EXPECT_EQ(downloaded.error(),
              BridgeUpdateFailure(BridgeSystemError{std::error_code(EFBIG, std::generic_category()),
                                                    image().string()}))
        << failureDescription(downloaded.error());
  }
}

TEST_F(BridgeUpdateDownloadTest, ALinkAtTheImagesNameIsNotFollowed) {
  const std::string bytes = imageBytes(1000);
  serve([&](HttpsTestConnection& c) { c.respond(200, bytes); });
  const auto target = work_.path() / "elsewhere";
  // The link points at a path that does not exist. The download must refuse rather than create
  // that target.
  std::filesystem::create_symlink(target, image());
  EXPECT_EQ(
      downloader().download(manifest(bytes), work_.path()).error(),
      BridgeUpdateFailure(BridgeUpdateError::installFailed("The update could not be saved.")));
  EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
}  // namespace mevaro
