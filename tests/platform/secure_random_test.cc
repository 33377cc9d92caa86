/*
 * Tests secureRandomBytes: it returns exactly the number of bytes asked for, including zero and
 * sizes beyond what one getrandom call is guaranteed to deliver, and two 32-byte draws differ.
 */
#include "platform/secure_random.h"

#include <gtest/gtest.h>

namespace mevaro {
namespace {

TEST(SecureRandomTest, DeliversTheRequestedNumberOfFreshBytes) {
  auto first = secureRandomBytes(32);
  auto second = secureRandomBytes(32);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(first->size(), 32u);
  EXPECT_NE(*first, *second);

  // Larger than one getrandom(2) call is guaranteed to deliver.
  auto large = secureRandomBytes(100'000);
  ASSERT_TRUE(large.has_value());
  EXPECT_EQ(large->size(), 100'000u);

  auto none = secureRandomBytes(0);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace mevaro
