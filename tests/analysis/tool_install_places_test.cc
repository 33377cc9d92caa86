/*
 * Tests how AnalysisExecutableResolver finds each tool inside a fake home laid out the way
 * different installers leave it. FakeHome clears every variable listed by
 * ToolInstallPlaces::variables() and points HOME into a temp directory. It also sets PATH to a
 * folder that is never created, so only places inside the home can match. Each Layout case gets a
 * fresh home, runs its lay function and compares the resolved path. A second test checks the full
 * candidate order, and a third checks parsing of .npmrc prefix lines.
 */
#include "analysis/tool_install_places.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "analysis/executable_resolver.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace mevaro {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

// A home of its own with every variable that moves an install place cleared, and a PATH that
// holds nothing.
class FakeHome {
 public:
  FakeHome() {
    for (const std::string& name : ToolInstallPlaces::variables()) env_.unset(name);
    env_.set("HOME", home().string());
    // The "empty" folder is never made, so a lookup along PATH finds nothing.
    env_.set("PATH", (dir_.path() / "empty").string());
    fs::create_directories(home());
  }
  fs::path home() const { return dir_.path() / "home"; }
  ScopedEnv& env() { return env_; }

  // An executable file at `relative` (to the home), its folders made.
  fs::path install(const fs::path& relative) const {
    const fs::path path = home() / relative;
    fs::create_directories(path.parent_path());
    // A shell shebang is enough content; owner_all below sets read, write and execute for the
    // owner only.
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  void write(const fs::path& relative, const std::string& text) const {
    fs::create_directories((home() / relative).parent_path());
    std::ofstream(home() / relative) << text;
  }

 private:
  testing::TempDir dir_{"mevaro-places-"};
  ScopedEnv env_;
};

// One case: the label used in the trace, the tool to resolve, the layout function and the expected
// path relative to the home.
struct Layout {
  const char* name;
  AnalysisTool tool;
  std::function<void(FakeHome&)> lay;  // lays the home out as the installer does
  // Where the tool is found, relative to the home; nothing: not found.
  std::optional<fs::path> found;
};

// The five versions make alias matching numeric. An alias of "20" must pick v20.11.1 over v20.9.0,
// even though "v20.11.1" sorts first as text. It must also not pick v200.0.0, which is the newest
// overall.
void nvmVersions(const FakeHome& home, const fs::path& nvm, const std::string& alias) {
  for (const char* version : {"v18.20.4", "v20.9.0", "v20.11.1", "v22.3.0", "v200.0.0"}) {
    home.install(nvm / "versions/node" / version / "bin/codex");
  }
  // An empty alias writes no alias/default file, so the newest installed version wins.
  if (!alias.empty()) home.write(nvm / "alias/default", alias + "\n");
}

TEST(ToolInstallPlacesTest, EachInstallersLayoutIsFound) {
  const Layout layouts[] = {
      {"npm with the usual user prefix", AnalysisTool::codex,
       [](FakeHome& h) { h.install(".npm-global/bin/codex"); }, ".npm-global/bin/codex"},
      {"npm prefix from NPM_CONFIG_PREFIX", AnalysisTool::codex,
       [](FakeHome& h) {
         h.install("tools/npm/bin/codex");
         // The prefix variable holds an absolute path under the home.
         h.env().set("NPM_CONFIG_PREFIX", (h.home() / "tools/npm").string());
       },
       "tools/npm/bin/codex"},
      {"npm prefix from ~/.npmrc, with ${HOME}", AnalysisTool::codex,
       [](FakeHome& h) {
         h.install(".npm-packages/bin/codex");
         // Lines with other keys, such as fund, are passed over; ${HOME} in the value expands to
         // the fake home.
         h.write(".npmrc", "fund=false\nprefix=${HOME}/.npm-packages\n");
       },
       ".npm-packages/bin/codex"},
      {"npm prefix from NPM_CONFIG_USERCONFIG, with ~/", AnalysisTool::codex,
       [](FakeHome& h) {
         h.install("n/bin/codex");
         // Spaces around "=" and the double quotes are removed, and "~/" expands to the home.
         h.write("conf/npmrc", "prefix = \"~/n\"\n");
         h.env().set("NPM_CONFIG_USERCONFIG", (h.home() / "conf/npmrc").string());
       },
       "n/bin/codex"},
      {"nvm: the default alias's newest match", AnalysisTool::codex,
       [](FakeHome& h) { nvmVersions(h, ".nvm", "20"); }, ".nvm/versions/node/v20.11.1/bin/codex"},
      {"nvm: an exact default", AnalysisTool::codex,
       [](FakeHome& h) { nvmVersions(h, ".nvm", "v20.9.0"); },
       ".nvm/versions/node/v20.9.0/bin/codex"},
      {"nvm: lts/* through its aliases", AnalysisTool::codex,
       [](FakeHome& h) {
         nvmVersions(h, ".nvm", "lts/*");
         h.write(".nvm/alias/lts/*", "lts/iron\n");
         h.write(".nvm/alias/lts/iron", "v20.9.0\n");
       },
       ".nvm/versions/node/v20.9.0/bin/codex"},
      {"nvm: a user alias naming another", AnalysisTool::codex,
       [](FakeHome& h) {
         nvmVersions(h, ".nvm", "work");
         // The user alias resolves to "18", which matches v18.20.4.
         h.write(".nvm/alias/work", "18\n");
       },
       ".nvm/versions/node/v18.20.4/bin/codex"},
      {"nvm: no alias is the newest", AnalysisTool::codex,
       [](FakeHome& h) { nvmVersions(h, ".nvm", ""); }, ".nvm/versions/node/v200.0.0/bin/codex"},
      {"nvm: an alias naming nothing installed is the newest", AnalysisTool::codex,
       [](FakeHome& h) { nvmVersions(h, ".nvm", "16"); }, ".nvm/versions/node/v200.0.0/bin/codex"},
      {"nvm: system means the system's node, not nvm's", AnalysisTool::codex,
       [](FakeHome& h) { nvmVersions(h, ".nvm", "system"); }, std::nullopt},
      {"nvm in NVM_DIR", AnalysisTool::codex,
       [](FakeHome& h) {
         nvmVersions(h, "opt/nvm", "22");
         h.env().set("NVM_DIR", (h.home() / "opt/nvm").string());
       },
       "opt/nvm/versions/node/v22.3.0/bin/codex"},
      {"nvm in $XDG_CONFIG_HOME/nvm", AnalysisTool::codex,
       [](FakeHome& h) {
         nvmVersions(h, "cfg/nvm", "");
         h.env().set("XDG_CONFIG_HOME", (h.home() / "cfg").string());
       },
       "cfg/nvm/versions/node/v200.0.0/bin/codex"},
      {"fnm's default alias", AnalysisTool::codex,
       [](FakeHome& h) {
         const fs::path fnm = h.home() / ".local/share/fnm";
         h.install(".local/share/fnm/node-versions/v22.3.0/installation/bin/codex");
         fs::create_directories(fnm / "aliases");
         // The expected path runs through the aliases/default symlink; it is not the installation
         // folder it points to.
         fs::create_directory_symlink(fnm / "node-versions/v22.3.0/installation",
                                      fnm / "aliases/default");
       },
       ".local/share/fnm/aliases/default/bin/codex"},
      {"fnm's older ~/.fnm", AnalysisTool::codex,
       [](FakeHome& h) { h.install(".fnm/aliases/default/bin/codex"); },
       ".fnm/aliases/default/bin/codex"},
      {"volta", AnalysisTool::codex, [](FakeHome& h) { h.install(".volta/bin/codex"); },
       ".volta/bin/codex"},
      {"mise shims", AnalysisTool::codex,
       [](FakeHome& h) { h.install(".local/share/mise/shims/codex"); },
       ".local/share/mise/shims/codex"},
      {"mise shims under XDG_DATA_HOME", AnalysisTool::codex,
       [](FakeHome& h) {
         h.install("data/mise/shims/codex");
         h.env().set("XDG_DATA_HOME", (h.home() / "data").string());
       },
       "data/mise/shims/codex"},
      {"asdf shims", AnalysisTool::codex, [](FakeHome& h) { h.install(".asdf/shims/codex"); },
       ".asdf/shims/codex"},
      {"pnpm's default home", AnalysisTool::codex,
       [](FakeHome& h) { h.install(".local/share/pnpm/codex"); }, ".local/share/pnpm/codex"},
      {"pnpm's bin/ in PNPM_HOME", AnalysisTool::codex,
       [](FakeHome& h) {
         h.install("pnpm/bin/codex");
         // With PNPM_HOME set, the tool is looked for in its bin/ folder.
         h.env().set("PNPM_HOME", (h.home() / "pnpm").string());
       },
       "pnpm/bin/codex"},
      {"bun", AnalysisTool::codex, [](FakeHome& h) { h.install(".bun/bin/codex"); },
       ".bun/bin/codex"},
      {"Claude Code's local install", AnalysisTool::claude,
       [](FakeHome& h) { h.install(".claude/local/claude"); }, ".claude/local/claude"},
      {"Claude Code's local install is Claude Code's only", AnalysisTool::codex,
       [](FakeHome& h) { h.install(".claude/local/codex"); }, std::nullopt},
      {"Claude Code's native installer", AnalysisTool::claude,
       [](FakeHome& h) { h.install(".local/bin/claude"); }, ".local/bin/claude"},
      {"Homebrew in the home", AnalysisTool::antigravity,
       [](FakeHome& h) { h.install(".linuxbrew/bin/agy"); }, ".linuxbrew/bin/agy"},
      {"relative variables are ignored", AnalysisTool::codex,
       [](FakeHome& h) {
         h.install("volta/bin/codex");
         // A relative VOLTA_HOME must not be read as relative to the home, so nothing inside the
         // home is expected.
         h.env().set("VOLTA_HOME", "volta");
       },
       std::nullopt},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    // A fresh home for each case keeps files and variables from leaking between cases.
    FakeHome home;
    layout.lay(home);
    const auto found = AnalysisExecutableResolver::resolve(layout.tool, "");
    if (layout.found) {
      EXPECT_EQ(found, home.home() / *layout.found);
    } else if (found) {
      EXPECT_FALSE(found->string().starts_with(home.home().string())) << *found;
    }
  }
}

TEST(ToolInstallPlacesTest, TheOrderPutsWhatTheTerminalRunsFirst) {
  FakeHome home;
  const std::vector<fs::path> order{
      ".claude/local/claude",
      "custom-prefix/bin/claude",
      ".npm-global/bin/claude",
      ".volta/bin/claude",
      ".nvm/versions/node/v20.11.1/bin/claude",
      ".local/share/fnm/aliases/default/bin/claude",
      ".local/share/mise/shims/claude",
      ".asdf/shims/claude",
      ".local/share/pnpm/claude",
      ".local/share/pnpm/bin/claude",
      ".bun/bin/claude",
      ".local/bin/claude",
      ".linuxbrew/bin/claude",
  };
  for (const fs::path& place : order) home.install(place);
  // The .npmrc prefix supplies the "custom-prefix" place, which ranks second in the order.
  home.write(".npmrc", "prefix=" + (home.home() / "custom-prefix").string() + "\n");
  // .local/bin is on PATH as well as among the home's places; on-path/claude is never installed.
  home.env().set("PATH",
                 (home.home() / "on-path").string() + ":" + (home.home() / ".local/bin").string());

  std::vector<fs::path> present;
  // candidates lists places whether or not a file exists there, which is why on-path/claude
  // appears.
  const auto all = AnalysisExecutableResolver::candidates(AnalysisTool::claude);
  for (const fs::path& candidate : all) {
    // Keeps only the home's candidates and makes them relative, so they compare directly with the
    // order list.
    if (candidate.string().starts_with(home.home().string())) {
      present.push_back(candidate.lexically_relative(home.home()));
    }
  }
  std::vector<fs::path> expected = order;
  expected.emplace_back("on-path/claude");
  EXPECT_EQ(present, expected);
  // The fixed system places follow the home's, and PATH comes last; its entry that is
  // already listed is not repeated.
  ASSERT_GE(all.size(), 3u);
  const std::vector<fs::path> tail(all.end() - 3, all.end());
  EXPECT_EQ(tail, (std::vector<fs::path>{"/usr/local/bin/claude", "/snap/bin/claude",
                                         home.home() / "on-path/claude"}));

  // Taking the first away uncovers the next.
  EXPECT_EQ(AnalysisExecutableResolver::resolve(AnalysisTool::claude, ""), home.home() / order[0]);
  // resolve answers the first candidate that exists, so removing it exposes the second.
  fs::remove(home.home() / order[0]);
  EXPECT_EQ(AnalysisExecutableResolver::resolve(AnalysisTool::claude, ""), home.home() / order[1]);
}

TEST(ToolInstallPlacesTest, NpmrcPrefix) {
  const fs::path home = "/home/u";
  ScopedEnv env;
  env.set("MEVARO_TEST_PREFIX", "/opt/p");
  // Cases for npmrcPrefix. The last prefix line wins, and lines starting with ";" or "#" are
  // comments. Quotes are removed, "~" and ${VAR} expand, and an unset variable expands to nothing.
  // A key inside a [section], or a key that only begins with "prefix", gives an empty result.
  const struct {
    const char* text;
    const char* prefix;
  } cases[] = {
      {"prefix=/a\n", "/a"},
      {"  prefix = /a  \r\n", "/a"},
      {"prefix=/a\nprefix=/b\n", "/b"},
      {"; prefix=/a\n# prefix=/b\n", ""},
      {"prefix='/a b'\n", "/a b"},
      {"prefix=~/x\n", "/home/u/x"},
      {"prefix=${MEVARO_TEST_PREFIX}/lib\n", "/opt/p/lib"},
      {"prefix=${MEVARO_TEST_UNSET}/lib\n", "/lib"},
      {"[section]\nprefix=/a\n", ""},
      {"prefixes=/a\nregistry=https://r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ToolInstallPlaces::npmrcPrefix(c.text, home), c.prefix);
  }
}

}  // namespace
}  // namespace mevaro
