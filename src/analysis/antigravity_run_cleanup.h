#pragma once

// Removal of what Antigravity stores about one conversation. Antigravity keeps every
// conversation, prompt included, in files of its own under the user's home directory H:
//
//   H/.gemini/antigravity-cli/cache/last_conversations.json   {"<working directory>": "<id>"}
//   H/.gemini/antigravity-cli/conversations/<id>.db, <id>.db-wal, <id>.db-shm
//   H/.gemini/antigravity-cli/brain/<id>/                       (a directory)
//   H/.gemini/antigravity-cli/annotations/<id>.pbtxt
//   H/.gemini/antigravity-cli/presence/<id>.lock
//
// The store is a dot-directory of the home directory, which is where a command-line tool
// keeps its state on Linux as on macOS; so on Linux, too, H is the bridge's home directory
// ($HOME, else the password database entry) and the paths below H are the same. Nothing
// outside these names is ever deleted: an id is used only when it is exactly 36 hexadecimal
// digits and hyphens, so it can name no other directory and no path component.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mevaro::AntigravityRunCleanup {

// H/.gemini/antigravity-cli
std::filesystem::path storeDirectory(const std::filesystem::path& home);

// True when `id` is 36 characters, each a hexadecimal digit (either case) or "-".
bool isValidConversationID(std::string_view id);

// The id of the conversation that the tool last held in `workingDirectory`, read from
// last_conversations.json. Keys tried in order: the path as given; the path with symbolic
// links resolved; the path without a leading "/private", or with one added. Nothing when
// the file cannot be read, holds more than 1,000,000 bytes, is not a JSON object whose
// values are all strings, or has none of the keys.
std::optional<std::string> conversationID(const std::filesystem::path& workingDirectory,
                                          const std::filesystem::path& home);

// Deletes the stored files of conversation `id` (the directory brain/<id> with its content;
// symbolic links are removed, never followed). Does nothing for an id that fails
// isValidConversationID. Never fails: missing files and failed deletions are ignored.
void removeRun(std::string_view id, const std::filesystem::path& home);

}  // namespace mevaro::AntigravityRunCleanup
