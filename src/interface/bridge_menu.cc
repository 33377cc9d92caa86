/*
 * Turns a snapshot of the model's published state into the menu's item list. BridgeMenuState::of
 * copies the model's values once and puts the descriptor error into words. buildBridgeMenu then
 * derives the icon state and adds the status line, retry and rescue items, task lines, the tools
 * submenu, the login toggle, the update section and About and Quit. Every closure captures the
 * commands object by reference and any status, tool or message by value, so a built menu stays
 * valid only while the commands do. toolLine and needsSignIn serve both the top level and the
 * submenu, so the two always agree.
 */
#include "interface/bridge_menu.h"

#include <algorithm>

#include "interface/display_text.h"
#include "interface/state_sentences.h"
#include "interface/status_icon.h"
#include "interface/time_text.h"
#include "model/bridge_model_error.h"
#include "platform/interface_language.h"
#include "platform/localization.h"

namespace mevaro {

namespace {

using State = BridgeStatusIcon::State;

// Task titles are cut to 39 characters and "…" when longer than 40.
constexpr std::size_t kTaskTitleLimit = 40;

std::string statusLine(State state) { return localized(stateSentences(state).statusLine); }

// Each availability other than ready has its own sentence. ready breaks out of the switch, so the
// final return also covers any value the switch does not name.
std::string localCommandTitle(BridgeLocalCommandAvailability availability) {
  switch (availability) {
    case BridgeLocalCommandAvailability::notSetUp:
      return localized(MEVARO_TEXT("Local command: not set up"));
    case BridgeLocalCommandAvailability::notFound:
      return localized(MEVARO_TEXT("Local command: not found"));
    case BridgeLocalCommandAvailability::notExecutable:
      return localized(MEVARO_TEXT("Local command: not executable"));
    case BridgeLocalCommandAvailability::disabled:
      return localized(MEVARO_TEXT("Local command: off"));
    case BridgeLocalCommandAvailability::ready:
      break;
  }
  return localized(MEVARO_TEXT("Local command: ready"));
}

// Paths are shortened in the middle to kDisplayTextLimit, so both the start of the path and the
// file name stay visible.
std::string pathText(const std::string& path) {
  return displayText(path, kDisplayTextLimit, Elision::middle);
}

// The status is captured by value, so the button copies the sign-in command of the state the menu
// was built from, even after the model has moved on.
MenuItem signInButton(const BridgeToolStatus& status, BridgeMenuCommands& commands) {
  return MenuItem::button(
      localized(MEVARO_TEXT("Copy sign-in command for {1}"), {displayName(status.tool)}),
      [&commands, status] { commands.copySignInCommand(status); });
}

MenuItem localCommandButton(BridgeMenuCommands& commands) {
  MenuItem button = MenuItem::button(localized(MEVARO_TEXT("Local command…")),
                                     [&commands] { commands.showLocalCommandWindow(); });
  button.actsOnList = true;
  return button;
}

MenuItem checkToolsButton(const BridgeMenuState& state, BridgeMenuCommands& commands) {
  MenuItem button = MenuItem::button(
      localized(MEVARO_TEXT("Check tools again")), [&commands] { commands.refreshTools(); },
      !state.isRefreshingTools);
  button.actsOnList = true;
  return button;
}

Menu toolsSubmenu(const BridgeMenuState& state, BridgeMenuCommands& commands) {
  Menu items;
  // With no statuses yet, a single text line says whether a check is under way or none has run.
  if (state.toolStatuses.empty()) {
    items.push_back(MenuItem::line(MenuItem::Kind::text,
                                   state.isRefreshingTools
                                       ? localized(MEVARO_TEXT("Checking installed tools…"))
                                       : localized(MEVARO_TEXT("No tools checked yet"))));
  }
  for (const auto& status : state.toolStatuses) {
    const auto chosen = state.chosenPrograms.find(status.tool);
    // A tool missing from chosenPrograms is treated as having no chosen program, which is the
    // empty string that toolLine expects.
    const std::string chosenPath = chosen == state.chosenPrograms.end() ? "" : chosen->second;
    const ToolLine line = toolLine(status, chosenPath);
    items.push_back(MenuItem::line(MenuItem::Kind::text, line.title));
    if (line.detail) items.push_back(MenuItem::line(MenuItem::Kind::detail, *line.detail));
    if (needsSignIn(status)) items.push_back(signInButton(status, commands));
    // A local-command status ends after its lines and sign-in button; the choose and forget
    // buttons are only for programs that are found or chosen.
    if (status.localCommand) continue;
    const std::string name(displayName(status.tool));
    const AnalysisTool tool = status.tool;
    // Choose is offered while no executable was found, and Forget whenever a choice is stored. A
    // chosen program that is not usable therefore shows both buttons.
    if (!status.executablePath) {
      items.push_back(MenuItem::button(localized(MEVARO_TEXT("Choose the {1} program…"), {name}),
                                       [&commands, tool] { commands.chooseToolProgram(tool); }));
    }
    if (!chosenPath.empty()) {
      items.push_back(
          MenuItem::button(localized(MEVARO_TEXT("Forget the chosen {1} program"), {name}),
                           [&commands, tool] { commands.forgetToolProgram(tool); }));
    }
  }
  // These two buttons close the submenu whether or not any tool is listed.
  items.push_back(localCommandButton(commands));
  items.push_back(checkToolsButton(state, commands));
  return items;
}

}  // namespace

// Each value is read from the model once, so building the menu needs no further calls into the
// model.
BridgeMenuState BridgeMenuState::of(const BridgeModel& model) {
  BridgeMenuState state;
  state.serverState = model.serverState();
  state.toolStatuses = model.toolStatuses();
  state.chosenPrograms = model.chosenPrograms();
  state.isRefreshingTools = model.isRefreshingTools();
  state.launchAtLoginEnabled = model.launchAtLoginEnabled();
  // Put into words now, so the menu follows the interface language.
  if (model.descriptorError()) state.descriptorError = userMessage(*model.descriptorError());
  state.workingTasks = model.workingTasks();
  state.version = BridgeModel::version();
  return state;
}

// All three must hold. An unset isAuthenticated (the check gave no answer) does not count as
// signed out, so such a tool gets no sign-in button.
bool needsSignIn(const BridgeToolStatus& status) {
  return status.executablePath && status.isAuthenticated == false && status.loginCommand;
}

ToolLine toolLine(const BridgeToolStatus& status, const std::string& chosenPath) {
  // A local command's line gives its availability, with its path as the detail only when that path
  // is known and not empty.
  if (status.localCommand) {
    ToolLine line{localCommandTitle(*status.localCommand), std::nullopt};
    if (status.executablePath && !status.executablePath->empty()) {
      line.detail = pathText(*status.executablePath);
    }
    return line;
  }
  const std::string name(displayName(status.tool));
  // No executable: a stored choice means that choice failed, otherwise nothing was found in the
  // searched places.
  if (!status.executablePath) {
    // A chosen program is the only place looked at (AnalysisExecutableResolver::resolve).
    if (!chosenPath.empty()) {
      return {localized(MEVARO_TEXT("{1}: chosen program not usable"), {name}),
              pathText(chosenPath)};
    }
    // The places of ToolInstallPlaces, summed up; the login shell's PATH counts as PATH.
    return {localized(MEVARO_TEXT("{1}: not installed"), {name}),
            localized(MEVARO_TEXT("Looked in npm, nvm, ~/.local/bin and PATH"))};
  }
  const std::string path = pathText(*status.executablePath);
  // When the sign-in state is unknown, the title is just the tool's name, with the path below it.
  if (!status.isAuthenticated) return {name, path};
  const bool signedIn = *status.isAuthenticated;
  if (status.version) {
    // The version is cut to 40 characters, so an unusually long version string cannot widen the
    // menu.
    const std::string version = displayText(*status.version, 40);
    return {signedIn ? localized(MEVARO_TEXT("{1} {2}: ready"), {name, version})
                     : localized(MEVARO_TEXT("{1} {2}: not signed in"), {name, version}),
            path};
  }
  return {signedIn ? localized(MEVARO_TEXT("{1}: ready"), {name})
                   : localized(MEVARO_TEXT("{1}: not signed in"), {name}),
          path};
}

// Parts appear only when both part and partCount are known. The start time always appears, and the
// title comes last, cut at kTaskTitleLimit.
std::string taskLine(const BridgeActiveTask& task) {
  static constexpr std::string_view kSeparator = " \u00B7 ";
  std::string line = localized(MEVARO_TEXT("AI analysis with {1}"), {displayName(task.tool)});
  if (task.info && task.info->part && task.info->partCount) {
    line += kSeparator;
    line += localized(MEVARO_TEXT("part {1} of {2}"),
                      {std::to_string(*task.info->part), std::to_string(*task.info->partCount)});
  }
  line += kSeparator;
  line +=
      localized(MEVARO_TEXT("since {1}"), {shortTime(task.startedAt, InterfaceLanguage::locale())});
  if (task.info && task.info->title) {
    line += kSeparator;
    line += displayText(*task.info->title, kTaskTitleLimit);
  }
  return line;
}

Menu buildBridgeMenu(const BridgeMenuState& state, BridgeMenuCommands& commands) {
  using Kind = MenuItem::Kind;
  // Derived from the same three inputs as the status icon, so the status line under the title
  // matches what the icon shows.
  const State iconState =
      BridgeStatusIcon::state(state.serverState, state.workingTasks, state.toolStatuses);
  Menu menu;

  // TRANSLATORS: Bridge name and version, the first line of the menu
  MenuItem title =
      MenuItem::button(localized(MEVARO_TEXT("Mevaro CLI Bridge {1}"), {state.version}),
                       [&commands] { commands.showAbout(); });
  title.image = MenuItem::Image::applicationIcon;
  menu.push_back(std::move(title));
  menu.push_back(MenuItem::line(Kind::text, statusLine(iconState)));

  // A failure that has no message gets neither a caption nor a Try Again button.
  if (state.serverState.kind == BridgeModel::ServerState::Kind::failed &&
      !state.serverState.message.empty()) {
    menu.push_back(MenuItem::line(Kind::caption, displayText(state.serverState.message)));
    menu.push_back(MenuItem::button(localized(MEVARO_TEXT("Try Again")),
                                    [&commands] { commands.retryStart(); }));
  }

  // When no tool is usable, the rescue actions move to the top level. There are sign-in buttons if
  // at least one program was found, otherwise the Local command button, and Check tools again in
  // either case. Example: one tool found but signed out gives its sign-in button followed by Check
  // tools again.
  if (iconState == State::noUsableTool) {
    const bool anyFound = std::any_of(
        state.toolStatuses.begin(), state.toolStatuses.end(),
        [](const BridgeToolStatus& status) { return status.executablePath.has_value(); });
    if (anyFound) {
      for (const auto& status : state.toolStatuses) {
        if (needsSignIn(status)) menu.push_back(signInButton(status, commands));
      }
    } else {
      menu.push_back(localCommandButton(commands));
    }
    menu.push_back(checkToolsButton(state, commands));
  }

  // One line per working task, in the model's order.
  for (const auto& task : state.workingTasks) {
    menu.push_back(MenuItem::line(Kind::text, taskLine(task)));
  }

  if (state.descriptorError) {
    menu.push_back(
        MenuItem::button(localized(MEVARO_TEXT("Mevaro Can’t See the Bridge – Details…")),
                         [&commands, message = *state.descriptorError] {
                           commands.showDescriptorProblem(message);
                         }));
  }

  menu.push_back(MenuItem::divider());
  // The submenu title counts usable tools. Three statuses with one usable give "AI tools (1)".
  const auto usable =
      std::count_if(state.toolStatuses.begin(), state.toolStatuses.end(),
                    [](const BridgeToolStatus& status) { return status.isUsable(); });
  menu.push_back(
      MenuItem::submenu(localized(MEVARO_TEXT("AI tools ({1})"), {std::to_string(usable)}),
                        toolsSubmenu(state, commands)));
  menu.push_back(MenuItem::divider());
  menu.push_back(
      MenuItem::toggle(localized(MEVARO_TEXT("Launch at login")), state.launchAtLoginEnabled,
                       [&commands](bool enabled) { commands.setLaunchAtLogin(enabled); }));
  menu.push_back(MenuItem::divider());
  // The update section and its closing divider are added only when the section has items, so two
  // dividers never stand together there.
  if (!state.updateSection.empty()) {
    menu.insert(menu.end(), state.updateSection.begin(), state.updateSection.end());
    menu.push_back(MenuItem::divider());
  }
  menu.push_back(MenuItem::button(localized(MEVARO_TEXT("About Mevaro CLI Bridge")),
                                  [&commands] { commands.showAbout(); }));
  MenuItem quit = MenuItem::button(localized(MEVARO_TEXT("Quit Mevaro CLI Bridge")),
                                   [&commands] { commands.quit(); });
  // Quit carries the quit shortcut; the other items carry none.
  quit.shortcut = MenuItem::Shortcut::quit;
  menu.push_back(std::move(quit));
  return menu;
}

}  // namespace mevaro
