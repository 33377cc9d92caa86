#pragma once

// Where Linux installers put the command-line AI tools. The bridge is usually started by the
// desktop session or a user service, not from a shell, so its PATH is the short default one
// and none of the folders that the user's shell start-up files add is on it. These are those
// folders, worked out from the installers' own layouts without running a shell: a few
// environment variables, one small config file and a few directory listings.
//
// In order (H is the home directory, D is ${XDG_DATA_HOME:-H/.local/share}):
//   claude only: H/.claude/local (Claude Code's local install; the installer's shell alias
//                makes it the copy the terminal runs)
//   npm's global prefix + /bin: $NPM_CONFIG_PREFIX (or $npm_config_prefix), the `prefix` of
//                the user's npmrc ($NPM_CONFIG_USERCONFIG, else H/.npmrc), H/.npm-global
//   volta:       ${VOLTA_HOME:-H/.volta}/bin
//   nvm:         <nvm>/versions/node/<v>/bin, <nvm> being $NVM_DIR, else
//                $XDG_CONFIG_HOME/nvm when that exists, else H/.nvm; <v> the version the
//                default alias names (aliases and lts/ names followed), else the newest
//   fnm:         <fnm>/aliases/default/bin, <fnm> being $FNM_DIR, else D/fnm, else H/.fnm
//   mise:        ${MISE_DATA_DIR:-D/mise}/shims
//   asdf:        ${ASDF_DATA_DIR:-H/.asdf}/shims
//   pnpm:        $PNPM_HOME and its bin/, then D/pnpm and its bin/
//   bun:         ${BUN_INSTALL:-H/.bun}/bin
//   H/.local/bin (the tools' own installers, pip and pipx, `npm config set prefix ~/.local`)
//   Homebrew:    $HOMEBREW_PREFIX/bin, /home/linuxbrew/.linuxbrew/bin, H/.linuxbrew/bin
//   /usr/local/bin (a global npm install with the system's node), /snap/bin
// A user's shell puts version managers and a chosen npm prefix in front of the system's
// folders, so they come first; which of two version managers the terminal prefers cannot
// be known without the shell, and the order among them is fixed.
//
// An environment variable that is unset and one set to nothing mean the same; relative
// values are ignored. Nothing is tested for existence except where a choice depends on it
// (the nvm folder, the nvm version, the fnm folder).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis_tool.h"

namespace mevaro::ToolInstallPlaces {

// The folders above for `tool`, in order and without duplicates. Empty for any tool other
// than claude, codex and agy. Reads the environment and the files afresh on every call; any
// thread.
std::vector<std::filesystem::path> folders(AnalysisTool tool);

// Folders that a tool found in `folder` needs on its PATH besides its own: asdf's shims run
// `asdf`, which its classic installer keeps in <asdf>/bin. Usually empty.
std::vector<std::filesystem::path> helperFolders(const std::filesystem::path& folder);

// The environment variables that move the places above. Tests clear them.
const std::vector<std::string>& variables();

// The `prefix` of an npmrc's text: the last `prefix = value` line (sections and comments
// skipped, quotes removed, ${NAME} replaced from the environment, a leading ~/ taken as
// `home`); empty when there is none.
std::string npmrcPrefix(std::string_view text, const std::filesystem::path& home);

}  // namespace mevaro::ToolInstallPlaces
