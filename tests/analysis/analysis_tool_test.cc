/*
 * Tests how AnalysisTool maps to and from its raw strings and JSON, the login arguments of each
 * tool, and the markdown payload and schema that form the structured-output contract. Raw values
 * match exactly and case-sensitively. A string with no match decodes to the unrecognized case
 * instead of failing, while JSON that is not a string decodes to nothing.
 */
#include "analysis/analysis_tool.h"

#include <gtest/gtest.h>

namespace mevaro {
namespace {

// Each row gives both results for one string. For example, "agy" maps to antigravity both ways,
// while "antigravity", "localCommand" and a capitalised "Claude" give nullopt from the raw-value
// lookup and unrecognized from the JSON decoder.
TEST(AnalysisToolTest, RawValuesMatchExactly) {
  static const struct {
    const char* raw;
    std::optional<AnalysisTool> constructed;
    AnalysisTool decoded;
  } kCases[] = {
      {"agy", AnalysisTool::antigravity, AnalysisTool::antigravity},
      {"antigravity", std::nullopt, AnalysisTool::unrecognized},
      {"local", AnalysisTool::localCommand, AnalysisTool::localCommand},
      {"localCommand", std::nullopt, AnalysisTool::unrecognized},
      {"Claude", std::nullopt, AnalysisTool::unrecognized},
      {"claude", AnalysisTool::claude, AnalysisTool::claude},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(analysisToolFromRawValue(c.raw), c.constructed);
    EXPECT_EQ(decodeAnalysisTool(nlohmann::json(c.raw)), c.decoded);
  }
  EXPECT_EQ(decodeAnalysisTool(nlohmann::json(3)), std::nullopt);
  EXPECT_EQ(encodeAnalysisTool(AnalysisTool::antigravity).dump(), "\"agy\"");
}

// Every case must map back from its own raw value and have a non-empty display name. Login
// arguments differ per tool, and an empty list is a valid answer.
TEST(AnalysisToolTest, EveryCaseRoundTripsThroughItsRawValue) {
  for (AnalysisTool tool : allAnalysisTools()) {
    EXPECT_EQ(analysisToolFromRawValue(rawValue(tool)), tool);
    EXPECT_FALSE(displayName(tool).empty());
  }
  EXPECT_EQ(loginArguments(AnalysisTool::claude), (std::vector<std::string>{"auth", "login"}));
  EXPECT_EQ(loginArguments(AnalysisTool::codex), (std::vector<std::string>{"login"}));
  EXPECT_TRUE(loginArguments(AnalysisTool::antigravity).empty());
}

// Decoding needs a string member named markdown, and it ignores other members, which do not come
// back when the value is encoded again.
TEST(AnalysisToolTest, MarkdownDecodingRequiresAStringMember) {
  auto decoded = decodeAnalysisMarkdown(nlohmann::json::parse(R"({"markdown":"# A","x":1})"));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->markdown, "# A");
  EXPECT_EQ(encodeAnalysisMarkdown(*decoded).dump(), R"({"markdown":"# A"})");
  EXPECT_FALSE(decodeAnalysisMarkdown(nlohmann::json::parse(R"({"markdown":3})")));
  EXPECT_FALSE(decodeAnalysisMarkdown(nlohmann::json::object()));
}

// The schema must dump to these exact bytes, with keys in sorted order. The length check guards
// the expected literal itself against an accidental edit.
TEST(AnalysisToolTest, SchemaSerialisesToTheFixedBytes) {
  const std::string expected =
      R"({"additionalProperties":false,"properties":{"markdown":{"type":"string"}},)"
      R"("required":["markdown"],"type":"object"})";
  EXPECT_EQ(AnalysisTransport::schema().dump(), expected);
  EXPECT_EQ(expected.size(), 114u);
}

}  // namespace
}  // namespace mevaro
