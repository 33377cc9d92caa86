#include "platform/single_instance.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "support/pumped_executor.h"
#include "support/temp_dir.h"

namespace mevaro {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::PumpedExecutor;
using testing::TempDir;

class SingleInstanceTest : public ::testing::Test {
 protected:
  fs::path directory() const { return root_.path() / "instance"; }
  fs::path lockFile() const { return directory() / kInstanceLockName; }
  fs::path socketFile() const { return directory() / kInstanceSocketName; }

  static InstanceLock claimLock(const fs::path& directory) {
    auto claim = claimInstance(directory, 100ms);
    EXPECT_TRUE(claim.has_value());
    EXPECT_TRUE(std::holds_alternative<InstanceLock>(*claim));
    return std::get<InstanceLock>(std::move(*claim));
  }

  static OtherInstance claimOther(const fs::path& directory,
                                  std::chrono::milliseconds deadline = 100ms) {
    auto claim = claimInstance(directory, deadline);
    EXPECT_TRUE(claim.has_value());
    EXPECT_TRUE(claim && std::holds_alternative<OtherInstance>(*claim));
    return claim && std::holds_alternative<OtherInstance>(*claim) ? std::get<OtherInstance>(*claim)
                                                                  : OtherInstance{};
  }

  static mode_t modeOf(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
  }

  TempDir root_{"single-instance-"};
};

TEST_F(SingleInstanceTest, ASecondStartMeetsTheFirstAndAsksItToShowItself) {
  InstanceLock first = claimLock(directory());
  EXPECT_EQ(modeOf(directory()), 0700u);
  EXPECT_EQ(modeOf(socketFile()), 0600u);
  std::ifstream pidText(lockFile());
  pid_t written = 0;
  pidText >> written;
  EXPECT_EQ(written, ::getpid());

  PumpedExecutor executor;
  int shown = 0;
  {
    ShowRequestListener listener(first.showRequestSocket(), executor, [&] { ++shown; });
    EXPECT_EQ(claimOther(directory()), (OtherInstance{::getpid(), true}));
    EXPECT_TRUE(executor.runUntil([&] { return shown == 1; }));
    EXPECT_EQ(claimOther(directory()), (OtherInstance{::getpid(), true}));
    EXPECT_TRUE(executor.runUntil([&] { return shown == 2; }));
  }
  // The socket is still there but no one serves it: the start says so and gives up.
  EXPECT_EQ(claimOther(directory()), (OtherInstance{::getpid(), false}));
  executor.runPending();
  EXPECT_EQ(shown, 2);
}

TEST_F(SingleInstanceTest, AQuittingBridgeLeavesNothingAndTheNextStartTakesOver) {
  EXPECT_EQ(runningInstance(directory()), std::nullopt);
  {
    InstanceLock first = claimLock(directory());
    EXPECT_EQ(runningInstance(directory()), ::getpid());
  }
  EXPECT_FALSE(fs::exists(directory()));
  EXPECT_EQ(runningInstance(directory()), std::nullopt);
  InstanceLock second = claimLock(directory());
  EXPECT_TRUE(fs::exists(socketFile()));
}

TEST_F(SingleInstanceTest, LeftoversOfACrashedBridgeDoNotBlockAStart) {
  // What a SIGKILLed bridge leaves: its lock file (the kernel dropped the lock itself) and a
  // socket file that no one listens on any more.
  fs::create_directories(directory());
  fs::permissions(directory(), fs::perms::owner_all);
  std::ofstream(lockFile()) << "999999\n";
  EXPECT_EQ(runningInstance(directory()), std::nullopt);
  {
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketFile().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
  }
  InstanceLock lock = claimLock(directory());
  PumpedExecutor executor;
  bool shown = false;
  ShowRequestListener listener(lock.showRequestSocket(), executor, [&] { shown = true; });
  EXPECT_EQ(claimOther(directory()), (OtherInstance{::getpid(), true}));
  EXPECT_TRUE(executor.runUntil([&] { return shown; }));
}

TEST_F(SingleInstanceTest, AStartWaitsForAHolderWithoutSocketAndTakesOverWhenItQuits) {
  std::optional<InstanceLock> first = claimLock(directory());
  // A holder that has not made its socket yet.
  ::unlink(socketFile().c_str());
  EXPECT_EQ(claimOther(directory(), 50ms), (OtherInstance{::getpid(), false}));

  std::atomic<bool> released{false};
  std::thread quitter([&] {
    std::this_thread::sleep_for(100ms);
    first.reset();
    released = true;
  });
  auto claim = claimInstance(directory(), 10s);
  quitter.join();
  ASSERT_TRUE(claim.has_value());
  EXPECT_TRUE(std::holds_alternative<InstanceLock>(*claim));
  EXPECT_TRUE(released);
}

TEST_F(SingleInstanceTest, OnlyTheFixedRequestReachesTheCallback) {
  InstanceLock lock = claimLock(directory());
  PumpedExecutor executor;
  int shown = 0;
  ShowRequestListener listener(lock.showRequestSocket(), executor, [&] { ++shown; });
  for (const std::string request : {"quit\n", "sho", "show me\n"}) {
    SCOPED_TRACE(request);
    const int peer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketFile().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::send(peer, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    ::shutdown(peer, SHUT_WR);
    char answer[16];
    timeval timeout{5, 0};
    ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // Closed without an answer (reset, when unread bytes were left).
    EXPECT_LE(::recv(peer, answer, sizeof answer, 0), 0);
    ::close(peer);
  }
  executor.runPending();
  EXPECT_EQ(shown, 0);
  // The listener still serves the real request afterwards.
  EXPECT_TRUE(claimOther(directory()).shown);
}

TEST_F(SingleInstanceTest, ASocketPathTooLongForTheAddressIsReachedThroughTheDirectory) {
  const fs::path deep = root_.path() / std::string(60, 'd') / std::string(60, 'e') / "instance";
  ASSERT_GT((deep / kInstanceSocketName).string().size(), sizeof(sockaddr_un::sun_path));
  InstanceLock lock = claimLock(deep);
  ASSERT_GE(lock.showRequestSocket(), 0);
  PumpedExecutor executor;
  bool shown = false;
  ShowRequestListener listener(lock.showRequestSocket(), executor, [&] { shown = true; });
  EXPECT_EQ(claimOther(deep), (OtherInstance{::getpid(), true}));
  EXPECT_TRUE(executor.runUntil([&] { return shown; }));
}

// What another local user (or a planted folder) could set up where the bridge keeps its lock.
// None of it may turn single instance off by redirecting the lock through a link, or make a
// start give up as "already running": each fails the claim (the bridge then runs unlocked).
TEST_F(SingleInstanceTest, AFolderLockOrPeerThatIsNotTheUsersOwnIsRefused) {
  enum class Setup {
    folderIsALink,          // the instance folder is a link to a folder of ours elsewhere
    folderOfAnotherUser,    // the instance folder belongs to user 65534
    lockFileIsALink,        // instance.lock is a link to a file elsewhere
    lockFileOfAnotherUser,  // instance.lock belongs to user 65534
    holderOfAnotherUser,    // a process of user 65534 holds the lock and listens on the socket
  };
  static const struct {
    const char* name;
    Setup setup;
    bool anotherUser;
    std::errc expected;
  } kCases[] = {
      {"the folder is a link", Setup::folderIsALink, false, std::errc::not_a_directory},
      {"the folder is another user's", Setup::folderOfAnotherUser, true,
       std::errc::operation_not_permitted},
      {"the lock file is a link", Setup::lockFileIsALink, false,
       std::errc::too_many_symbolic_link_levels},
      {"the lock file is another user's", Setup::lockFileOfAnotherUser, true,
       std::errc::operation_not_permitted},
      {"the lock's holder is another user", Setup::holderOfAnotherUser, true,
       std::errc::operation_not_permitted},
  };
  std::string skipped;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.anotherUser && ::geteuid() != 0) {
      skipped += std::string(" \"") + c.name + "\"";
      continue;
    }
    TempDir root("single-instance-");
    const fs::path folder = root.path() / "instance";
    const fs::path elsewhere = root.path() / "elsewhere";
    fs::create_directory(elsewhere);
    fs::permissions(elsewhere, fs::perms::owner_all);
    std::ofstream(elsewhere / "precious") << "kept";
    if (c.setup == Setup::folderIsALink) {
      fs::create_directory_symlink(elsewhere, folder);
    } else {
      fs::create_directory(folder);
      fs::permissions(folder, fs::perms::owner_all);
    }
    if (c.setup == Setup::folderOfAnotherUser) {
      ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    }
    if (c.setup == Setup::lockFileIsALink) {
      fs::create_symlink(elsewhere / "precious", folder / kInstanceLockName);
    }
    if (c.setup == Setup::lockFileOfAnotherUser || c.setup == Setup::holderOfAnotherUser) {
      std::ofstream(folder / kInstanceLockName) << "1\n";
    }
    if (c.setup == Setup::lockFileOfAnotherUser) {
      ASSERT_EQ(::chown((folder / kInstanceLockName).c_str(), 65534, 65534), 0);
    }
    // The holder: locks the file and binds the socket while still root, then becomes user
    // 65534 before it listens (a peer's credentials are taken at listen()), and waits for the
    // pipe to close.
    int release[2] = {-1, -1};
    pid_t holder = -1;
    if (c.setup == Setup::holderOfAnotherUser) {
      ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
      int ready[2];
      ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, (folder / kInstanceSocketName).c_str(),
                   sizeof address.sun_path - 1);
      const std::string lockPath = (folder / kInstanceLockName).string();
      holder = ::fork();
      if (holder == 0) {
        ::close(release[1]);
        const int lock = ::open(lockPath.c_str(), O_RDWR);
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (lock < 0 || ::flock(lock, LOCK_EX) != 0 ||
            ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0 || ::listen(listener, 8) != 0) {
          ::_exit(1);
        }
        ::close(ready[1]);
        char byte;
        while (::read(release[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
      }
      ::close(ready[1]);
      ::close(release[0]);
      char byte;
      ASSERT_EQ(::read(ready[0], &byte, 1), 0);  // the holder is set up (or gone)
      ::close(ready[0]);
    }

    auto claim = claimInstance(folder, 200ms);
    ASSERT_FALSE(claim.has_value());
    EXPECT_TRUE(claim.error() == c.expected) << claim.error().message();
    // (A holder's user cannot be told from its lock alone.)
    if (c.setup != Setup::holderOfAnotherUser) {
      EXPECT_EQ(runningInstance(folder), std::nullopt);
    }
    // Nothing was made or changed through a link or in another's folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);
    std::ifstream precious(elsewhere / "precious");
    std::string kept;
    precious >> kept;
    EXPECT_EQ(kept, "kept");
    if (c.setup == Setup::folderOfAnotherUser) {
      EXPECT_TRUE(fs::is_empty(folder));
    }

    if (holder > 0) {
      ::close(release[1]);
      int status = 0;
      ASSERT_EQ(::waitpid(holder, &status, 0), holder);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << "needs root to act as another user:" << skipped;
}

// Only root can try a peer of another user. The socket's folder keeps other users out; should
// its modes ever be loosened, the credentials check still turns such a peer away.
TEST_F(SingleInstanceTest, APeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  InstanceLock lock = claimLock(directory());
  PumpedExecutor executor;
  int shown = 0;
  ShowRequestListener listener(lock.showRequestSocket(), executor, [&] { ++shown; });
  // Reached through the folder's descriptor, so that the folders above it (private to this
  // test) are no obstacle and only the instance folder's own modes count.
  const int folder = ::open(directory().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  const std::string path =
      "/proc/self/fd/" + std::to_string(folder) + "/" + std::string(kInstanceSocketName);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);

  enum Outcome { cannotConnect = 20, connectFailed, closedWithoutAnswer, answered, noUser };
  // The peer, as user and group 65534 in a child; its outcome is its exit status.
  const auto askAsAnotherUser = [&address] {
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
          ::setresuid(65534, 65534, 65534) != 0) {
        ::_exit(noUser);
      }
      const int peer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::_exit(errno == EACCES ? cannotConnect : connectFailed);
      }
      static constexpr char request[] = "show\n";
      ::send(peer, request, sizeof request - 1, MSG_NOSIGNAL);
      ::shutdown(peer, SHUT_WR);
      timeval timeout{5, 0};
      ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      char answer[16];
      ::_exit(::recv(peer, answer, sizeof answer, 0) > 0 ? answered : closedWithoutAnswer);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };

  EXPECT_EQ(askAsAnotherUser(), cannotConnect);
  fs::permissions(directory(), fs::perms::all);
  fs::permissions(socketFile(), fs::perms::all);
  EXPECT_EQ(askAsAnotherUser(), closedWithoutAnswer);
  executor.runPending();
  EXPECT_EQ(shown, 0);
  // This user's own request still gets through.
  EXPECT_TRUE(claimOther(directory()).shown);
  EXPECT_TRUE(executor.runUntil([&] { return shown == 1; }));
  ::close(folder);
}

}  // namespace
}  // namespace mevaro
