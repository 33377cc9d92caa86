#include "platform/user_defaults.h"
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/base64.h"
#include "platform/paths.h"
#include "platform/result.h"
#include "platform/uuid.h"

namespace mevaro {

namespace {

using nlohmann::json;

constexpr std::string_view kDateKey = "$date";
constexpr std::string_view kDataKey = "$data";

// The file's bytes; nothing when the file does not exist; an errno value when it exists but
// cannot be read.
Result<std::optional<std::string>, int> readWholeFile(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
    return makeUnexpected(errno);
  }
  std::string text;
  std::array<char, 16384> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return makeUnexpected(error);
    }
    if (n == 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(text));
}

// Anything but a JSON object counts as an empty domain.
json parseDomain(const std::string& text) {
  json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return json::object();
  return parsed;
}

json readDomain(const std::filesystem::path& file) {
  auto text = readWholeFile(file);
  if (!text || !*text) return json::object();
  return parseDomain(**text);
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

// Creates missing directories owner-only. chmod after mkdir, because the umask may have
// taken bits away that the owner needs.
bool ensureDirectory(const std::filesystem::path& dir) {
  struct stat info {};
  if (::stat(dir.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  if (errno != ENOENT) return false;
  const std::filesystem::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir && !ensureDirectory(parent)) return false;
  if (::mkdir(dir.c_str(), 0700) != 0) {
    return errno == EEXIST && ::stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  }
  ::chmod(dir.c_str(), 0700);
  return true;
}

// Readers see either the old or the new domain, never a partial one.
bool replaceFile(const std::filesystem::path& file, std::string_view text) {
  std::filesystem::path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  if (!ensureDirectory(dir)) return false;
  return replaceFileAtomically(file, text, 0600).has_value();
}

// Applies `change` to the current domain under the file's writer mutex and writes the
// result. `change` answers whether it changed anything. A file that exists but cannot be
// read is not overwritten: that would drop every other key.
template <typename Change>
bool modifyDomain(const std::filesystem::path& file, Change&& change) {
  std::lock_guard guard(writerMutex(file));
  auto text = readWholeFile(file);
  if (!text) return false;
  json domain = *text ? parseDomain(**text) : json::object();
  if (!change(domain)) return true;
  // Strings that are not valid UTF-8 are written with U+FFFD rather than failing the write.
  const std::string encoded = domain.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
  return replaceFile(file, encoded);
}

// "2025-03-04T09:15:00Z": UTC, whole seconds, years 0000 to 9999.
std::optional<std::string> formatDate(std::chrono::system_clock::time_point date) {
  using namespace std::chrono;
  const auto seconds = floor<std::chrono::seconds>(date);
  const auto day = floor<days>(seconds);
  const year_month_day ymd{day};
  const int y = static_cast<int>(ymd.year());
  if (y < 0 || y > 9999) return std::nullopt;
  const long long inDay = (seconds - day).count();
  std::string text = "0000-00-00T00:00:00Z";
  auto put = [&text](std::size_t at, long long value, std::size_t width) {
    for (std::size_t i = width; i > 0; --i, value /= 10) {
      text[at + i - 1] = static_cast<char>('0' + value % 10);
    }
  };
  put(0, y, 4);
  put(5, static_cast<unsigned>(ymd.month()), 2);
  put(8, static_cast<unsigned>(ymd.day()), 2);
  put(11, inDay / 3600, 2);
  put(14, inDay / 60 % 60, 2);
  put(17, inDay % 60, 2);
  return text;
}

std::optional<std::chrono::system_clock::time_point> parseDate(std::string_view text) {
  using namespace std::chrono;
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return std::nullopt;
  }
  auto number = [&](std::size_t at, std::size_t length) {
    int value = 0;
    for (std::size_t i = at; i < at + length; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  const year_month_day ymd{year{number(0, 4)}, month{static_cast<unsigned>(number(5, 2))},
                           day{static_cast<unsigned>(number(8, 2))}};
  const int h = number(11, 2), m = number(14, 2), s = number(17, 2);
  if (!ymd.ok() || h > 23 || m > 59 || s > 59) return std::nullopt;
  return system_clock::time_point(sys_days{ymd} + hours{h} + minutes{m} + std::chrono::seconds{s});
}

// The string inside a one-member wrapper object such as {"$date": "..."}.
std::optional<std::string> wrapped(const std::optional<json>& value, std::string_view member) {
  if (!value || !value->is_object() || value->size() != 1) return std::nullopt;
  const auto it = value->find(member);
  if (it == value->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {}

UserDefaults UserDefaults::standard() { return UserDefaults(paths::bridgeDefaultsFile()); }

UserDefaults UserDefaults::sharedGroup() { return UserDefaults(paths::sharedDefaultsFile()); }

std::optional<json> UserDefaults::object(std::string_view key) const {
  json domain = readDomain(file_);
  const auto it = domain.find(key);
  if (it == domain.end()) return std::nullopt;
  return std::move(*it);
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
  auto value = object(key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<bool> UserDefaults::boolean(std::string_view key) const {
  auto value = object(key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

// is_number_integer() is false for booleans and for numbers written with a fraction or an
// exponent, so 60.0 does not read as 60.
std::optional<std::int64_t> UserDefaults::integer(std::string_view key) const {
  auto value = object(key);
  if (!value || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned() &&
      value->get<std::uint64_t>() >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return value->get<std::int64_t>();
}

std::optional<std::vector<std::string>> UserDefaults::stringArray(std::string_view key) const {
  auto value = object(key);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::string> strings;
  for (const auto& element : *value) {
    if (!element.is_string()) return std::nullopt;
    strings.push_back(element.get<std::string>());
  }
  return strings;
}

std::optional<std::chrono::system_clock::time_point> UserDefaults::date(
    std::string_view key) const {
  auto text = wrapped(object(key), kDateKey);
  if (!text) return std::nullopt;
  return parseDate(*text);
}

std::optional<std::string> UserDefaults::data(std::string_view key) const {
  auto text = wrapped(object(key), kDataKey);
  if (!text) return std::nullopt;
  return base64Decode(*text);
}

bool UserDefaults::set(std::string_view key, json value) {
  return modifyDomain(file_, [&](json& domain) {
    domain[std::string(key)] = std::move(value);
    return true;
  });
}

bool UserDefaults::setDate(std::string_view key, std::chrono::system_clock::time_point date) {
  auto text = formatDate(date);
  if (!text) return false;
  return set(key, json{{std::string(kDateKey), *text}});
}

bool UserDefaults::setData(std::string_view key, std::string_view bytes) {
  return set(key, json{{std::string(kDataKey), base64Encode(bytes)}});
}

bool UserDefaults::remove(std::string_view key) {
  return modifyDomain(file_, [&](json& domain) { return domain.erase(std::string(key)) > 0; });
}

}  // namespace mevaro
