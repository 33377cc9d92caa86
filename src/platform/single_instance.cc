#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/decimal.h"
#include "platform/private_directory.h"

namespace mevaro {

namespace {

using Clock = std::chrono::steady_clock;

// The one request a later start sends, and the running bridge's answer once it has passed the
// request on to its main thread.
constexpr std::string_view kShowRequest = "show\n";
constexpr std::string_view kShownAnswer = "shown\n";

// How long the running bridge waits for a connected peer to send its request.
constexpr std::chrono::milliseconds kRequestDeadline{1000};
// How often a later start looks again at a lock whose holder is not reachable yet.
constexpr std::chrono::milliseconds kRetryInterval{20};

std::error_code lastError() { return {errno, std::system_category()}; }

// The socket's address, through the instance folder's descriptor under /proc/self/fd, which
// the kernel resolves like the folder itself: the socket is made and reached in the folder
// that was checked, whatever its path names now, and the path always fits sun_path.
class SocketAddress {
 public:
  explicit SocketAddress(int folder) {
    const std::string path =
        "/proc/self/fd/" + std::to_string(folder) + "/" + std::string(kInstanceSocketName);
    address_.sun_family = AF_UNIX;
    std::memcpy(address_.sun_path, path.c_str(), path.size() + 1);
  }

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
  socklen_t size() const { return sizeof(address_); }

 private:
  sockaddr_un address_{};
};

std::error_code notPermitted() { return {EPERM, std::system_category()}; }

// The peer's process id when it runs as this process's effective user; nothing otherwise.
std::optional<pid_t> sameUserPeer(int socket) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    return std::nullopt;
  }
  if (credentials.uid != ::geteuid()) return std::nullopt;
  return credentials.pid;
}

// Reads until `expected.size()` bytes are in, the peer closes, or `deadline` passes; true
// when the bytes are `expected`. `alsoWatch` (or -1) ends the wait early when readable.
bool receiveExactly(int socket, std::string_view expected, Clock::time_point deadline,
                    int alsoWatch = -1) {
  std::string received;
  while (received.size() < expected.size()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd watched[2] = {{socket, POLLIN, 0}, {alsoWatch, POLLIN, 0}};
    const int ready = ::poll(watched, alsoWatch >= 0 ? 2 : 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (alsoWatch >= 0 && watched[1].revents != 0)) return false;
    char buffer[16];
    const std::size_t wanted = std::min(sizeof buffer, expected.size() - received.size());
    const ssize_t got = ::recv(socket, buffer, wanted, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return false;
    received.append(buffer, static_cast<std::size_t>(got));
  }
  return received == expected;
}

// The instance folder, opened once and used through its descriptor, and its lock file.
struct OpenedInstance {
  UniqueFd folder;
  UniqueFd lock;  // locked by this process; empty when another process holds the lock
};

// The instance folder (made 0700 when missing), which must be a folder of this user and not
// a link, with its lock file locked by this process, or found locked by another.
Result<OpenedInstance, std::error_code> lockInstance(const std::filesystem::path& directory) {
  // A bridge that quits removes the folder and the lock file while another start may be
  // opening them; each such meeting costs one more attempt, so a few always suffice.
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto folder = openPrivateDirectory(directory);
    if (!folder) {
      const auto& error = folder.error();
      if (error.kind == PrivateDirectoryError::Kind::ownedByAnotherUser) {
        return makeUnexpected(notPermitted());
      }
      return makeUnexpected(error.code);
    }
    UniqueFd lock(::openat(folder->get(), kInstanceLockName,
                           O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) {
      if (errno == ENOENT) continue;
      return makeUnexpected(lastError());
    }
    struct stat held {};
    if (::fstat(lock.get(), &held) != 0) return makeUnexpected(lastError());
    // Only a lock file of this user decides; another's could be held by anyone.
    if (!S_ISREG(held.st_mode) || held.st_uid != ::geteuid()) {
      return makeUnexpected(notPermitted());
    }
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return OpenedInstance{std::move(*folder), UniqueFd()};
      if (errno == EINTR) continue;
      return makeUnexpected(lastError());
    }
    // Locked; but a quitting bridge may have unlinked this file between our open and our
    // lock, and the next start would then lock a new file of the same name. Only the file that
    // still carries the name counts.
    struct stat named {};
    if (::fstatat(folder->get(), kInstanceLockName, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
      continue;
    }
    // For people and for a later start that cannot reach the socket.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(lock.get(), 0) == 0) {
      [[maybe_unused]] const ssize_t written = ::pwrite(lock.get(), pid.data(), pid.size(), 0);
    }
    return OpenedInstance{std::move(*folder), std::move(lock)};
  }
  return makeUnexpected(std::error_code(EAGAIN, std::system_category()));
}

// The listening socket, or none when it cannot be made (the bridge then runs on without
// hand-over). Only the lock's holder calls this, so a socket file found here is a leftover.
UniqueFd listenForShowRequests(int folder) {
  ::unlinkat(folder, kInstanceSocketName, 0);
  const SocketAddress address(folder);
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket || ::bind(socket.get(), address.get(), address.size()) != 0) return {};
  // The folder is 0700 already; the socket itself is made owner-only too.
  if (::fchmodat(folder, kInstanceSocketName, 0600, 0) != 0 || ::listen(socket.get(), 8) != 0) {
    ::unlinkat(folder, kInstanceSocketName, 0);
    return {};
  }
  return socket;
}

// The pid the lock's holder wrote into the lock file; 0 when there is none.
pid_t pidInLockFile(int folder) {
  const UniqueFd file(::openat(folder, kInstanceLockName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file) return 0;
  char text[32];
  const ssize_t got = ::pread(file.get(), text, sizeof text, 0);
  if (got <= 0) return 0;
  std::string_view digits(text, static_cast<std::size_t>(got));
  while (!digits.empty() && (digits.back() == '\n' || digits.back() == ' ')) {
    digits.remove_suffix(1);
  }
  const auto pid = parseSignedDecimal(digits);
  return pid && *pid > 0 && *pid <= 0x3fffffff ? static_cast<pid_t>(*pid) : 0;
}

// Asks the running bridge to show itself. Nothing when its socket cannot be reached (not
// made yet, or gone); otherwise what it answered by `deadline`. A peer of another user is
// not a bridge of this user, whatever it answers: EPERM.
Result<std::optional<OtherInstance>, std::error_code> askToShow(int folder,
                                                                Clock::time_point deadline) {
  const SocketAddress address(folder);
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket || ::connect(socket.get(), address.get(), address.size()) != 0) {
    return std::optional<OtherInstance>();
  }
  const auto peer = sameUserPeer(socket.get());
  if (!peer) return makeUnexpected(notPermitted());
  OtherInstance other{*peer, false};
  if (::send(socket.get(), kShowRequest.data(), kShowRequest.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(kShowRequest.size())) {
    return std::optional(other);
  }
  // At least a moment for the answer, even when the caller's deadline is all but spent.
  other.shown = receiveExactly(socket.get(), kShownAnswer,
                               std::max(deadline, Clock::now() + kRequestDeadline));
  return std::optional(other);
}

}  // namespace

InstanceLock::InstanceLock(std::filesystem::path directory, UniqueFd folder, UniqueFd lock,
                           UniqueFd socket)
    : directory_(std::move(directory)),
      folder_(std::move(folder)),
      lock_(std::move(lock)),
      socket_(std::move(socket)) {}

InstanceLock::~InstanceLock() {
  if (!lock_) return;  // moved from
  // Removed while still locked, so the next start either finds this lock held or no file.
  socket_.reset();
  ::unlinkat(folder_.get(), kInstanceSocketName, 0);
  ::unlinkat(folder_.get(), kInstanceLockName, 0);
  lock_.reset();
  folder_.reset();
  ::rmdir(directory_.c_str());  // fails harmlessly when something else is in it
}

Result<InstanceClaim, std::error_code> claimInstance(const std::filesystem::path& directory,
                                                     std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  for (;;) {
    auto opened = lockInstance(directory);
    if (!opened) return makeUnexpected(opened.error());
    const int folder = opened->folder.get();
    if (opened->lock) {
      UniqueFd socket = listenForShowRequests(folder);
      return InstanceClaim(InstanceLock(directory, std::move(opened->folder),
                                        std::move(opened->lock), std::move(socket)));
    }
    auto other = askToShow(folder, end);
    if (!other) return makeUnexpected(other.error());
    if (*other) return InstanceClaim(**other);
    // The holder is setting up its socket, or has just quit: look again until the deadline.
    if (Clock::now() >= end) return InstanceClaim(OtherInstance{pidInLockFile(folder), false});
    std::this_thread::sleep_for(kRetryInterval);
  }
}

std::optional<pid_t> runningInstance(const std::filesystem::path& directory) {
  const auto folder = openOwnDirectory(directory);
  if (!folder) return std::nullopt;
  const UniqueFd lock(
      ::openat(folder->get(), kInstanceLockName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat held {};
  if (!lock || ::fstat(lock.get(), &held) != 0 || held.st_uid != ::geteuid()) return std::nullopt;
  // A shared lock is refused only while a bridge holds its exclusive one; it goes with the
  // descriptor, and a start that meets it meanwhile tries again.
  if (::flock(lock.get(), LOCK_SH | LOCK_NB) == 0 || errno != EWOULDBLOCK) return std::nullopt;
  return pidInLockFile(folder->get());
}

ShowRequestListener::ShowRequestListener(int socket, MainThreadExecutor& executor,
                                         std::function<void()> onRequest)
    : executor_(executor),
      onRequest_(std::make_shared<std::function<void()>>(std::move(onRequest))) {
  if (socket < 0) return;
  wakeUp_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wakeUp_) return;
  thread_ = std::thread([this, socket] { serve(socket); });
}

ShowRequestListener::~ShowRequestListener() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeUp_.get(), &one, sizeof one);
    thread_.join();
  }
  // Requests posted but not run yet find the callback gone.
  onRequest_.reset();
}

void ShowRequestListener::serve(int socket) {
  for (;;) {
    pollfd watched[2] = {{socket, POLLIN, 0}, {wakeUp_.get(), POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watched[1].revents != 0) return;
    if ((watched[0].revents & (POLLERR | POLLNVAL)) != 0) return;
    if ((watched[0].revents & POLLIN) == 0) continue;
    UniqueFd connection(::accept4(socket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (connection) answer(connection.get());
  }
}

void ShowRequestListener::answer(int connection) {
  if (!sameUserPeer(connection)) return;
  if (!receiveExactly(connection, kShowRequest, Clock::now() + kRequestDeadline, wakeUp_.get())) {
    return;
  }
  executor_.post([request = std::weak_ptr<std::function<void()>>(onRequest_)] {
    if (auto onRequest = request.lock()) (*onRequest)();
  });
  [[maybe_unused]] const ssize_t sent =
      ::send(connection, kShownAnswer.data(), kShownAnswer.size(), MSG_NOSIGNAL);
}

}  // namespace mevaro
