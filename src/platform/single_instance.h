#pragma once

// One bridge per user. The bridge that holds an flock() on "instance.lock" in the instance
// directory (paths::instanceDirectory()) is the running one; the kernel drops the lock when
// its process ends in any way, so a crash never leaves a start blocked. Beside the lock the
// running bridge listens on the Unix socket "instance.socket" (0600, in a 0700 directory),
// where a later start asks it, with one fixed request, to show itself. Both ends check with
// SO_PEERCRED that the other belongs to the same user.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <variant>

#include "platform/main_thread_executor.h"
#include "platform/result.h"
#include "platform/unique_fd.h"

namespace mevaro {

inline constexpr const char* kInstanceLockName = "instance.lock";
inline constexpr const char* kInstanceSocketName = "instance.socket";

// This process is the running bridge while this value lives. Dropping it removes the socket
// and the lock file, then releases the lock.
class InstanceLock {
 public:
  InstanceLock(InstanceLock&&) noexcept = default;
  InstanceLock& operator=(InstanceLock&&) noexcept = default;
  ~InstanceLock();

  // Made by claimInstance(): the open instance folder, the locked lock file in it and the
  // listening socket (or none).
  InstanceLock(std::filesystem::path directory, UniqueFd folder, UniqueFd lock, UniqueFd socket);

  // The listening socket for show requests (owned here), or -1 when it could not be made;
  // the bridge then runs without hand-over.
  int showRequestSocket() const { return socket_.get(); }

 private:
  std::filesystem::path directory_;
  UniqueFd folder_;
  UniqueFd lock_;
  UniqueFd socket_;
};

// Another bridge of this user runs.
struct OtherInstance {
  pid_t pid = 0;       // its process id; 0 when it could not be learned
  bool shown = false;  // it answered the request to show itself
  friend bool operator==(const OtherInstance&, const OtherInstance&) = default;
};

using InstanceClaim = std::variant<InstanceLock, OtherInstance>;

// Takes the lock in `directory` (created 0700 when missing), or, when another process holds
// it, asks that one to show itself. The folder is opened once, never through a link, and
// everything in it is reached through that descriptor. A start that meets a lock whose holder
// is still setting up its socket keeps trying to reach it, and to take the lock should it be
// freed, until `deadline` has passed. Fails with the system's error when the directory or the
// lock file cannot be made or locked (ELOOP or ENOTDIR for a link), and with EPERM when the
// folder or the lock file belongs to another user or the socket's peer runs as another user:
// such a holder never counts as this user's running bridge. Call before any thread exists
// that might fork.
[[nodiscard]] Result<InstanceClaim, std::error_code> claimInstance(
    const std::filesystem::path& directory,
    std::chrono::milliseconds deadline = std::chrono::seconds(3));

// The process id of the bridge that holds the lock in `directory` now (0 when it wrote none),
// or nothing when no bridge holds it or the folder is a link or another user's. Asks the
// running bridge nothing.
std::optional<pid_t> runningInstance(const std::filesystem::path& directory);

// Serves show requests on the running bridge's socket: each one from a process of this user
// makes `onRequest` run on `executor` (the main thread). One thread, which waits without
// waking until a request comes or the listener is dropped. `socket` stays owned by the
// caller; -1 serves nothing. Construct and drop on the main thread; `onRequest` never runs
// after the listener is gone.
class ShowRequestListener {
 public:
  ShowRequestListener(int socket, MainThreadExecutor& executor, std::function<void()> onRequest);
  ~ShowRequestListener();
  ShowRequestListener(const ShowRequestListener&) = delete;
  ShowRequestListener& operator=(const ShowRequestListener&) = delete;

 private:
  void serve(int socket);
  void answer(int connection);

  MainThreadExecutor& executor_;
  std::shared_ptr<std::function<void()>> onRequest_;
  UniqueFd wakeUp_;
  std::thread thread_;
};

}  // namespace mevaro
