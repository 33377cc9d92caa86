/*
 * Converts a property list in any format libplist reads into the PropertyListValue tree, and
 * writes a flat string dictionary as XML. parsePropertyList bounds the input size, has libplist
 * build a node tree, and owns its root until convert has copied everything out. convert walks the
 * tree recursively, caps the nesting depth and maps each node type; unsupported types become
 * Other. Strings and iterators that libplist hands out are released with free.
 */
#include "update/bundle/property_list.h"

#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <memory>

namespace mevaro {

namespace {

constexpr std::size_t kMaximumBytes = std::size_t{16} << 20;
// The root is depth 0, so 65 nested levels are accepted; anything deeper fails the whole parse.
constexpr int kMaximumDepth = 64;

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using OwnedPlist = std::unique_ptr<void, PlistFree>;

struct MemoryFree {
  void operator()(void* memory) const { std::free(memory); }
};

std::string stringOf(plist_t node) {
  char* raw = nullptr;
  plist_get_string_val(node, &raw);
  // The string is freed on every return, including when libplist gave none.
  const std::unique_ptr<char, MemoryFree> owned(raw);
  return raw == nullptr ? std::string() : std::string(raw);
}

std::optional<PropertyListValue> convert(plist_t node, int depth) {
  if (depth > kMaximumDepth) return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_STRING:
      return PropertyListValue{stringOf(node)};
    case PLIST_UINT: {
      // libplist keeps every integer as 64 bits; values above INT64_MAX are negative
      // numbers written in two's complement, as the binary format stores them.
      std::uint64_t raw = 0;
      plist_get_uint_val(node, &raw);
      // A stored 18446744073709551615 comes out as -1.
      return PropertyListValue{static_cast<std::int64_t>(raw)};
    }
    case PLIST_BOOLEAN: {
      std::uint8_t raw = 0;
      plist_get_bool_val(node, &raw);
      return PropertyListValue{raw != 0};
    }
    case PLIST_ARRAY: {
      PropertyListValue::Array items;
      const std::uint32_t count = plist_array_get_size(node);
      items.reserve(count);
      for (std::uint32_t i = 0; i < count; ++i) {
        auto item = convert(plist_array_get_item(node, i), depth + 1);
        // One element that fails to convert fails the whole parse; no partial array is returned.
        if (!item) return std::nullopt;
        items.push_back(std::move(*item));
      }
      return PropertyListValue{std::move(items)};
    }
    case PLIST_DICT: {
      PropertyListValue::Dictionary entries;
      plist_dict_iter rawIterator = nullptr;
      plist_dict_new_iter(node, &rawIterator);
      const std::unique_ptr<void, MemoryFree> iterator(rawIterator);
      while (true) {
        char* rawKey = nullptr;
        plist_t child = nullptr;
        plist_dict_next_item(node, iterator.get(), &rawKey, &child);
        // The key is freed on every pass, including the last one, where child is null and the loop
        // ends.
        const std::unique_ptr<char, MemoryFree> key(rawKey);
        if (child == nullptr) break;
        auto value = convert(child, depth + 1);
        if (!value) return std::nullopt;
        // insert_or_assign lets a repeated key keep its later value; a null key is stored as "".
        entries.insert_or_assign(rawKey == nullptr ? std::string() : std::string(rawKey),
                                 std::move(*value));
      }
      return PropertyListValue{std::move(entries)};
    }
    default:
      // Reals, dates, data and the other node types keep their place in the tree, but not their
      // value.
      return PropertyListValue{PropertyListValue::Other{}};
  }
}

}  // namespace

std::optional<PropertyListValue> parsePropertyList(std::string_view bytes) {
  // Rejecting more than 16 MiB here also keeps the size within the uint32_t that libplist takes.
  if (bytes.empty() || bytes.size() > kMaximumBytes) return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  if (root == nullptr) return std::nullopt;
  OwnedPlist owned(root);
  return convert(root, 0);
}

std::string xmlPropertyList(const std::map<std::string, std::string>& entries) {
  OwnedPlist dictionary(plist_new_dict());
  for (const auto& [key, value] : entries) {
    // The dictionary takes ownership of each new string node and frees it with itself; std::map
    // writes the keys in sorted order.
    plist_dict_set_item(dictionary.get(), key.c_str(), plist_new_string(value.c_str()));
  }
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(dictionary.get(), &xml, &length);
  // Exactly length bytes are copied, and a failed conversion (null xml) gives an empty string.
  std::string text(xml == nullptr ? "" : xml, xml == nullptr ? 0 : length);
  plist_to_xml_free(xml);
  return text;
}

}  // namespace mevaro
