// Feeds arbitrary bytes to the feed decoder and the URL reader, and checks what they accept:
// a decoded manifest is valid and survives being saved and restored; a URL reads the same
// again and a trusted one names the update host.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/text.h"
#include "update/feed/bridge_update_manifest.h"
#include "update/https/update_host.h"
#include "update/https/web_url.h"

namespace mevaro {
namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace
}  // namespace mevaro

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mevaro;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  if (const auto manifest = BridgeUpdateManifest::decode(bytes)) {
    require(manifest->validate().has_value());
    require(BridgeUpdateManifest::isTrusted(manifest->url));
    const auto restored = BridgeUpdateManifest::decodeJSON(manifest->encode());
    require(restored.has_value() && *restored == *manifest);
  }

  if (const auto url = WebURL::parse(bytes)) {
    require(url->text == bytes);
    require(WebURL::parse(url->text) == url);
    if (BridgeUpdateManifest::isTrusted(*url)) {
      require(url->host && text::asciiLower(*url->host) == updateHost());
    }
  }
  return 0;
}
