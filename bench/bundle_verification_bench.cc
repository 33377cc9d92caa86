// Verifying a staged update: the signature of its file list, then every one of its 200 files
// read and hashed against the list, then its Info.plist. Aim: at most 50 ms per bundle.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "update/bundle/application_bundle.h"
#include "update/bundle/property_list.h"
#include "update/stage/image_staging.h"
#include "update/verify/bundle_signature.h"
#include "update/verify/bundle_verifier.h"
#include "update/verify/ed25519.h"

namespace {

namespace fs = std::filesystem;
using namespace mevaro;

constexpr int kFiles = 200;

// A bundle shaped like a release: an 8 MiB executable, an Info.plist and 198 resources of
// 16 KiB in ten folders, signed with a key made for the run.
struct BenchBundle {
  fs::path directory;
  fs::path bundle;
  std::string publicKey;

  BenchBundle() {
    std::string pattern = (fs::temp_directory_path() / "mevaro-bench-XXXXXX").string();
    directory = ::mkdtemp(pattern.data());
    bundle = directory / std::string(kApplicationBundleName);
    fs::create_directories(bundle / "Contents/MacOS");
    std::ofstream(bundle / "Contents/Info.plist") << xmlPropertyList(
        {{"CFBundleIdentifier", std::string(kBridgeBundleIdentifier)}, {"CFBundleVersion", "57"}});
    std::ofstream(bundleExecutablePath(bundle)) << std::string(std::size_t{8} << 20, 'x');
    for (int i = 0; i < kFiles - 2; ++i) {
      const auto folder = bundle / "Contents/Resources" / ("group" + std::to_string(i % 10));
      fs::create_directories(folder);
      std::ofstream(folder / ("resource" + std::to_string(i))) << std::string(16384, 'r');
    }
    const auto key = ed25519::generatePrivateKeyPEM();
    publicKey = *ed25519::publicKeyOf(key);
    if (!signBundle(bundle, key, kBridgeBundleIdentifier, kCodeSigningTeamIdentifier)) {
      std::fprintf(stderr, "signing the bench bundle failed\n");
      std::abort();
    }
  }
  ~BenchBundle() { removeTree(directory); }
};

void verifyBundleOf200Files(benchmark::State& state) {
  const BenchBundle bench;
  BundleVerifier verifier;
  verifier.installed.bundleIdentifier = std::string(kBridgeBundleIdentifier);
  verifier.installed.build = 56;
  verifier.installed.signingKey = bench.publicKey;
  BridgeUpdateManifest manifest;
  manifest.build = 57;
  for (auto _ : state) {
    const auto verified = verifier.verify(bench.bundle, manifest);
    if (!verified) state.SkipWithError(verified.error().errorDescription().c_str());
  }
  state.SetLabel("aim: at most 50 ms per bundle");
}
BENCHMARK(verifyBundleOf200Files)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
