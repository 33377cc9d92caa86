#pragma once

// Starting the finisher (update_finisher.h) after the exchange: the old bundle, now in the
// staged update's work directory, is kept aside under a name no sweep of unfinished work
// takes, and its executable is started in a session of its own as
// "mevaro-bridge --finish-update …", to bring the new version up once the bridge has ended
// and to put the old one back when the new one does not start.

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "platform/result.h"
#include "update/bridge_update_error.h"
#include "update/stage/image_staging.h"

namespace mevaro {

// Starts the finisher for `staged`, which exchange() swapped in at `installed`, to take over
// once process `pid` has ended, and waits until it runs (it then holds the kept folder's
// lock), at most `limit`. It then owns the work directory. On failure the work directory is
// as it was, for the exchange back and discard(): the system's error of starting it with the
// installed executable's path, ESRCH when it did not take the lock in time (a finisher that
// comes later finds the folder gone and does nothing). Blocks the calling thread.
[[nodiscard]] Result<void, BridgeSystemError> startFinisher(const StagedUpdate& staged,
                                                            const std::filesystem::path& installed,
                                                            std::int32_t pid,
                                                            std::chrono::milliseconds limit);

}  // namespace mevaro
