/*
 * Tests PluralRule::parse, which reads a catalog's plural-forms field (nplurals and a C expression
 * over n), and formFor. formFor evaluates the expression for a count and gives the form index, or
 * nothing when evaluation divides by zero or the index is not below nplurals. A
 * default-constructed rule gives form 0 for a count of 1 and form 1 for 0.
 */
#include "platform/plural_rule.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace mevaro {
namespace {

constexpr const char* kCzech = "nplurals=3; plural=(n==1) ? 0 : (n>=2 && n<=4) ? 1 : 2;";
// The leading space shows that whitespace before nplurals is accepted.
constexpr const char* kRussian =
    " nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || "
    "n%100>=20) ? 1 : 2);";

// Each rule against the counts where its languages change form, and C's precedence where a
// wrong reading would pick another form.
TEST(PluralRuleTest, PicksTheFormCsRulesPick) {
  // Worked precedence case: in 1 + 2 * 3 % 4 - (n > 1), 2 * 3 % 4 is 2 and 1 + 2 is 3. For n = 1
  // that gives 3, which is not below nplurals=3, so there is no form; for n = 2 it gives 2.
  // Likewise !n + !!n * 2 is 1 for n = 0 and 2 for n = 9.
  static const struct {
    const char* field;
    std::vector<unsigned long> counts;
    std::vector<std::optional<std::size_t>> forms;
  } kCases[] = {
      {kCzech, {0, 1, 2, 4, 5, 11, 22, 101}, {2, 0, 1, 1, 2, 2, 2, 2}},
      {kRussian, {1, 2, 5, 11, 12, 21, 22, 25, 111, 112, 1001}, {0, 1, 2, 2, 2, 0, 1, 2, 2, 2, 0}},
      {"nplurals=2; plural=n != 1;", {0, 1, 2}, {1, 0, 1}},
      {"nplurals=1; plural=0;", {0, 1, 7}, {0, 0, 0}},
      {"nplurals=3; plural=1 + 2 * 3 % 4 - (n > 1);", {1, 2}, {std::nullopt, 2}},
      {"nplurals=3; plural=!n + !!n * 2;", {0, 9}, {1, 2}},
      {"nplurals=3; plural=n == 2 ? 1 : n ? 0 : 2;", {0, 1, 2}, {2, 0, 1}},
      // Division by zero counts only on the branch C computes.
      {"nplurals=2; plural=n == 0 || 10 / n > 1;", {0, 5, 20}, {1, 1, 0}},
      {"nplurals=2; plural=n != 0 && 10 % n;", {0, 3, 5}, {0, 1, 0}},
      {"nplurals=2; plural=10 / n;", {0, 10}, {std::nullopt, 1}},
      // A form beyond nplurals is no form.
      {"nplurals=2; plural=n;", {1, 2}, {1, std::nullopt}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.field);
    const auto rule = PluralRule::parse(c.field);
    ASSERT_TRUE(rule);
    for (std::size_t i = 0; i < c.counts.size(); ++i) {
      SCOPED_TRACE(c.counts[i]);
      EXPECT_EQ(rule->formFor(c.counts[i]), c.forms[i]);
    }
  }
  EXPECT_EQ(PluralRule().formFor(1), 0u);
  EXPECT_EQ(PluralRule().formFor(0), 1u);
}

TEST(PluralRuleTest, RefusesFieldsItCannotRead) {
  // Refused here: a missing or out-of-range nplurals (0 and 101 among them), a non-number, an
  // empty or unbalanced expression, a dangling operator, a ? without :, an unknown variable, a
  // single =, a number too large, and a misspelled key.
  static const char* const kFields[] = {
      "",
      "plural=n != 1;",
      "nplurals=2;",
      "nplurals=0; plural=0;",
      "nplurals=101; plural=0;",
      "nplurals=x; plural=0;",
      "nplurals=2; plural=;",
      "nplurals=2; plural=(n != 1;",
      "nplurals=2; plural=n != 1);",
      "nplurals=2; plural=n +;",
      "nplurals=2; plural=n ? 1;",
      "nplurals=2; plural=m != 1;",
      "nplurals=2; plural=n = 1;",
      "nplurals=2; plural=n != 99999999999999999999999;",
      "nplurals=2; nplural=n;",
  };
  for (const char* field : kFields) {
    SCOPED_TRACE(field);
    EXPECT_FALSE(PluralRule::parse(field));
  }
  // Two hundred nested parentheses, or two hundred stacked negations, are refused even though each
  // expression is well formed.
  std::string deep = "nplurals=2; plural=";
  deep += std::string(200, '(') + "n" + std::string(200, ')') + ";";
  EXPECT_FALSE(PluralRule::parse(deep));
  EXPECT_FALSE(PluralRule::parse("nplurals=2; plural=" + std::string(200, '!') + "n;"));
}

}  // namespace
}  // namespace mevaro
