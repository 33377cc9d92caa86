#include "app/qt_services.h"

#include <cmath>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <QWidget>

#include "app/qt_drawn_image.h"
#include "model/bridge_model.h"
#include "platform/localization.h"

namespace mevaro {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

constexpr int kAlertTextWidth = 340;

// Both texts as plain text: the title in bold, like an alert's message text, and the text
// under it wide enough to read as sentences.
void showAsPlainText(QMessageBox& box) {
  box.setTextFormat(Qt::PlainText);
  if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
  }
  // The informative text has a label of its own that would otherwise guess the format.
  if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    label->setTextFormat(Qt::PlainText);
    label->setMinimumWidth(kAlertTextWidth);
  }
}

// The accessory under the alert's text: the image beside a wrapping label in the small font,
// both centred vertically.
QWidget* accessoryView(const AlertAccessory& accessory) {
  auto* view = new QWidget;
  auto* row = new QHBoxLayout(view);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(static_cast<int>(accessory.spacing));
  if (const auto* drawn = dynamic_cast<const QtDrawnImage*>(accessory.image.get())) {
    const QSize size(static_cast<int>(std::ceil(accessory.imageWidth)),
                     static_cast<int>(std::ceil(accessory.imageHeight)));
    auto* image = new QLabel;
    image->setPixmap(drawn->icon().pixmap(size));
    image->setFixedSize(size);
    // Decoration only: the label says what it shows.
    image->setAccessibleName(QString());
    image->setFocusPolicy(Qt::NoFocus);
    row->addWidget(image, 0, Qt::AlignVCenter);
  }
  auto* label = new QLabel(qt(accessory.label));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setMaximumWidth(static_cast<int>(accessory.labelWidth));
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * 0.85);
  label->setFont(font);
  row->addWidget(label, 1, Qt::AlignVCenter);
  view->setFixedWidth(static_cast<int>(accessory.width));
  return view;
}

// QMessageBox has no place for an accessory: it goes into the box's grid between the texts
// and the buttons, which move one row down.
void addAccessory(QMessageBox& box, QWidget* accessory) {
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  auto* buttons = box.findChild<QDialogButtonBox*>();
  if (!grid || !buttons) {
    delete accessory;
    return;
  }
  const int columns = grid->columnCount();
  grid->removeWidget(buttons);
  const int row = grid->rowCount();
  grid->addWidget(accessory, row, 1, 1, columns - 1, Qt::AlignLeft);
  grid->addWidget(buttons, row + 1, 0, 1, columns);
}

}  // namespace

std::size_t QtModalAlerts::run(const Alert& alert) {
  QMessageBox box;
  box.setWindowTitle(qt(localized(MEVARO_TEXT("Mevaro CLI Bridge"))));
  box.setIconPixmap(icon_.pixmap(64, 64));
  box.setText(qt(alert.messageText));
  box.setInformativeText(qt(alert.informativeText));
  showAsPlainText(box);

  std::vector<QAbstractButton*> buttons;
  QPushButton* escape = nullptr;
  QPushButton* defaultButton = nullptr;
  for (const AlertButton& choice : alert.buttons) {
    const auto role = choice.key == AlertButton::Key::escape ? QMessageBox::RejectRole
                      : choice.destructive                   ? QMessageBox::DestructiveRole
                                                             : QMessageBox::AcceptRole;
    QString title = qt(choice.title);
    title.replace(QLatin1Char('&'), QStringLiteral("&&"));
    QPushButton* button = box.addButton(title, role);
    buttons.push_back(button);
    if (choice.key == AlertButton::Key::escape) escape = button;
    if (choice.key == AlertButton::Key::returnKey) defaultButton = button;
  }
  if (alert.accessory) addAccessory(box, accessoryView(*alert.accessory));
  if (escape) box.setEscapeButton(escape);
  // Without a Return button, Return falls to the harmless choice rather than to the first.
  box.setDefaultButton(defaultButton ? defaultButton : escape);
  box.exec();

  const auto chosen = std::find(buttons.begin(), buttons.end(), box.clickedButton());
  if (chosen != buttons.end()) return static_cast<std::size_t>(chosen - buttons.begin());
  if (escape) {
    return static_cast<std::size_t>(std::find(buttons.begin(), buttons.end(), escape) -
                                    buttons.begin());
  }
  return buttons.empty() ? 0 : buttons.size() - 1;
}

QtApplication::~QtApplication() { delete about_; }

void QtApplication::activate() {
  if (QWidget* window = QApplication::activeModalWidget()) {
    window->raise();
    window->activateWindow();
  }
}

void QtApplication::terminate() { QCoreApplication::quit(); }

void QtApplication::showAbout(const AboutCredits& credits) {
  if (about_) {
    about_->raise();
    about_->activateWindow();
    return;
  }
  // The panel is built from escaped pieces, so the only markup is our own.
  QString html =
      QStringLiteral("<p align=\"center\"><b>%1</b><br>%2</p>")
          .arg(qt(localized(MEVARO_TEXT("Mevaro CLI Bridge"))).toHtmlEscaped(),
               qt(localized(MEVARO_TEXT("Version {1}"), {BridgeModel::version()})).toHtmlEscaped());
  // The credits in the small size and the secondary colour.
  const QString secondary = QGuiApplication::palette().color(QPalette::PlaceholderText).name();
  html += QStringLiteral("<p align=\"center\" style=\"color:%1\"><small>").arg(secondary);
  for (const auto& paragraph : credits.paragraphs) {
    const QString text = qt(paragraph.text).toHtmlEscaped();
    if (paragraph.link) {
      html += QStringLiteral("<a href=\"%1\">%2</a><br>")
                  .arg(qt(*paragraph.link).toHtmlEscaped(), text);
    } else {
      html += text + QStringLiteral("<br>");
    }
  }
  html += QStringLiteral("</small></p>");

  auto* box = new QMessageBox;
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowTitle(qt(localized(MEVARO_TEXT("About Mevaro CLI Bridge"))));
  box->setIconPixmap(icon_.pixmap(64, 64));
  box->setTextFormat(Qt::RichText);
  box->setText(html);
  box->setTextInteractionFlags(Qt::TextBrowserInteraction);
  box->setStandardButtons(QMessageBox::Close);
  box->setModal(false);
  about_ = box;
  box->show();
  box->raise();
  box->activateWindow();
}

void QtWorkspace::openURL(const std::string& url) {
  QDesktopServices::openUrl(QUrl(qt(url), QUrl::StrictMode));
}

void QtWorkspace::openFile(const std::filesystem::path& file) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file.string())));
}

void QtPasteboard::setString(const std::string& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear(QClipboard::Clipboard);
  clipboard->setText(qt(text), QClipboard::Clipboard);
}

std::optional<std::filesystem::path> QtFileChooser::chooseFile(
    const std::optional<std::filesystem::path>& startDirectory) {
  QFileDialog dialog;
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setOption(QFileDialog::DontResolveSymlinks);
  dialog.setFilter(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  if (startDirectory) dialog.setDirectory(QFile::decodeName(startDirectory->c_str()));
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return std::nullopt;
  // The file name's own bytes, which need not be UTF-8.
  return std::filesystem::path(QFile::encodeName(files.front()).toStdString());
}

}  // namespace mevaro
