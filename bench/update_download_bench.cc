// The download of a 64 MiB update image from a local HTTPS server: written to disk and hashed
// on the way, against `curl -o` fetching the same image to the same disk. The server runs in
// a child process, so the memory figure is the download's own: the peak resident size during
// a download minus the resident size just before it, after the feed has been checked once as
// a bridge always does first. Every request loads the system's certificate store.
//
// Aims: at least 80% of curl's speed; at most 2 MiB above idle.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/https_test_server.h"
#include "update/download/image_downloader.h"
#include "update/download/image_file.h"
#include "update/download/sha256_hasher.h"
#include "update/feed/bridge_update_checker.h"
#include "update/https/update_host.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kImageBytes = 64 << 20;
constexpr int kRounds = 5;

std::string imageBytes() {
  std::string bytes(kImageBytes, '\0');
  std::uint64_t state = 88172645463325252ULL;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<char>(state);
  }
  return bytes;
}

// The server lives in a child until the parent closes its end of `control`.
struct ServerProcess {
  pid_t pid = -1;
  int control = -1;
  std::uint16_t port = 0;
  std::string authorityFile;
};

ServerProcess startServer(const std::string& image) {
  int toParent[2];
  int fromParent[2];
  if (::pipe(toParent) != 0 || ::pipe(fromParent) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(toParent[0]);
    ::close(fromParent[1]);
    {
      mevaro::testing::HttpsTestServer server({std::string(mevaro::updateHost())});
      server.handle("/bridge/image.squashfs",
                    [&image](const auto&, auto& connection) { connection.respond(200, image); });
      const std::string line =
          std::to_string(server.port()) + " " + server.certificateAuthorityFile().string() + "\n";
      if (::write(toParent[1], line.data(), line.size()) < 0) std::_Exit(1);
      char byte;
      while (::read(fromParent[0], &byte, 1) > 0) {
      }
    }
    std::_Exit(0);
  }
  ::close(toParent[1]);
  ::close(fromParent[0]);
  std::string line;
  char c;
  while (::read(toParent[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(toParent[0]);
  const auto space = line.find(' ');
  return {pid, fromParent[1], static_cast<std::uint16_t>(std::stoi(line.substr(0, space))),
          line.substr(space + 1)};
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double curlSeconds(const ServerProcess& server, const std::string& url,
                   const std::filesystem::path& authorities, const std::filesystem::path& output) {
  const std::string host(mevaro::updateHost());
  const std::string route = host + ":443:127.0.0.1:" + std::to_string(server.port);
  std::vector<std::string> words = {
      "curl",         "-sS",           "--cacert",  authorities.string(),
      "--connect-to", route,           "--noproxy", "*",
      "-o",           output.string(), url};
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = -1;
  if (::posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return seconds(Clock::now() - start);
}

long statusField(const char* name) {
  std::ifstream in("/proc/self/status");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == name) {
      in >> value;
      return value;
    }
    in.ignore(4096, '\n');
  }
  return -1;
}

// Resident size in KiB, sampled every millisecond on a thread of its own while alive: the
// kernel's own peak figure is only brought up to date at certain events.
class ResidentPeak {
 public:
  ResidentPeak()
      : sampler_([this](const std::stop_token& stop) {
          while (!stop.stop_requested()) {
            peak_ = std::max(peak_.load(), resident());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  long stop() {
    sampler_.request_stop();
    sampler_.join();
    return std::max({peak_.load(), resident(), statusField("VmHWM:")});
  }
  static long resident() {
    std::ifstream in("/proc/self/statm");
    long pages = 0;
    long residentPages = 0;
    in >> pages >> residentPages;
    return residentPages * (::sysconf(_SC_PAGESIZE) / 1024);
  }

 private:
  std::atomic<long> peak_{0};
  std::jthread sampler_;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  const std::string image = imageBytes();
  mevaro::Sha256Hasher hasher;
  hasher.update(image);
  const std::string digest = hasher.finish();
  ServerProcess server = startServer(image);

  const std::filesystem::path work = std::filesystem::temp_directory_path() /
                                     ("mevaro-download-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(work);
  const std::string url = "https://" + std::string(mevaro::updateHost()) + "/bridge/image.squashfs";

  mevaro::BridgeUpdateManifest manifest;
  manifest.version = "1.1";
  manifest.build = 58;
  manifest.minimumSystemVersion = "2.36";
  manifest.url = *mevaro::WebURL::parse(url);
  manifest.sha256 = digest;
  manifest.size = static_cast<std::int64_t>(image.size());

  // The system's certificate store plus the server's authority, so every request loads as
  // many certificates as a release does.
  const auto authorities = work / "authorities.pem";
  {
    std::ofstream out(authorities);
    out << std::ifstream("/etc/ssl/certs/ca-certificates.crt").rdbuf();
    out << std::ifstream(server.authorityFile).rdbuf();
  }
  mevaro::ImageDownloader downloader;
  downloader.session.certificateAuthorities = authorities;
  downloader.session.connectTo = {std::string(mevaro::updateHost()) +
                                  ":443:127.0.0.1:" + std::to_string(server.port)};

  // A bridge downloads only after it has checked the feed, which starts the TLS library.
  mevaro::BridgeUpdateChecker checker{downloader.session};
  checker.feedURL =
      *mevaro::WebURL::parse("https://" + std::string(mevaro::updateHost()) + "/none");
  (void)checker.fetchManifest();

  std::vector<double> ours;
  std::vector<double> theirs;
  double extraMiB = 0;
  bool ok = true;
  for (int round = 0; round < kRounds && ok; ++round) {
    std::filesystem::remove(work / "curl.img");
    const double curl = curlSeconds(server, url, authorities, work / "curl.img");
    if (curl < 0) {
      std::printf("curl -o failed\n");
      ok = false;
      break;
    }
    theirs.push_back(curl);

    std::filesystem::remove(work / mevaro::imageFileName(58));
    std::ofstream("/proc/self/clear_refs") << "5";
    const long idleKiB = ResidentPeak::resident();
    ResidentPeak peak;
    const auto start = Clock::now();
    const auto downloaded = downloader.download(manifest, work);
    const double elapsed = seconds(Clock::now() - start);
    extraMiB = std::max(extraMiB, static_cast<double>(peak.stop() - idleKiB) / 1024.0);
    if (!downloaded) {
      std::printf("download failed: %s\n", mevaro::failureDescription(downloaded.error()).c_str());
      ok = false;
      break;
    }
    ours.push_back(elapsed);
  }

  ::close(server.control);
  ::waitpid(server.pid, nullptr, 0);
  std::filesystem::remove_all(work);
  if (!ok) return 1;

  const double mib = static_cast<double>(kImageBytes) / (1 << 20);
  const double oursRate = mib / median(ours);
  const double curlRate = mib / median(theirs);
  const double ratio = oursRate / curlRate;
  std::printf("64 MiB image over local HTTPS, median of %d rounds\n", kRounds);
  std::printf("  download + SHA-256 : %7.1f MiB/s\n", oursRate);
  std::printf("  curl -o            : %7.1f MiB/s\n", curlRate);
  std::printf("  ratio              : %7.0f %%   (aim >= 80 %%)  %s\n", ratio * 100,
              ratio >= 0.8 ? "met" : "MISSED");
  std::printf("  peak memory        : %7.2f MiB above idle, worst round   (aim <= 2 MiB)  %s\n",
              extraMiB, extraMiB <= 2.0 ? "met" : "MISSED");
  return 0;
}
