#pragma once

// A stand-in for the files Antigravity keeps about its conversations under a home directory.

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "analysis/antigravity_run_cleanup.h"

namespace mevaro::testing {

// Creates every stored file of conversation `id`, as the tool would leave them.
inline void storeConversation(const std::filesystem::path& home, const std::string& id) {
  namespace fs = std::filesystem;
  const fs::path store = AntigravityRunCleanup::storeDirectory(home);
  for (const char* dir : {"conversations", "annotations", "presence", "cache"}) {
    fs::create_directories(store / dir);
  }
  fs::create_directories(store / "brain" / id / "notes");
  for (const fs::path& file :
       {store / "conversations" / (id + ".db"), store / "conversations" / (id + ".db-wal"),
        store / "conversations" / (id + ".db-shm"), store / "brain" / id / "plan.md",
        store / "brain" / id / "notes" / "n.md", store / "annotations" / (id + ".pbtxt"),
        store / "presence" / (id + ".lock")}) {
    std::ofstream(file) << "transcript of " << id;
  }
}

// Records `id` as the conversation last held in `workingDirectory` (replacing the table).
inline void recordLastConversation(const std::filesystem::path& home, const std::string& key,
                                   const std::string& id) {
  const auto cache = AntigravityRunCleanup::storeDirectory(home) / "cache";
  std::filesystem::create_directories(cache);
  std::ofstream(cache / "last_conversations.json")
      << "{\"/elsewhere\": \"00000000-0000-0000-0000-000000000000\", \"" << key << "\": \"" << id
      << "\"}";
}

// Every entry below the store, relative to it; the lookup table is left out.
inline std::set<std::string> storedEntries(const std::filesystem::path& home) {
  namespace fs = std::filesystem;
  std::set<std::string> entries;
  const fs::path store = AntigravityRunCleanup::storeDirectory(home);
  if (!fs::exists(store)) return entries;
  for (const auto& entry : fs::recursive_directory_iterator(store)) {
    const std::string relative = entry.path().lexically_relative(store).string();
    if (relative != "cache/last_conversations.json") entries.insert(relative);
  }
  return entries;
}

}  // namespace mevaro::testing
