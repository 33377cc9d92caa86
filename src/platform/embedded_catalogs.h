#pragma once

// The compiled gettext catalogs of po/*.po, embedded at build time.

#include <span>
#include <string_view>
#include <vector>

namespace mevaro {

struct EmbeddedCatalog {
  std::string_view language;             // the po file's name, for example "cs"
  std::span<const unsigned char> bytes;  // the .mo file
};

const std::vector<EmbeddedCatalog>& embeddedCatalogs();

}  // namespace mevaro
