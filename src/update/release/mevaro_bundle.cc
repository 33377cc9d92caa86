// mevaro-bundle: the release side of the self-update. Builds the application bundle
// "Mevaro CLI Bridge.app" around an executable, signs the list of its files, packs it into a
// squashfs image and prints the manifest of that image as JSON for the update feed.
//
//   mevaro-bundle --executable FILE --version TEXT --build NUMBER --key PRIVATE.pem
//                 --output DIRECTORY [--resources DIRECTORY] [--url URL]
//                 [--minimum-system-version VERSION] [--identifier ID]
//   mevaro-bundle --help
//
// The tray app's module (mevaro-bridge-tray.so) beside the executable goes into the bundle
// beside it too. The output directory must not exist yet; it receives the bundle and
// MevaroCLIBridge-<build>.squashfs, which holds the bundle and, beside it, the link
// "mevaro-bridge" to its executable. Exits 0 after printing the manifest, 1 with a message on
// standard error otherwise.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/decimal.h"
#include "platform/unique_fd.h"
#include "update/bundle/application_bundle.h"
#include "update/bundle/property_list.h"
#include "update/download/sha256_hasher.h"
#include "update/https/update_host.h"
#include "update/stage/bundle_copy.h"
#include "update/tool_process.h"
#include "update/verify/bundle_signature.h"

namespace {

using mevaro::kApplicationBundleName;
namespace fs = std::filesystem;

struct Options {
  fs::path executable;
  std::string version;
  std::int64_t build = 0;
  fs::path key;
  fs::path output;
  std::optional<fs::path> resources;
  std::string url;
  std::string minimumSystemVersion = "1";
  std::string identifier = std::string(mevaro::kBridgeBundleIdentifier);
};

constexpr const char* kUsage =
    "usage: mevaro-bundle --executable FILE --version TEXT --build NUMBER --key PRIVATE.pem\n"
    "                     --output DIRECTORY [--resources DIRECTORY] [--url URL]\n"
    "                     [--minimum-system-version VERSION] [--identifier ID]\n"
    "\n"
    "Builds the bundle \"Mevaro CLI Bridge.app\" around the executable (with the tray module\n"
    "beside it, when there is one), signs its list of files with the Ed25519 key, packs it\n"
    "into DIRECTORY/MevaroCLIBridge-NUMBER.squashfs beside a link \"mevaro-bridge\" to its\n"
    "executable, and prints the image's manifest as JSON.\n"
    "DIRECTORY must not exist yet.\n"
    "\n"
    "  --executable FILE          the program the bundle runs\n"
    "  --version TEXT             the version people read, such as 1.4\n"
    "  --build NUMBER             the build number, a whole number of at least 1\n"
    "  --key PRIVATE.pem          the Ed25519 private key that signs the release\n"
    "  --output DIRECTORY         where the bundle and the image go\n"
    "  --resources DIRECTORY      copied into the bundle's Contents/Resources\n"
    "  --url URL                  where the image will be published (default: the update host)\n"
    "  --minimum-system-version VERSION\n"
    "                             the oldest C library version the release runs on (default 1)\n"
    "  --identifier ID            the bundle identifier (default net.lumquist.mevaro.bridge)\n"
    "  --help                     prints this text\n";

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "mevaro-bundle: " << message << "\n";
  std::exit(1);
}

Options parseOptions(int argc, char** argv) {
  Options options;
  std::map<std::string, std::string> values;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
      std::cout << kUsage;
      std::exit(0);
    }
  }
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name.rfind("--", 0) != 0 || i + 1 >= argc) fail("unexpected argument " + name);
    values[name.substr(2)] = argv[++i];
  }
  const auto take = [&](const std::string& name, bool required) -> std::optional<std::string> {
    const auto found = values.find(name);
    if (found == values.end()) {
      if (required) fail("--" + name + " is required");
      return std::nullopt;
    }
    std::string value = found->second;
    values.erase(found);
    return value;
  };
  options.executable = *take("executable", true);
  options.version = *take("version", true);
  const auto build = mevaro::parseSignedDecimal(*take("build", true));
  if (!build || *build < 1) fail("--build must be a whole number of at least 1");
  options.build = *build;
  options.key = *take("key", true);
  options.output = *take("output", true);
  if (auto resources = take("resources", false)) options.resources = fs::path(*resources);
  options.url = take("url", false).value_or("");
  if (auto minimum = take("minimum-system-version", false)) options.minimumSystemVersion = *minimum;
  if (auto identifier = take("identifier", false)) options.identifier = *identifier;
  if (!values.empty()) fail("unknown option --" + values.begin()->first);
  if (options.url.empty()) {
    options.url = "https://" + std::string(mevaro::updateHost()) + "/bridge/MevaroCLIBridge-" +
                  std::to_string(options.build) + ".squashfs";
  }
  return options;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void writeFile(const fs::path& path, const std::string& bytes, fs::perms mode) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  if (!out) fail("cannot write " + path.string());
  fs::permissions(path, mode);
}

std::string digestOf(const fs::path& path) {
  auto digest = mevaro::sha256OfFile(path);
  if (!digest) fail("cannot read " + path.string() + ": " + digest.error().message());
  return *digest;
}

}  // namespace

int makeRelease(int argc, char** argv) {
  const Options options = parseOptions(argc, argv);
  std::error_code error;
  if (fs::exists(options.output, error)) fail(options.output.string() + " exists already");
  const fs::path bundle = options.output / std::string(kApplicationBundleName);
  const fs::path contents = bundle / "Contents";
  fs::create_directories(contents / "MacOS", error);
  if (error) fail("cannot create " + contents.string() + ": " + error.message());
  fs::permissions(options.output, fs::perms(0755));

  writeFile(
      contents / "Info.plist",
      mevaro::xmlPropertyList({{"CFBundleExecutable", std::string(mevaro::kBundleExecutableName)},
                               {"CFBundleIdentifier", options.identifier},
                               {"CFBundleName", "Mevaro CLI Bridge"},
                               {"CFBundleShortVersionString", options.version},
                               {"CFBundleVersion", std::to_string(options.build)}}),
      fs::perms(0644));
  writeFile(mevaro::bundleExecutablePath(bundle), readFile(options.executable), fs::perms(0755));
  // The tray app's module travels beside the executable, so an installed release keeps its
  // tray icon; a build without one (headless only) makes a bundle without it.
  const fs::path trayModule =
      options.executable.parent_path() / std::string(mevaro::kTrayModuleName);
  if (fs::is_regular_file(trayModule, error)) {
    writeFile(contents / "MacOS" / std::string(mevaro::kTrayModuleName), readFile(trayModule),
              fs::perms(0755));
  }
  if (options.resources) {
    auto copied = mevaro::copyBundleTree(*options.resources, contents / "Resources");
    if (!copied) fail("resources: " + copied.error());
  }

  auto signature = mevaro::signBundle(bundle, readFile(options.key), options.identifier,
                                      mevaro::kCodeSigningTeamIdentifier);
  if (!signature) fail("cannot sign the bundle: " + signature.error());

  const fs::path image =
      options.output / ("MevaroCLIBridge-" + std::to_string(options.build) + ".squashfs");
  // Owned by root and dated at the epoch, so one bundle always makes the same image. Beside
  // the bundle, at the image's top, the link "mevaro-bridge" leads to its executable, so a
  // person who opens the image runs "<image>/mevaro-bridge" without reading the bundle's
  // inner layout; the executable still finds its bundle, as the kernel names the link's
  // target as the running program. The top is 0755 like every folder of the bundle: an
  // image extracted by hand leaves no folder others may write to.
  const std::string link = std::string(mevaro::kBundleExecutableName) + " s 777 0 0 " +
                           (fs::path(std::string(kApplicationBundleName)) / "Contents" / "MacOS" /
                            std::string(mevaro::kBundleExecutableName))
                               .string();
  auto packed = mevaro::runTool("/usr/bin/mksquashfs",
                                {bundle.string(), image.string(), "-noappend", "-keep-as-directory",
                                 "-all-root", "-root-mode", "755", "-no-xattrs", "-mkfs-time", "0",
                                 "-all-time", "0", "-quiet", "-no-progress", "-p", link},
                                std::chrono::minutes(10));
  if (!packed) fail("cannot start mksquashfs: " + packed.error().description());
  if (packed->status != 0) fail("mksquashfs failed: " + packed->errorText());

  const nlohmann::json manifest = {
      {"schemaVersion", 1},
      {"version", options.version},
      {"build", options.build},
      {"minimumSystemVersion", options.minimumSystemVersion},
      {"url", options.url},
      {"sha256", digestOf(image)},
      {"size", static_cast<std::int64_t>(fs::file_size(image))},
  };
  std::cout << manifest.dump(2) << "\n";
  return 0;
}

int main(int argc, char** argv) {
  try {
    return makeRelease(argc, argv);
  } catch (const std::exception& exception) {
    fail(exception.what());
  }
}
