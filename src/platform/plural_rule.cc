/*
 * Reads a gettext Plural-Forms field and picks a plural form for a count. fieldPart cuts out the
 * nplurals and plural values. Evaluator is a recursive-descent evaluator of C expressions over
 * unsigned long, with n as the only variable. parse requires nplurals to evaluate to 1 through
 * kMaximumForms, and checks the plural expression's syntax once with n = 0. formFor parses the
 * stored text again for each n and gives an index only when no taken branch divided by zero and
 * the index is below the count.
 */
#include "platform/plural_rule.h"

#include <cctype>
#include <limits>

namespace mevaro {

namespace {

// Limits how deeply ?:, parentheses (which go through conditional) and ! may nest, so deep nesting
// ends as a syntax error instead of deep recursion.
constexpr int kMaximumDepth = 100;
constexpr std::size_t kMaximumForms = 100;

// A value of the expression; `failed` when it divided by zero. Both branches of ?:, && and ||
// are computed (the expression has no side effects), and only the taken branch's failure
// counts, as C never computes the other.
struct Value {
  // Unsigned arithmetic wraps, so "0 - 1" gives the largest unsigned long.
  unsigned long number = 0;
  bool failed = false;
};

// Recursive descent in C's order of precedence. Every function leaves `ok_` false on a syntax
// error; the value is then meaningless.
class Evaluator {
 public:
  Evaluator(std::string_view text, unsigned long n) : text_(text), n_(n) {}

  // The whole text as one expression, or nothing on a syntax error.
  std::optional<Value> run() {
    const Value value = conditional();
    skipSpace();
    // Leftover text fails; "n==1 )" stops at the ')'.
    if (!ok_ || at_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  Value conditional() {
    if (++depth_ > kMaximumDepth) ok_ = false;
    const Value condition = logicalOr();
    Value result = condition;
    if (ok_ && take("?")) {
      const Value yes = conditional();
      if (!take(":")) ok_ = false;
      const Value no = conditional();
      // Example: "n==0 ? 0 : 5/n" with n = 0. yes is {0, ok}, no is {0, failed}; the condition is
      // true, so the result is yes and the failure is dropped.
      result = condition.number != 0 ? yes : no;
      result.failed = result.failed || condition.failed;
    }
    --depth_;
    return result;
  }

  Value logicalOr() {
    Value left = logicalAnd();
    while (ok_ && take("||")) {
      const Value right = logicalAnd();
      // Results are normalized to 0 or 1; when the left side is already true, the right side's
      // failure is ignored.
      left = left.number != 0 ? Value{1, left.failed}
                              : Value{right.number != 0 ? 1UL : 0UL, left.failed || right.failed};
    }
    return left;
  }

  Value logicalAnd() {
    Value left = equality();
    while (ok_ && take("&&")) {
      const Value right = equality();
      // When the left side is false, the result is 0 and the right side's failure is ignored.
      left = left.number == 0 ? Value{0, left.failed}
                              : Value{right.number != 0 ? 1UL : 0UL, left.failed || right.failed};
    }
    return left;
  }

  Value equality() {
    Value left = relation();
    while (ok_) {
      if (take("==")) {
        left = combine(left, relation(), [](auto a, auto b) { return a == b ? 1UL : 0UL; });
      } else if (take("!=")) {
        left = combine(left, relation(), [](auto a, auto b) { return a != b ? 1UL : 0UL; });
      } else {
        break;
      }
    }
    return left;
  }

  Value relation() {
    Value left = sum();
    while (ok_) {
      // The two-character operators are tried before "<" and ">", so "<=" is never read as "<"
      // followed by "=".
      if (take("<=")) {
        left = combine(left, sum(), [](auto a, auto b) { return a <= b ? 1UL : 0UL; });
      } else if (take(">=")) {
        left = combine(left, sum(), [](auto a, auto b) { return a >= b ? 1UL : 0UL; });
      } else if (take("<")) {
        left = combine(left, sum(), [](auto a, auto b) { return a < b ? 1UL : 0UL; });
      } else if (take(">")) {
        left = combine(left, sum(), [](auto a, auto b) { return a > b ? 1UL : 0UL; });
      } else {
        break;
      }
    }
    return left;
  }

  Value sum() {
    Value left = product();
    while (ok_) {
      if (take("+")) {
        left = combine(left, product(), [](auto a, auto b) { return a + b; });
      } else if (take("-")) {
        left = combine(left, product(), [](auto a, auto b) { return a - b; });
      } else {
        break;
      }
    }
    return left;
  }

  Value product() {
    Value left = unary();
    while (ok_) {
      const bool divide = take("/");
      const bool remainder = !divide && take("%");
      if (!divide && !remainder && !take("*")) break;
      const Value right = unary();
      // Division or remainder by zero, for example "n%0", gives a failed value instead of
      // trapping.
      if ((divide || remainder) && right.number == 0) {
        left = Value{0, true};
      } else {
        left = combine(left, right, [&](auto a, auto b) {
          return divide ? a / b : remainder ? a % b : a * b;
        });
      }
    }
    return left;
  }

  Value unary() {
    if (take("!")) {
      if (++depth_ > kMaximumDepth) ok_ = false;
      // Once the depth limit is passed, the operand is not parsed, which stops the recursion.
      const Value operand = ok_ ? unary() : Value{};
      --depth_;
      return Value{operand.number == 0 ? 1UL : 0UL, operand.failed};
    }
    return primary();
  }

  Value primary() {
    skipSpace();
    if (take("(")) {
      const Value inner = conditional();
      if (!take(")")) ok_ = false;
      return inner;
    }
    // n is the only variable; any other letter is a syntax error.
    if (at_ < text_.size() && text_[at_] == 'n') {
      ++at_;
      return Value{n_, false};
    }
    if (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) {
      unsigned long number = 0;
      constexpr unsigned long kLimit = std::numeric_limits<unsigned long>::max() / 10 - 9;
      while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) {
        // A literal is refused before another digit could overflow: any number up to kLimit still
        // takes one more digit exactly.
        if (number > kLimit) ok_ = false;
        number = number * 10 + static_cast<unsigned long>(text_[at_++] - '0');
      }
      return Value{number, false};
    }
    ok_ = false;
    return {};
  }

  template <class Operation>
  static Value combine(Value left, Value right, Operation operation) {
    return Value{operation(left.number, right.number), left.failed || right.failed};
  }

  void skipSpace() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
  }

  // Takes `token` when it comes next; "<" and ">" are not taken from "<=", ">=", and "!" and
  // "=" not from "!=", "==", since those are tried first.
  bool take(std::string_view token) {
    skipSpace();
    // After a syntax error nothing more is taken, so every loop ends and the parse unwinds.
    if (!ok_ || text_.substr(at_, token.size()) != token) return false;
    if (token == "!" && text_.substr(at_, 2) == "!=") return false;
    at_ += token.size();
    return true;
  }

  std::string_view text_;
  unsigned long n_;
  // Read position in text_.
  std::size_t at_ = 0;
  // Current nesting, checked against kMaximumDepth.
  int depth_ = 0;
  bool ok_ = true;
};

// The text after `name=` up to the next ';' (or the end), within `field`.
std::optional<std::string_view> fieldPart(std::string_view field, std::string_view name) {
  std::size_t at = 0;
  while ((at = field.find(name, at)) != std::string_view::npos) {
    // The name must start the field or follow ';' or whitespace, so the "plural" inside "nplurals"
    // is skipped.
    const bool startsWord =
        at == 0 || field[at - 1] == ';' || std::isspace(static_cast<unsigned char>(field[at - 1]));
    std::size_t after = at + name.size();
    while (after < field.size() && std::isspace(static_cast<unsigned char>(field[after]))) ++after;
    // Whitespace between the name and '=' is allowed.
    if (startsWord && after < field.size() && field[after] == '=') {
      const std::string_view value = field.substr(after + 1);
      // In "nplurals=2; plural=(n != 1);" this gives " 2" and " (n != 1)"; the evaluator skips the
      // leading spaces.
      return value.substr(0, value.find(';'));
    }
    at += name.size();
  }
  return std::nullopt;
}

}  // namespace

std::optional<PluralRule> PluralRule::parse(std::string_view field) {
  const auto count = fieldPart(field, "nplurals");
  const auto expression = fieldPart(field, "plural");
  if (!count || !expression) return std::nullopt;
  // nplurals as an expression without n: a plain number, read by the same reader.
  const auto forms = Evaluator(*count, 0).run();
  if (!forms || forms->failed || forms->number < 1 || forms->number > kMaximumForms) {
    return std::nullopt;
  }
  // Only the syntax is checked here: a division by zero at n = 0 does not refuse the rule, and
  // failures show up only in formFor.
  if (!Evaluator(*expression, 0).run()) return std::nullopt;  // a syntax error
  PluralRule rule;
  rule.count_ = forms->number;
  // Stored as text and parsed again on every formFor call.
  rule.expression_ = std::string(*expression);
  return rule;
}

std::optional<std::size_t> PluralRule::formFor(unsigned long n) const {
  const auto value = Evaluator(expression_, n).run();
  // With "n==1 ? 0 : 1" and count 2, n = 5 gives form 1; a result of 2 or more gives nothing.
  if (!value || value->failed || value->number >= count_) return std::nullopt;
  return static_cast<std::size_t>(value->number);
}

}  // namespace mevaro
