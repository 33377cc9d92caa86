#pragma once

// Finishing an update, with a way back. After the swap the old bundle is kept aside in a
// private folder beside the installed one, and its executable, started in a session of its
// own as "mevaro-bridge --finish-update …", does the rest once the old bridge has ended:
// it starts the new version from the installed place and watches it. The new version counts
// as started when bridge.json names its process and its version. When it exits first, or has
// not published within the start limit, the finisher ends it (its whole session), swaps the
// old bundle back, records the version that failed for the old one to tell the user, and
// starts the old version. Either way the kept folder is removed and the finisher exits: no
// process of the update outlives the outcome.
//
// The finisher locks the kept folder first (directory_lock.h) and holds the lock until it
// ends: the bridge waits for that lock to know the finisher runs, and a sweep of leftovers
// takes a kept folder only when nobody holds its lock (a finisher that was killed).
//
// Why a mode of the old executable and not a script: it is code that was tested with the
// running version, needs nothing from the new one, can read bridge.json as JSON, waits for
// its child with waitpid, and the swap back is the same one-step rename as the swap.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/user_defaults.h"

namespace mevaro {

struct UpdateFinish {
  pid_t oldProcess = 0;                  // the bridge being replaced; waited for first
  std::filesystem::path installed;       // the bundle's place, now holding the new version
  std::filesystem::path keptBundle;      // the old bundle, kept aside
  std::filesystem::path keptDirectory;   // the private folder that holds keptBundle
  std::string version;                   // of the new version, as its manifest names it
  std::int64_t build = 0;                // of the new version
  std::filesystem::path descriptorFile;  // bridge.json
  std::chrono::milliseconds startLimit{30'000};
  std::chrono::milliseconds pollInterval{50};

  static constexpr std::string_view option = "--finish-update";
  // The arguments after the executable: option, then every field above but the descriptor
  // file and the two intervals.
  std::vector<std::string> arguments() const;
  // The fields from the arguments after the option; nothing when they do not fit. The
  // descriptor file is the default one and the intervals the defaults.
  static std::optional<UpdateFinish> parse(const std::vector<std::string>& arguments);
};

// Whether the text of bridge.json names process `pid` running `version` (its bridgeVersion
// is the version, a space and the build in parentheses).
bool descriptorNamesVersion(std::string_view descriptorText, pid_t pid, std::string_view version);

// abandoned: the kept folder could not be locked within the start limit, or it is gone (the
// bridge stopped waiting for this finisher and put everything back); nothing was done.
enum class UpdateOutcome { started, rolledBack, rollBackFailed, abandoned };

// Does the whole finish and answers how it ended. Records a roll-back in `defaults`.
UpdateOutcome finishUpdate(const UpdateFinish& finish, UserDefaults defaults);

// The key the roll-back is recorded under: {"version": "1.11", "build": 11}.
inline constexpr std::string_view kRolledBackUpdateKey = "BridgeRolledBackUpdate";

struct RolledBackUpdate {
  std::string version;
  std::int64_t build = 0;
  friend bool operator==(const RolledBackUpdate&, const RolledBackUpdate&) = default;
};

// Reads and removes the record; nothing when there is none (or it is not one).
std::optional<RolledBackUpdate> takeRolledBackUpdate(UserDefaults& defaults);

}  // namespace mevaro
