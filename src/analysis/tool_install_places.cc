/*
 * Lists the folders where Node-based tool installers put executables, drawing on environment
 * variables, the user's npmrc, nvm's default alias and installed versions, and fixed locations.
 * The list is normalized and de-duplicated in order. Small helpers read capped config files, parse
 * nvm's "vX.Y.Z" folder names, pick the newest match and expand ${NAME} in npmrc values. Most
 * entries are not tested for existence; only the nvm entry, the nvm and fnm folder choices and the
 * npmrc read depend on what is on disk. helperFolders maps asdf's shims folder to its bin folder,
 * and variables returns a fixed list of environment names.
 */
#include "analysis/tool_install_places.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "platform/file_reader.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace mevaro::ToolInstallPlaces {

namespace {

namespace fs = std::filesystem;

// An npmrc or an nvm alias is a few lines; anything longer is not one.
constexpr std::size_t kMaximumConfigBytes = std::size_t{64} * 1024;
// nvm aliases may name other aliases; a loop among them ends here.
constexpr int kMaximumAliasHops = 8;

// Only absolute values count; unset, empty or relative values give nothing, so the caller's
// default applies.
std::optional<fs::path> absoluteVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

// The error_code overload keeps a missing or unreadable path from throwing; it answers false.
bool isDirectory(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// An unreadable or oversized file gives an empty string, which callers treat as "no alias".
std::string readSmallFile(const fs::path& path) {
  auto text = readFileAtMost(path, kMaximumConfigBytes);
  return text ? text::trimWhitespaceAndNewlines(*text) : std::string();
}

// "v20.11.1" → {20, 11, 1}; anything else → nothing.
std::optional<std::array<unsigned, 3>> nodeVersion(std::string_view name) {
  // Trace: "v20.11.1" drops the v, then reads 20, '.', 11, '.', 1 and ends empty, giving {20, 11,
  // 1}. "v20.11" fails at the missing second dot, and "v20.11.1-rc" fails on the trailing text.
  if (name.size() < 2 || name.front() != 'v') return std::nullopt;
  name.remove_prefix(1);
  std::array<unsigned, 3> parts{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const char* end = name.data() + name.size();
    auto [next, error] = std::from_chars(name.data(), end, parts[i]);
    // from_chars rejects a sign and reports values too large for unsigned as an error, so both
    // give nothing.
    if (error != std::errc() || next == name.data()) return std::nullopt;
    name.remove_prefix(static_cast<std::size_t>(next - name.data()));
    if (i + 1 < parts.size()) {
      if (name.empty() || name.front() != '.') return std::nullopt;
      name.remove_prefix(1);
    }
  }
  if (!name.empty()) return std::nullopt;
  return parts;
}

// The newest installed version whose name is `prefix` or starts with `prefix` + "."
// ("v20" matches v20.11.1, not v200.0.0); an empty prefix matches every version.
std::optional<std::string> newestMatching(const std::vector<std::string>& installed,
                                          std::string_view prefix) {
  std::optional<std::string> best;
  std::array<unsigned, 3> bestVersion{};
  for (const std::string& name : installed) {
    // The index is valid because this point is reached only when name starts with prefix and
    // differs from it, so name is longer. With prefix "v20", v200.0.0 has '0' there and is
    // skipped.
    if (!prefix.empty() && name != prefix &&
        !(name.starts_with(prefix) && name[prefix.size()] == '.')) {
      continue;
    }
    const auto version = nodeVersion(name);
    // Arrays compare element by element, so {20, 11, 1} beats {20, 9, 7}; names that are not
    // versions are ignored.
    if (version && (!best || *version > bestVersion)) {
      best = name;
      bestVersion = *version;
    }
  }
  return best;
}

// The node version of nvm's default alias, following aliases and lts/ names; the newest
// installed one when there is no usable alias; nothing when none is installed or the alias
// says "system" (the terminal then runs the system's node, and its tools are elsewhere).
std::optional<std::string> nvmDefaultVersion(const fs::path& nvm) {
  std::vector<std::string> installed;
  std::error_code error;
  // A missing versions folder sets error and ends the loop with nothing collected.
  for (fs::directory_iterator it(nvm / "versions" / "node", error), end; !error && it != end;
       it.increment(error)) {
    installed.push_back(it->path().filename().string());
  }
  if (installed.empty()) return std::nullopt;

  std::string alias = readSmallFile(nvm / "alias" / "default");
  // Trace: alias "lts/iron" names the file alias/lts/iron, which holds "v20.11.1". That is no
  // file, so it becomes the prefix and matches exactly. An alias "20" becomes the prefix "v20".
  for (int hop = 0; hop < kMaximumAliasHops && !alias.empty(); ++hop) {
    // "node" and "stable" fall through to the newest installed version.
    if (alias == "node" || alias == "stable") break;
    if (alias == "system") return std::nullopt;
    // Other names with a slash are not followed; the newest installed version is used.
    if (alias.find('/') != std::string::npos && !alias.starts_with("lts/")) break;
    const fs::path named = nvm / "alias" / alias;  // lts/<name> lives in alias/lts/
    if (fs::is_regular_file(named, error)) {
      alias = readSmallFile(named);
      continue;
    }
    // front() is safe: the loop runs only while alias is non-empty.
    const std::string prefix = alias.front() == 'v' ? alias : "v" + alias;
    if (auto match = newestMatching(installed, prefix)) return match;
    break;
  }
  // Also reached after eight hops or an unmatched alias, so some installed version is always
  // chosen here.
  return newestMatching(installed, "");
}

fs::path nvmFolder(const fs::path& home) {
  // NVM_DIR wins without checking that the folder exists.
  if (auto folder = absoluteVariable("NVM_DIR")) return *folder;
  // nvm's installer chooses $XDG_CONFIG_HOME/nvm when that variable is set.
  if (auto config = absoluteVariable("XDG_CONFIG_HOME"); config && isDirectory(*config / "nvm")) {
    return *config / "nvm";
  }
  return home / ".nvm";
}

fs::path fnmFolder(const fs::path& home) {
  if (auto folder = absoluteVariable("FNM_DIR")) return *folder;
  fs::path data = paths::dataDirectory() / "fnm";
  // The data folder is preferred unless it is missing and ~/.fnm exists.
  if (!isDirectory(data) && isDirectory(home / ".fnm")) return home / ".fnm";
  return data;
}

fs::path userNpmrc(const fs::path& home) {
  // The upper-case name is checked before the lower-case one.
  if (auto file = absoluteVariable("NPM_CONFIG_USERCONFIG")) return *file;
  if (auto file = absoluteVariable("npm_config_userconfig")) return *file;
  return home / ".npmrc";
}

// Replaces ${NAME} with the variable's value (nothing when unset), as npm does.
std::string expandVariables(std::string_view value) {
  std::string out;
  while (!value.empty()) {
    // Trace: "${HOME}/x" gives HOME's value followed by "/x". An unset name gives nothing, and a
    // "${" with no closing brace stops expansion, so the rest is copied as written.
    const std::size_t start = value.find("${");
    const std::size_t end = start == std::string_view::npos ? start : value.find('}', start);
    if (end == std::string_view::npos) break;
    out.append(value.substr(0, start));
    std::string name(value.substr(start + 2, end - start - 2));
    // A trailing '?' is dropped from the name, so "${NAME?}" expands like "${NAME}".
    if (!name.empty() && name.back() == '?') name.pop_back();
    if (const char* variable = std::getenv(name.c_str())) out.append(variable);
    value.remove_prefix(end + 1);
  }
  out.append(value);
  return out;
}

}  // namespace

// Reads the last top-level "prefix =" line. Any "[" line ends the top level for the rest of the
// text, and lines starting with ';' or '#' are skipped. For example, prefix = "~/.npm" gives
// <home>/.npm.
std::string npmrcPrefix(std::string_view text, const fs::path& home) {
  std::string prefix;
  bool inSection = false;
  for (std::string_view line : text::splitDroppingEmpty(text, '\n')) {
    line = text::whitespaceAndNewlinesTrimmedView(line);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      inSection = true;
      continue;
    }
    const std::size_t equals = line.find('=');
    if (inSection || equals == std::string_view::npos) continue;
    if (text::whitespaceTrimmedView(line.substr(0, equals)) != "prefix") continue;
    std::string_view value = text::whitespaceTrimmedView(line.substr(equals + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    prefix = expandVariables(value);
    // Only "~" and "~/…" are expanded; "~user" stays as written.
    if (prefix == "~" || prefix.starts_with("~/")) prefix = home.string() + prefix.substr(1);
  }
  return prefix;
}

std::vector<fs::path> folders(AnalysisTool tool) {
  // Only these three tools have install places; every other tool gets an empty list, which also
  // empties its candidate list.
  if (tool != AnalysisTool::claude && tool != AnalysisTool::codex &&
      tool != AnalysisTool::antigravity) {
    return {};
  }
  const fs::path home = paths::homeDirectory();
  const fs::path data = paths::dataDirectory();
  std::vector<fs::path> list;

  // Only claude gets its own local folder, and it comes first.
  if (tool == AnalysisTool::claude) list.push_back(home / ".claude" / "local");

  for (const char* name : {"NPM_CONFIG_PREFIX", "npm_config_prefix"}) {
    if (auto prefix = absoluteVariable(name)) list.push_back(*prefix / "bin");
  }
  if (auto text = readFileAtMost(userNpmrc(home), kMaximumConfigBytes)) {
    const std::string prefix = npmrcPrefix(*text, home);
    // A relative or empty npmrc prefix adds nothing.
    if (prefix.starts_with('/')) list.push_back(fs::path(prefix) / "bin");
  }
  list.push_back(home / ".npm-global" / "bin");

  list.push_back(absoluteVariable("VOLTA_HOME").value_or(home / ".volta") / "bin");

  const fs::path nvm = nvmFolder(home);
  // Added only when nvm has an installed version to point to; otherwise nvm contributes no folder.
  if (auto version = nvmDefaultVersion(nvm)) {
    list.push_back(nvm / "versions" / "node" / *version / "bin");
  }

  // fnm's default alias folder is added whether or not it exists.
  list.push_back(fnmFolder(home) / "aliases" / "default" / "bin");
  list.push_back(absoluteVariable("MISE_DATA_DIR").value_or(data / "mise") / "shims");
  list.push_back(absoluteVariable("ASDF_DATA_DIR").value_or(home / ".asdf") / "shims");

  // When PNPM_HOME is set, both it and its bin folder are searched, ahead of the data-folder
  // defaults.
  if (auto pnpm = absoluteVariable("PNPM_HOME")) {
    list.push_back(*pnpm);
    list.push_back(*pnpm / "bin");
  }
  list.push_back(data / "pnpm");
  list.push_back(data / "pnpm" / "bin");

  list.push_back(absoluteVariable("BUN_INSTALL").value_or(home / ".bun") / "bin");
  list.push_back(paths::userProgramFolder());

  if (auto brew = absoluteVariable("HOMEBREW_PREFIX")) list.push_back(*brew / "bin");
  list.emplace_back("/home/linuxbrew/.linuxbrew/bin");
  list.push_back(home / ".linuxbrew" / "bin");
  list.emplace_back(paths::kLocalProgramFolder);
  list.emplace_back("/snap/bin");

  std::vector<fs::path> unique;
  for (fs::path& folder : list) {
    // Normalizing first makes equal spellings collapse. For a home of /home/linuxbrew,
    // ~/.linuxbrew/bin and the fixed linuxbrew folder are the same path, and only the first is
    // kept.
    folder = folder.lexically_normal();
    if (std::find(unique.begin(), unique.end(), folder) == unique.end()) {
      unique.push_back(std::move(folder));
    }
  }
  return unique;
}

std::vector<fs::path> helperFolders(const fs::path& folder) {
  const fs::path asdf =
      absoluteVariable("ASDF_DATA_DIR").value_or(paths::homeDirectory() / ".asdf");
  // Both sides are normalized before comparing. For example, ~/.asdf/shims gives ~/.asdf/bin, and
  // any other folder gets no helpers.
  if (folder.lexically_normal() == (asdf / "shims").lexically_normal()) return {asdf / "bin"};
  return {};
}

const std::vector<std::string>& variables() {
  // The static is built once on first call; C++ makes that first initialization thread-safe.
  static const std::vector<std::string> names{"NPM_CONFIG_PREFIX",
                                              "npm_config_prefix",
                                              "NPM_CONFIG_USERCONFIG",
                                              "npm_config_userconfig",
                                              "VOLTA_HOME",
                                              "NVM_DIR",
                                              "FNM_DIR",
                                              "MISE_DATA_DIR",
                                              "ASDF_DATA_DIR",
                                              "PNPM_HOME",
                                              "BUN_INSTALL",
                                              "HOMEBREW_PREFIX",
                                              "XDG_CONFIG_HOME",
                                              "XDG_DATA_HOME"};
  return names;
}

}  // namespace mevaro::ToolInstallPlaces
