/*
 * Parses a URL or relative reference. It splits off the fragment at the first "#" and the query at
 * the first "?", then takes a scheme when a colon comes before any slash, an authority after "//",
 * and the path last. Each piece is checked against its own character set by consistsOf, so one
 * stray character rejects the whole text. parseAuthority fills user information, host and port
 * into the WebURL in place.
 */
#include "update/https/web_url.h"

#include <algorithm>

#include "platform/hex.h"

namespace mevaro {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return hexDigitValue(c) >= 0; }

bool isUnreserved(char c) {
  return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelimiter(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// Every character is one of `extra`, unreserved, a sub-delimiter or part of a "%" escape.
bool consistsOf(std::string_view s, std::string_view extra) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      // An escape needs two hex digits after "%": "%4" at the end or "%zz" fails, and the loop's
      // ++ then steps past the second digit.
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
      i += 2;
      continue;
    }
    if (!isUnreserved(c) && !isSubDelimiter(c) && extra.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool isScheme(std::string_view s) {
  if (s.empty() || !isAlpha(s.front())) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.';
  });
}

// An IP literal between brackets: an IPv6 address or an "IPvFuture" form. Its inner syntax
// is checked by character only; the trust rule never accepts a literal anyway.
bool isIPLiteral(std::string_view s) {
  if (s.size() < 3 || s.front() != '[' || s.back() != ']') return false;
  return std::all_of(s.begin() + 1, s.end() - 1, [](char c) {
    return isHex(c) || c == ':' || c == '.' || c == 'v' || c == 'V' || isUnreserved(c) ||
           isSubDelimiter(c);
  });
}

bool parseAuthority(std::string_view authority, WebURL& url) {
  // The first "@" ends the user information; a later "@" lands in the host, which then fails its
  // check.
  if (const auto at = authority.find('@'); at != std::string_view::npos) {
    const std::string_view userInfo = authority.substr(0, at);
    if (!consistsOf(userInfo, ":")) return false;
    // The user is everything before the first ":" and the password the rest: "a:b:c" gives user
    // "a" and password "b:c".
    const auto colon = userInfo.find(':');
    url.user = std::string(userInfo.substr(0, colon));
    if (colon != std::string_view::npos) url.password = std::string(userInfo.substr(colon + 1));
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  bool hasPort = false;
  // A bracketed host ends at the first "]", and only ":" may follow: "[::1]:8080" gives host
  // "[::1]" and port 8080, while "[::1]x" fails.
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      hasPort = true;
      port = rest.substr(1);
    }
    if (!isIPLiteral(host)) return false;
  } else {
    if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      hasPort = true;
      port = authority.substr(colon + 1);
    }
    if (!consistsOf(host, "")) return false;
  }
  // An empty port ("host:") means the scheme's default, as if none were written.
  if (hasPort && !port.empty()) {
    if (!std::all_of(port.begin(), port.end(), isDigit)) return false;
    std::int64_t value = 0;
    for (const char c : port) {
      // The limit is checked after each digit, so "70000" fails at its fifth digit and a long run
      // of digits cannot overflow.
      value = value * 10 + (c - '0');
      if (value > 65535) return false;
    }
    url.port = value;
  }
  url.host = std::string(host);
  return true;
}

}  // namespace

std::optional<WebURL> WebURL::parse(std::string_view text) {
  if (text.empty()) return std::nullopt;
  WebURL url;
  url.text = std::string(text);
  std::string_view rest = text;

  // "#" is not in the fragment's set, so a second "#" rejects the text.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    const std::string_view fragment = rest.substr(hash + 1);
    if (!consistsOf(fragment, ":@/?")) return std::nullopt;
    url.fragment = std::string(fragment);
    rest = rest.substr(0, hash);
  }
  // The query is split only from the part before the fragment, so a "?" inside the fragment stays
  // there.
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    const std::string_view query = rest.substr(question + 1);
    if (!consistsOf(query, ":@/?")) return std::nullopt;
    url.query = std::string(query);
    rest = rest.substr(0, question);
  }

  const auto colon = rest.find(':');
  const auto slash = rest.find('/');
  // A colon before any slash starts a scheme; "a/b:c" has no scheme and is a path.
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
    // A colon in the first segment introduces a scheme; a relative reference cannot have one
    // there.
    const std::string_view scheme = rest.substr(0, colon);
    if (!isScheme(scheme)) return std::nullopt;
    url.scheme = std::string(scheme);
    rest.remove_prefix(colon + 1);
  }

  // An authority follows "//" with or without a scheme and ends at the next "/", which stays on
  // the path.
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto end = rest.find('/');
    if (!parseAuthority(rest.substr(0, end), url)) return std::nullopt;
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  if (!consistsOf(rest, ":@/")) return std::nullopt;
  url.path = std::string(rest);
  return url;
}

}  // namespace mevaro
