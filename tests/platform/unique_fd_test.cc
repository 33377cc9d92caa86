/*
 * Tests that UniqueFd closes only the descriptor it currently holds: moves hand ownership over,
 * move assignment closes the old one, and release gives it up without closing.
 */
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <utility>

namespace mevaro {
namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFdTest, ClosesExactlyWhatItOwns) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    UniqueFd first(fds[0]);
    UniqueFd second(fds[1]);
    UniqueFd moved(std::move(first));
    // A moved-from UniqueFd tests false.
    EXPECT_FALSE(first);
    EXPECT_EQ(moved.get(), fds[0]);

    moved = std::move(second);  // closes fds[0], takes fds[1]
    EXPECT_FALSE(isOpen(fds[0]));
    EXPECT_EQ(moved.get(), fds[1]);

    const int released = moved.release();
    EXPECT_EQ(released, fds[1]);
    EXPECT_FALSE(moved);
  }
  EXPECT_TRUE(isOpen(fds[1]));  // released: not closed by the owner's end
  UniqueFd last(fds[1]);
  // reset closes the held descriptor right away.
  last.reset();
  EXPECT_FALSE(isOpen(fds[1]));
}

}  // namespace
}  // namespace mevaro
