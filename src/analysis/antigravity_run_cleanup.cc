/*
 * Finds and deletes the files Antigravity keeps for one conversation. conversationID reads the
 * tool's table of last conversations per working directory and tries several spellings of the
 * directory, because the tool may have recorded it differently. removeRun then deletes each file
 * named after an id it validates itself, so it accepts an id from either source.
 */
#include "analysis/antigravity_run_cleanup.h"

#include <nlohmann/json.hpp>

#include <system_error>

#include "platform/file_reader.h"
#include "platform/hex.h"
#include "platform/tree_removal.h"

namespace mevaro::AntigravityRunCleanup {

namespace {

// Callers read one byte more than this, so an oversized file can be told apart from one exactly at
// the limit.
constexpr std::size_t kMaximumLookupFileBytes = 1'000'000;
constexpr std::string_view kPrivatePrefix = "/private";

bool isHexDigitOrHyphen(char c) { return hexDigitValue(c) >= 0 || c == '-'; }

// The keys under which the tool may have recorded `workingDirectory`. It records the
// directory as it saw it, which may differ from ours by resolved links (a temporary
// directory behind a symbolic link) or by the "/private" prefix of macOS's /tmp and /var.
std::vector<std::string> lookupKeys(const std::filesystem::path& workingDirectory) {
  const std::string given = workingDirectory.string();
  std::vector<std::string> keys = {given};
  std::error_code error;
  // Resolution fails, for instance, when the directory no longer exists; that key is then simply
  // left out.
  const std::filesystem::path resolved = std::filesystem::canonical(workingDirectory, error);
  if (!error) keys.push_back(resolved.string());
  if (given.starts_with(kPrivatePrefix)) {
    keys.push_back(given.substr(kPrivatePrefix.size()));
  } else {
    keys.push_back(std::string(kPrivatePrefix) + given);
  }
  return keys;
}

}  // namespace

std::filesystem::path storeDirectory(const std::filesystem::path& home) {
  return home / ".gemini" / "antigravity-cli";
}

bool isValidConversationID(std::string_view id) {
  if (id.size() != 36) return false;
  for (const char c : id) {
    if (!isHexDigitOrHyphen(c)) return false;
  }
  return true;
}

std::optional<std::string> conversationID(const std::filesystem::path& workingDirectory,
                                          const std::filesystem::path& home) {
  const auto bytes = readFileAtMost(storeDirectory(home) / "cache" / "last_conversations.json",
                                    kMaximumLookupFileBytes + 1);
  if (!bytes || bytes->size() > kMaximumLookupFileBytes) return std::nullopt;
  const nlohmann::json table = nlohmann::json::parse(*bytes, nullptr, false);
  if (!table.is_object()) return std::nullopt;
  for (const auto& [key, value] : table.items()) {
    // Checking every value first means the get<std::string> below cannot throw on whichever key
    // matches.
    if (!value.is_string()) return std::nullopt;
  }
  for (const std::string& key : lookupKeys(workingDirectory)) {
    if (const auto it = table.find(key); it != table.end()) return it->get<std::string>();
  }
  return std::nullopt;
}

void removeRun(std::string_view id, const std::filesystem::path& home) {
  // The check runs before any path is built, so an id holding "/" or "." never becomes part of a
  // path.
  if (!isValidConversationID(id)) return;
  const std::filesystem::path store = storeDirectory(home);
  const std::string name(id);
  std::error_code ignored;
  // Each removal reports into the ignored code, so one missing file does not stop the rest.
  std::filesystem::remove(store / "conversations" / (name + ".db"), ignored);
  std::filesystem::remove(store / "conversations" / (name + ".db-wal"), ignored);
  std::filesystem::remove(store / "conversations" / (name + ".db-shm"), ignored);
  removeTree(store / "brain" / name);
  std::filesystem::remove(store / "annotations" / (name + ".pbtxt"), ignored);
  std::filesystem::remove(store / "presence" / (name + ".lock"), ignored);
}

}  // namespace mevaro::AntigravityRunCleanup
