/*
 * Checks that SharedLibrary::open and find report failures as errors that name what was missing,
 * and that a found symbol can be called: getpid looked up in libc.so.6 must return this process's
 * id.
 */
#include "platform/shared_library.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace mevaro {
namespace {

TEST(SharedLibraryTest, FindsCallsAndReportsWhatIsMissingInTheLoadersWords) {
  const auto missing = SharedLibrary::open("libmevaro-absent.so.0");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("libmevaro-absent.so.0"), std::string::npos) << missing.error();

  const auto libc = SharedLibrary::open("libc.so.6");
  ASSERT_TRUE(libc) << libc.error();
  decltype(&::getpid) pid = nullptr;
  ASSERT_TRUE(libc->find("getpid", pid));
  EXPECT_EQ(pid(), ::getpid());

  decltype(&::getpid) absent = nullptr;
  const auto notFound = libc->find("mevaro_absent_call", absent);
  ASSERT_FALSE(notFound);
  EXPECT_NE(notFound.error().find("mevaro_absent_call"), std::string::npos) << notFound.error();
  // After a failed find the out-parameter must still be null.
  EXPECT_EQ(absent, nullptr);
}

}  // namespace
}  // namespace mevaro
