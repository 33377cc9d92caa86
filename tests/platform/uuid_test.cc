#include "platform/uuid.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>

namespace mevaro {
namespace {

// Every UUID made is a random one of RFC 9562 (version 4, variant 10), in its canonical text,
// and no two are alike.
TEST(UUIDTest, RandomUUIDsAreVersionFourWithTheRfcVariantAndUnique) {
  std::set<UUID> seen;
  for (int i = 0; i < 200; ++i) {
    const UUID id = UUID::random();
    EXPECT_TRUE(seen.insert(id).second);
    const std::string upper = id.upperString();
    const std::string lower = id.lowerString();
    ASSERT_EQ(upper.size(), 36u);
    for (std::size_t at : {8u, 13u, 18u, 23u}) EXPECT_EQ(upper[at], '-') << upper;
    EXPECT_EQ(upper[14], '4') << upper;
    EXPECT_NE(std::string("89AB").find(upper[19]), std::string::npos) << upper;
    for (std::size_t at = 0; at < upper.size(); ++at) {
      EXPECT_EQ(lower[at], std::tolower(static_cast<unsigned char>(upper[at])));
    }
  }
}

}  // namespace
}  // namespace mevaro
