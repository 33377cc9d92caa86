#include "platform/user_defaults.h"

#include <cerrno>
#include <limits>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/base64.h"
#include "platform/file_reader.h"
#include "platform/iso8601_date.h"
#include "platform/paths.h"
#include "platform/private_directory.h"

namespace mevaro {

namespace {

using nlohmann::json;

constexpr std::string_view kDateKey = "$date";
constexpr std::string_view kDataKey = "$data";

// Whether arrays and objects nest deeper than `limit` in `text`. One pass that skips
// strings and never recurses, run before the parser so that neither the parser nor the
// copies, comparisons and encodings after it ever meet deeper data.
bool nestsDeeperThan(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// The domain in the file. A missing file, text that is not JSON and JSON that is not an
// object are an empty domain; a file that exists but cannot be read, or nests too deep, is
// an error, so a writer never replaces what it could not see.
Result<json, UserDefaultsError> readDomain(const std::filesystem::path& file) {
  auto text = readFileAtMost(file);
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory ||
        text.error() == std::errc::not_a_directory) {
      return json::object();
    }
    return makeUnexpected(UserDefaultsError{UserDefaultsError::Kind::unreadable, text.error()});
  }
  if (nestsDeeperThan(*text, UserDefaults::maximumNesting)) {
    return makeUnexpected(UserDefaultsError{UserDefaultsError::Kind::damaged, {}});
  }
  json parsed = json::parse(*text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return json::object();
  return parsed;
}

// One member per line, each value compact: the file grows with its contents, never with
// their depth. Strings that are not valid UTF-8 are written with U+FFFD rather than failing.
std::string encodeDomain(const json& domain) {
  if (domain.empty()) return "{}\n";
  std::string text = "{";
  const char* separator = "\n  ";
  for (const auto& [key, value] : domain.items()) {
    text.append(separator);
    separator = ",\n  ";
    text.append(json(key).dump(-1, ' ', false, json::error_handler_t::replace));
    text.append(": ");
    text.append(value.dump(-1, ' ', false, json::error_handler_t::replace));
  }
  text.append("\n}\n");
  return text;
}

// Writers of the same file within this process take turns, so concurrent read-modify-write
// cycles lose no key. Entries live as long as the process: there is one per domain file.
std::mutex& writerMutex(const std::filesystem::path& file) {
  static std::mutex registryMutex;
  static auto* registry = new std::map<std::string, std::mutex>();
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(file, ec);
  const std::string key = (ec ? file : absolute).lexically_normal().string();
  std::lock_guard guard(registryMutex);
  return (*registry)[key];
}

// Readers see either the old or the new domain, never a partial one.
Result<void, UserDefaultsError> replaceFile(const std::filesystem::path& file,
                                            std::string_view text) {
  std::filesystem::path directory = file.parent_path();
  if (directory.empty()) directory = ".";
  if (auto made = createPrivateDirectories(directory); !made) {
    return makeUnexpected(
        UserDefaultsError{UserDefaultsError::Kind::writeFailed, made.error().code});
  }
  if (auto written = replaceFileAtomically(file, text, 0600); !written) {
    return makeUnexpected(UserDefaultsError{UserDefaultsError::Kind::writeFailed, written.error()});
  }
  return {};
}

// Applies `change` to the current domain under the file's writer mutex and writes the
// result when `change` answers that it changed something.
template <typename Change>
Result<void, UserDefaultsError> modifyDomain(const std::filesystem::path& file, Change&& change) {
  std::lock_guard guard(writerMutex(file));
  auto domain = readDomain(file);
  if (!domain) return makeUnexpected(domain.error());
  if (!change(*domain)) return {};
  return replaceFile(file, encodeDomain(*domain));
}

// The string inside a one-member wrapper object such as {"$date": "..."}.
std::optional<std::string> wrapped(const json* value, std::string_view member) {
  if (value == nullptr || !value->is_object() || value->size() != 1) return std::nullopt;
  const auto it = value->find(member);
  if (it == value->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {}

UserDefaults UserDefaults::standard() { return UserDefaults(paths::bridgeDefaultsFile()); }

UserDefaults UserDefaults::sharedGroup() { return UserDefaults(paths::sharedDefaultsFile()); }

UserDefaults::Snapshot UserDefaults::snapshot() const {
  auto read = readDomain(file_);
  return Snapshot(read ? std::move(*read) : json::object());
}

const json* UserDefaults::Snapshot::find(std::string_view key) const {
  const auto it = domain_.find(key);
  return it == domain_.end() ? nullptr : &*it;
}

std::optional<json> UserDefaults::Snapshot::object(std::string_view key) const {
  if (const json* value = find(key)) return *value;
  return std::nullopt;
}

std::optional<std::string> UserDefaults::Snapshot::string(std::string_view key) const {
  const json* value = find(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<bool> UserDefaults::Snapshot::boolean(std::string_view key) const {
  const json* value = find(key);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

// is_number_integer() is false for booleans and for numbers written with a fraction or an
// exponent, so 60.0 does not read as 60.
std::optional<std::int64_t> UserDefaults::Snapshot::integer(std::string_view key) const {
  const json* value = find(key);
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned() &&
      value->get<std::uint64_t>() >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return value->get<std::int64_t>();
}

std::optional<std::vector<std::string>> UserDefaults::Snapshot::stringArray(
    std::string_view key) const {
  const json* value = find(key);
  if (value == nullptr || !value->is_array()) return std::nullopt;
  std::vector<std::string> strings;
  strings.reserve(value->size());
  for (const auto& element : *value) {
    if (!element.is_string()) return std::nullopt;
    strings.push_back(element.get<std::string>());
  }
  return strings;
}

std::optional<std::chrono::system_clock::time_point> UserDefaults::Snapshot::date(
    std::string_view key) const {
  auto text = wrapped(find(key), kDateKey);
  if (!text) return std::nullopt;
  return parseISO8601Date(*text);
}

std::optional<std::string> UserDefaults::Snapshot::data(std::string_view key) const {
  auto text = wrapped(find(key), kDataKey);
  if (!text) return std::nullopt;
  return base64Decode(*text);
}

std::optional<json> UserDefaults::object(std::string_view key) const {
  return snapshot().object(key);
}
std::optional<std::string> UserDefaults::string(std::string_view key) const {
  return snapshot().string(key);
}
std::optional<bool> UserDefaults::boolean(std::string_view key) const {
  return snapshot().boolean(key);
}
std::optional<std::int64_t> UserDefaults::integer(std::string_view key) const {
  return snapshot().integer(key);
}
std::optional<std::vector<std::string>> UserDefaults::stringArray(std::string_view key) const {
  return snapshot().stringArray(key);
}
std::optional<std::chrono::system_clock::time_point> UserDefaults::date(
    std::string_view key) const {
  return snapshot().date(key);
}
std::optional<std::string> UserDefaults::data(std::string_view key) const {
  return snapshot().data(key);
}

Result<void, UserDefaultsError> UserDefaults::set(std::string_view key, json value) {
  return modifyDomain(file_, [&](json& domain) {
    auto [at, added] = domain.emplace(std::string(key), json());
    if (!added && *at == value) return false;
    *at = std::move(value);
    return true;
  });
}

Result<void, UserDefaultsError> UserDefaults::setDate(std::string_view key,
                                                      std::chrono::system_clock::time_point date) {
  return set(key, json{{std::string(kDateKey), formatISO8601Date(date)}});
}

Result<void, UserDefaultsError> UserDefaults::setData(std::string_view key,
                                                      std::string_view bytes) {
  return set(key, json{{std::string(kDataKey), base64Encode(bytes)}});
}

Result<void, UserDefaultsError> UserDefaults::remove(std::string_view key) {
  return modifyDomain(file_, [&](json& domain) { return domain.erase(std::string(key)) > 0; });
}

}  // namespace mevaro
