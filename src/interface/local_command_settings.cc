/*
 * Backs the local command settings window with its texts, the form's rules and a controller that
 * owns one window at a time. The controller builds a LocalCommandForm from the model's stored
 * configuration and lends the form and itself to the toolkit window. The window edits the form's
 * fields and asks for statusLine after each change. Save hands the form's draft to the model;
 * Save, Cancel and the window's own close button all end with the window and the form being
 * dropped together.
 */
#include "interface/local_command_settings.h"

#include "model/bridge_model.h"
#include "platform/localization.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace mevaro {

namespace {

constexpr auto kTimeoutRange = BridgeLocalCommandConfiguration::timeoutRange;

// Joins the arguments with newlines and no trailing one, so ["run", "model"] becomes "run\nmodel";
// draft splits this back through argumentsFromLines.
std::string joinedLines(const std::vector<std::string>& lines) {
  std::string joined;
  for (const auto& line : lines) {
    if (!joined.empty()) joined += '\n';
    joined += line;
  }
  return joined;
}

}  // namespace

LocalCommandFormTexts LocalCommandFormTexts::current() {
  LocalCommandFormTexts t;
  t.windowTitle = localized(MEVARO_TEXT("Local command"));
  t.explanation = localized(
      MEVARO_TEXT("Mevaro CLI Bridge can run one command of your choice for Mevaro, for example "
                  "llm or ollama run with a model. The command receives the meeting transcript, "
                  "notes and instructions on standard input and writes the analysis as Markdown "
                  "to standard output. Mevaro cannot see what the command does with the "
                  "transcript: if the command sends it to a server, that is where it goes."));
  t.enabledCheckbox = localized(MEVARO_TEXT("Use local command"));
  t.executableLabel = localized(MEVARO_TEXT("Executable"));
  t.executablePlaceholder = std::string(paths::kLocalProgramFolder) + "/ollama";
  t.chooseButton = localized(MEVARO_TEXT("Choose…"));
  t.argumentsLabel = localized(MEVARO_TEXT("Arguments"));
  t.argumentsHelp = localized(
      MEVARO_TEXT("One argument per line, passed exactly as written. There is no shell: quotes, "
                  "variables and redirections have no special meaning."));
  t.timeoutLabel = localized(MEVARO_TEXT("Timeout (seconds)"));
  // The limit named in the help text is the range's own upper bound, so the text follows the
  // range.
  t.timeoutHelp =
      localized(MEVARO_TEXT("At most {1} seconds, the longest Mevaro waits for one answer."),
                {std::to_string(kTimeoutRange.upperBound)});
  t.cancelButton = localized(MEVARO_TEXT("Cancel"));
  t.saveButton = localized(MEVARO_TEXT("Save"));
  return t;
}

LocalCommandForm::LocalCommandForm(const BridgeLocalCommandConfiguration& configuration,
                                   const LocalCommandFileSystem& fileSystem)
    : executablePath(configuration.executablePath),
      argumentLines(joinedLines(configuration.arguments)),
      timeoutSeconds(configuration.timeoutSeconds),
      isEnabled(configuration.isEnabled),
      fileSystem_(fileSystem) {}

BridgeLocalCommandConfiguration LocalCommandForm::draft() const {
  BridgeLocalCommandConfiguration configuration;
  configuration.executablePath = text::trimWhitespaceAndNewlines(executablePath);
  configuration.arguments = BridgeLocalCommandConfiguration::argumentsFromLines(argumentLines);
  configuration.timeoutSeconds = kTimeoutRange.clamped(timeoutSeconds);
  configuration.isEnabled = isEnabled;
  return configuration;
}

LocalCommandStatusLine LocalCommandForm::statusLine() const {
  // The line judges the cleaned draft, not the raw fields, so a path with stray spaces at its ends
  // is checked as it would be saved.
  switch (draft().availability(fileSystem_)) {
    case BridgeLocalCommandAvailability::notSetUp:
      return {localized(MEVARO_TEXT(
                  "Enter the full path of the program, for example /usr/local/bin/ollama.")),
              false};
    case BridgeLocalCommandAvailability::notFound:
      return {localized(MEVARO_TEXT(
                  "There is no program at this path. Enter the full path, starting with /.")),
              true};
    case BridgeLocalCommandAvailability::notExecutable:
      return {localized(MEVARO_TEXT("This file cannot be run. Choose the program itself.")), true};
    case BridgeLocalCommandAvailability::disabled:
    case BridgeLocalCommandAvailability::ready:
      break;
  }
  return {localized(MEVARO_TEXT("Found and executable.")), false};
}

std::int64_t LocalCommandForm::steppedTimeout(int steps) const {
  // The step is added to the current value and the sum is then clamped: 120 s with steps of -2
  // gives 60 s, and a sum past either end of the range stops at that end.
  return kTimeoutRange.clamped(timeoutSeconds + timeoutStep * steps);
}

// These compare the current value with the bounds, so at the upper bound stepping up is off while
// stepping down stays on.
bool LocalCommandForm::canStepUp() const { return timeoutSeconds < kTimeoutRange.upperBound; }
bool LocalCommandForm::canStepDown() const { return timeoutSeconds > kTimeoutRange.lowerBound; }

std::optional<std::filesystem::path> LocalCommandForm::chooserStartDirectory() const {
  // A path starting with / gives its parent even when that directory is absent:
  // "/usr/local/bin/ollama" starts the chooser in "/usr/local/bin".
  if (!executablePath.empty() && executablePath.front() == '/') {
    return std::filesystem::path(executablePath).parent_path();
  }
  for (const auto& candidate : paths::programFolders()) {
    if (fileSystem_.entryAt(candidate) != LocalCommandFileSystem::Entry::none) return candidate;
  }
  return std::nullopt;
}

LocalCommandWindowController::LocalCommandWindowController(Application& application,
                                                           LocalCommandWindowMaking& windows,
                                                           FileChooser& fileChooser,
                                                           const LocalCommandFileSystem& fileSystem)
    : application_(application),
      windows_(windows),
      fileChooser_(fileChooser),
      fileSystem_(fileSystem) {}

LocalCommandWindowController::~LocalCommandWindowController() = default;

void LocalCommandWindowController::show(const std::shared_ptr<BridgeModel>& model) {
  application_.activate();
  if (window_) {
    window_->bringToFront();
    return;
  }
  // The form is made before the window because the window keeps a reference to it. The model is
  // held weakly, so Save after the model is gone only closes the window.
  model_ = model;
  form_ = std::make_unique<LocalCommandForm>(model->localCommand(), fileSystem_);
  window_ = windows_.openLocalCommandWindow(LocalCommandFormTexts::current(), *form_, *this);
}

void LocalCommandWindowController::choose() {
  if (!form_) return;
  auto chosen = fileChooser_.chooseFile(form_->chooserStartDirectory());
  // The form and the window are checked again after the chooser returns, in case the window was
  // closed while the chooser ran.
  if (!chosen || !form_ || !window_) return;
  form_->executablePath = chosen->string();
  window_->showExecutablePath(form_->executablePath);
}

void LocalCommandWindowController::save() {
  if (!form_) return;
  if (auto model = model_.lock()) model->saveLocalCommand(form_->draft());
  close();
}

void LocalCommandWindowController::cancel() { close(); }

void LocalCommandWindowController::close() {
  // The window reports windowWillClose() from inside close(); keep it alive until then.
  if (auto window = std::move(window_)) window->close();
  // The form goes after the window because the window edits the form until it closes.
  form_.reset();
}

void LocalCommandWindowController::windowWillClose() {
  // Dropping the window here is safe: the toolkit's window outlives its handle until its
  // own event handling has finished.
  window_.reset();
  form_.reset();
}

}  // namespace mevaro
