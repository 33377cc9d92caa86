/*
 * Carries out --install and --uninstall and reports each outcome as localized lines. Installing
 * needs the running executable to come from a release bundle. It installs that bundle for the user
 * with the pinned update key. It then names the start command by file name alone when that folder
 * is on PATH, and by full path otherwise. Uninstalling refuses while another instance holds the
 * instance directory. Otherwise it removes the installation, and the settings when asked, and
 * words its report by what was found and removed.
 */
#include "app/install_commands.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "installation/user_installation.h"
#include "platform/localization.h"
#include "platform/paths.h"
#include "platform/single_instance.h"
#include "update/bundle/application_bundle.h"
#include "update/verify/update_signing_key.h"

namespace mevaro {

namespace {

void say(std::FILE* stream, const std::string& line) { std::fprintf(stream, "%s\n", line.c_str()); }

// Whether `directory` is one of the folders of PATH.
bool onSearchPath(const std::filesystem::path& directory) {
  const char* path = std::getenv("PATH");
  // An unset PATH is read as empty, so no folder is on it.
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    // Pieces are compared as paths, so a folder written with a trailing slash does not match the
    // same folder written without one.
    if (std::filesystem::path(rest.substr(0, colon)) == directory) return true;
    // A piece without a colon after it was the last folder.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

}  // namespace

int runInstallCommand(bool allowUnsigned) {
  const auto& application = runningApplication();
  // Only a run from a release bundle has something to install; a source checkout is sent to make
  // install-user instead.
  if (!application.bundle) {
    say(stderr, localized(MEVARO_TEXT("mevaro-bridge --install installs a release: run it as "
                                      "\"<folder of the release>/mevaro-bridge\" --install. In "
                                      "a source checkout, use make install-user.")));
    return EXIT_FAILURE;
  }
  const auto layout = UserInstallationLayout::standard();
  const auto key = pinnedUpdatePublicKey();
  auto installed = installForUser(*application.bundle, layout, key, allowUnsigned);
  if (!installed) {
    say(stderr,
        localized(MEVARO_TEXT("Mevaro CLI Bridge was not installed: {1}"), {installed.error()}));
    return EXIT_FAILURE;
  }
  // An unverified bundle is still installed; the user is only told that no signature was checked
  // and self-update is off.
  if (!installed->verified) {
    say(stdout, localized(MEVARO_TEXT("This build pins no update key, so the bundle's signature "
                                      "was not checked and the installed bridge will not update "
                                      "itself.")));
  }
  say(stdout, localized(MEVARO_TEXT("Mevaro CLI Bridge {1} is installed in {2}."),
                        {installed->version, layout.bundle().string()}));
  // When the command's folder is on PATH, it is given by its file name alone; otherwise it is
  // given by its full path, which the user can type as it stands.
  const std::string command = onSearchPath(layout.command.parent_path())
                                  ? layout.command.filename().string()
                                  : layout.command.string();
  say(stdout, localized(MEVARO_TEXT("Start it from the applications menu or with the command {1}."),
                        {command}));
  if (installed->loginEntryMoved) {
    say(stdout, localized(MEVARO_TEXT("Launch at login starts the installed copy from now on.")));
  }
  // A running bridge keeps the version it started with, so the user is told to restart it.
  if (const auto running = runningInstance(paths::instanceDirectory())) {
    say(stdout, localized(MEVARO_TEXT("The bridge that is running now (process {1}) keeps its "
                                      "version until you quit it and start it again."),
                          {std::to_string(*running)}));
  }
  return EXIT_SUCCESS;
}

int runUninstallCommand(bool removeSettings) {
  // The running bridge would go on from files that are gone, and write its settings again.
  if (const auto running = runningInstance(paths::instanceDirectory())) {
    say(stderr, localized(MEVARO_TEXT("Mevaro CLI Bridge is running (process {1}). Quit it from "
                                      "its menu, or stop its user unit, then uninstall again."),
                          {std::to_string(*running)}));
    return EXIT_FAILURE;
  }
  const auto layout = UserInstallationLayout::standard();
  const auto report = uninstallForUser(layout, removeSettings);
  // Even without an installation, settings can be left behind, and removeSettings may have cleared
  // them; the three lines below tell these cases apart.
  if (!report.wasInstalled) {
    say(stdout, localized(MEVARO_TEXT("Mevaro CLI Bridge is not installed for this user.")));
    if (report.settingsRemoved) {
      say(stdout,
          localized(MEVARO_TEXT("Its settings in {1} are removed."), {layout.settings.string()}));
    } else if (removeSettings) {
      say(stdout, localized(MEVARO_TEXT("It has no settings to remove.")));
    }
  } else if (removeSettings) {
    say(stdout, localized(MEVARO_TEXT("Mevaro CLI Bridge and its settings are removed.")));
  } else {
    say(stdout, localized(MEVARO_TEXT("Mevaro CLI Bridge is removed. Its settings stay in {1}."),
                          {layout.settings.string()}));
  }
  return EXIT_SUCCESS;
}

}  // namespace mevaro
