/*
 * Builds the local command settings dialog from Qt widgets and returns it wrapped in a handle.
 * Each widget writes its edits straight into the caller's LocalCommandForm. Toggling the enabled
 * box or editing the path also redraws the status line from the form. Button clicks, Escape and
 * closing are reported to the delegate, which the dialog holds by pointer until detach() or its
 * first close clears it. The handle tracks the dialog through a QPointer, so its calls do nothing
 * once the dialog is gone.
 */
#include "app/qt_local_command_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>

namespace mevaro {

namespace {

constexpr int kFormWidth = 500;
constexpr int kMargin = 20;
constexpr int kSectionSpacing = 14;
constexpr int kInnerSpacing = 6;

QString qt(const std::string& text) { return QString::fromStdString(text); }

// Plain-text format shows any markup-like characters literally. `small` scales the point size by
// 0.85, so 10 pt becomes 8.5 pt, and `secondary` uses the placeholder colour.
QLabel* plainLabel(const std::string& text, bool secondary, bool small) {
  auto* label = new QLabel(qt(text));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  if (small) {
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
  }
  if (secondary) label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}

// The number field and its stepper: typed values are kept as typed (the draft clamps them),
// the arrows move by the form's steps and never leave its range.
class TimeoutField final : public QSpinBox {
 public:
  explicit TimeoutField(LocalCommandForm& form) : form_(form) {
    // This range only bounds what can be typed; the arrows step through the form instead.
    setRange(0, 99999);
    setValue(static_cast<int>(form_.timeoutSeconds));
    setAlignment(Qt::AlignRight);
    setFixedWidth(70);
  }
  // Replaces QSpinBox's own arithmetic: the form computes the new value from `steps` (negative
  // steps go down). setValue then emits valueChanged, which the dialog copies back into
  // timeoutSeconds.
  void stepBy(int steps) override { setValue(static_cast<int>(form_.steppedTimeout(steps))); }

 protected:
  // The arrows are enabled from the form's limits, not from the 0–99999 range of the box.
  StepEnabled stepEnabled() const override {
    StepEnabled enabled = StepNone;
    if (form_.canStepUp()) enabled |= StepUpEnabled;
    if (form_.canStepDown()) enabled |= StepDownEnabled;
    return enabled;
  }

 private:
  LocalCommandForm& form_;
};

class FormDialog final : public QDialog {
 public:
  FormDialog(const LocalCommandFormTexts& texts, LocalCommandForm& form,
             LocalCommandWindowDelegate& delegate)
      : form_(form), delegate_(&delegate) {
    setWindowTitle(qt(texts.windowTitle));
    // With CustomizeWindowHint, only the title bar and close button are shown, so there are no
    // minimise or maximise buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->setSpacing(kSectionSpacing);
    // SetFixedSize pins the dialog to its layout's size hint so it cannot be resized. The
    // explanation's fixed width sets the form's width.
    column->setSizeConstraint(QLayout::SetFixedSize);

    auto* explanation = plainLabel(texts.explanation, true, false);
    explanation->setFixedWidth(kFormWidth);
    column->addWidget(explanation);

    auto* enabled = new QCheckBox(qt(texts.enabledCheckbox));
    enabled->setChecked(form_.isEnabled);
    column->addWidget(enabled);
    connect(enabled, &QCheckBox::toggled, this, [this](bool on) {
      form_.isEnabled = on;
      refreshStatus();
    });

    auto* executable = new QVBoxLayout;
    executable->setSpacing(kInnerSpacing);
    executable->addWidget(plainLabel(texts.executableLabel, false, false));
    auto* row = new QHBoxLayout;
    // decodeName and encodeName convert between the stored byte path and the text field using the
    // local file-name encoding.
    path_ = new QLineEdit(QFile::decodeName(form_.executablePath.c_str()));
    path_->setPlaceholderText(qt(texts.executablePlaceholder));
    path_->setAccessibleName(qt(texts.executableLabel));
    auto* choose = new QPushButton(qt(texts.chooseButton));
    // Not auto-default, so Enter keeps going to Save, the default button, even while this button
    // has focus.
    choose->setAutoDefault(false);
    row->addWidget(path_, 1);
    row->addWidget(choose);
    executable->addLayout(row);
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(4);
    warning_ = new QLabel;
    const int iconSize = style()->pixelMetric(QStyle::PM_SmallIconSize);
    warning_->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(iconSize));
    warning_->setAlignment(Qt::AlignTop);
    // Starts empty; the refreshStatus() call at the end of the constructor fills it.
    status_ = plainLabel("", false, true);
    statusRow->addWidget(warning_, 0, Qt::AlignTop);
    statusRow->addWidget(status_, 1);
    executable->addLayout(statusRow);
    column->addLayout(executable);
    connect(path_, &QLineEdit::textChanged, this, [this](const QString& text) {
      form_.executablePath = QFile::encodeName(text).toStdString();
      refreshStatus();
    });
    connect(choose, &QPushButton::clicked, this, [this] {
      if (delegate_) delegate_->choose();
    });

    auto* arguments = new QVBoxLayout;
    arguments->setSpacing(kInnerSpacing);
    arguments->addWidget(plainLabel(texts.argumentsLabel, false, false));
    auto* editor = new QPlainTextEdit(qt(form_.argumentLines));
    editor->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    editor->setFixedHeight(90);
    editor->setAccessibleName(qt(texts.argumentsLabel));
    editor->setAccessibleDescription(qt(texts.argumentsHelp));
    // Tab moves focus instead of inserting a tab character into the arguments.
    editor->setTabChangesFocus(true);
    arguments->addWidget(editor);
    arguments->addWidget(plainLabel(texts.argumentsHelp, true, true));
    column->addLayout(arguments);
    // Argument edits only copy the text; they do not touch the status line.
    connect(editor, &QPlainTextEdit::textChanged, this,
            [this, editor] { form_.argumentLines = editor->toPlainText().toStdString(); });

    auto* timeout = new QVBoxLayout;
    timeout->setSpacing(kInnerSpacing);
    auto* timeoutRow = new QHBoxLayout;
    timeoutRow->addWidget(plainLabel(texts.timeoutLabel, false, false));
    auto* field = new TimeoutField(form_);
    field->setAccessibleName(qt(texts.timeoutLabel));
    timeoutRow->addWidget(field);
    timeoutRow->addStretch(1);
    timeout->addLayout(timeoutRow);
    timeout->addWidget(plainLabel(texts.timeoutHelp, true, true));
    column->addLayout(timeout);
    // Fires both for typed values and for stepBy(), so both paths reach the form.
    connect(field, &QSpinBox::valueChanged, this,
            [this](int value) { form_.timeoutSeconds = value; });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(qt(texts.cancelButton));
    cancel->setAutoDefault(false);
    auto* save = new QPushButton(qt(texts.saveButton));
    save->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, [this] {
      if (delegate_) delegate_->cancel();
    });
    connect(save, &QPushButton::clicked, this, [this] {
      if (delegate_) delegate_->save();
    });

    // Runs last because it needs status_ and warning_, which are created above.
    refreshStatus();
  }

  void showExecutablePath(const std::string& path) {
    path_->setText(QFile::decodeName(path.c_str()));
  }

  // The handle is gone: report nothing more.
  void detach() { delegate_ = nullptr; }

  void centreOnScreen() {
    // adjustSize() first so rect() has the final size. For example, a 540×400 dialog on a screen
    // whose available centre is (960, 540) moves to about (691, 341).
    adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      move(screen->availableGeometry().center() - rect().center());
    }
  }

 protected:
  // Escape: the Cancel action.
  void reject() override {
    // While attached, Escape only asks the delegate to cancel, and the delegate decides whether
    // the window goes. Once detached, the dialog closes itself.
    if (delegate_) {
      delegate_->cancel();
    } else {
      QDialog::reject();
    }
  }

  void closeEvent(QCloseEvent* event) override {
    event->accept();
    // std::exchange clears delegate_ before the call, so windowWillClose is sent at most once. A
    // delegate that destroys the handle during the call finds nothing left to notify.
    if (auto* delegate = std::exchange(delegate_, nullptr)) delegate->windowWillClose();
  }

 private:
  void refreshStatus() {
    const LocalCommandStatusLine line = form_.statusLine();
    status_->setText(qt(line.text));
    // Warnings use ordinary window text; other lines stay in the faint placeholder colour.
    status_->setForegroundRole(line.isWarning ? QPalette::WindowText : QPalette::PlaceholderText);
    warning_->setVisible(line.isWarning);
  }

  LocalCommandForm& form_;
  LocalCommandWindowDelegate* delegate_;
  QLineEdit* path_ = nullptr;
  QLabel* warning_ = nullptr;
  QLabel* status_ = nullptr;
};

class QtLocalCommandWindow final : public LocalCommandWindow {
 public:
  explicit QtLocalCommandWindow(FormDialog* dialog) : dialog_(dialog) {}
  ~QtLocalCommandWindow() override {
    // Null once the dialog has been deleted.
    if (!dialog_) return;
    dialog_->detach();
    dialog_->hide();
    // Possibly called from inside the dialog's own close handling.
    dialog_->deleteLater();
  }

  void bringToFront() override {
    if (!dialog_) return;
    // Show, raise and activate, in that order, bring a hidden or buried dialog forward and give it
    // keyboard focus.
    dialog_->show();
    dialog_->raise();
    dialog_->activateWindow();
  }
  void showExecutablePath(const std::string& path) override {
    if (dialog_) dialog_->showExecutablePath(path);
  }
  void close() override {
    // Goes through closeEvent, which sends the delegate its one windowWillClose.
    if (dialog_) dialog_->close();
  }

 private:
  QPointer<FormDialog> dialog_;
};

}  // namespace

std::unique_ptr<LocalCommandWindow> QtLocalCommandWindows::openLocalCommandWindow(
    const LocalCommandFormTexts& texts, LocalCommandForm& form,
    LocalCommandWindowDelegate& delegate) {
  // Created without a parent. Its deletion is scheduled only by the handle's destructor, through
  // deleteLater.
  auto* dialog = new FormDialog(texts, form, delegate);
  dialog->centreOnScreen();
  auto window = std::make_unique<QtLocalCommandWindow>(dialog);
  window->bringToFront();
  return window;
}

}  // namespace mevaro
