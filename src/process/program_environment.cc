/*
 * Builds a run's environment: the usable front folders are joined into a new PATH value, every
 * base entry except PATH is copied, the new PATH entry is appended, and a null-terminated execve
 * pointer array is made over the copies.
 */
#include "process/program_environment.h"

#include <unistd.h>

#include <string_view>

namespace mevaro {

namespace {

constexpr std::string_view kPathEntry = "PATH=";

// What the C library searches when PATH is unset (confstr's _CS_PATH).
std::string defaultSearchPath() {
  const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
  // confstr counts the terminating null, and a count of 0 means no value. For example,
  // "/bin:/usr/bin" gives 14 and is trimmed to 13 below.
  if (size == 0) return "/bin:/usr/bin";
  std::string value(size, '\0');
  ::confstr(_CS_PATH, value.data(), size);
  value.resize(size - 1);
  return value;
}

}  // namespace

ProgramEnvironment::ProgramEnvironment(char* const* base,
                                       const std::vector<std::filesystem::path>& front) {
  for (const std::filesystem::path& folder : front) {
    const std::string& text = folder.native();
    // An empty folder would read as the current directory in PATH, and a ':' would split the
    // folder in two.
    if (text.empty() || text.find(':') != std::string::npos) continue;
    if (!searchPath_.empty()) searchPath_ += ':';
    searchPath_ += text;
  }
  // With no usable folder, entries_ and pointers_ stay empty, so envp() is null.
  if (searchPath_.empty()) return;

  const char* oldPath = nullptr;
  for (char* const* entry = base; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.starts_with(kPathEntry)) {
      // The first PATH wins, as getenv sees it; later duplicates are dropped.
      if (oldPath == nullptr) oldPath = *entry + kPathEntry.size();
      continue;
    }
    entries_.emplace_back(text);
  }
  const std::string rest = oldPath != nullptr ? std::string(oldPath) : defaultSearchPath();
  // An empty old PATH adds no trailing ':'. For example, front {/opt/a, /opt/b} with PATH=/usr/bin
  // gives "/opt/a:/opt/b:/usr/bin".
  if (!rest.empty()) searchPath_ += ":" + rest;
  entries_.push_back(std::string(kPathEntry) + searchPath_);

  pointers_.reserve(entries_.size() + 1);
  // The pointers point into the strings in entries_, so entries_ must not change after this.
  for (std::string& entry : entries_) pointers_.push_back(entry.data());
  pointers_.push_back(nullptr);
}

}  // namespace mevaro
