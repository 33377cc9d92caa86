#include "app/qt_bridge_window.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFrame>
#include <QKeySequence>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/localization.h"

namespace mevaro {
namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

// A closure from the menu runs after the click has been handled: it may rebuild the window.
template <typename Closure>
void later(Closure closure) {
  QTimer::singleShot(0, QCoreApplication::instance(), std::move(closure));
}

QLabel* plainLabel(const std::string& text, QWidget* parent) {
  auto* label = new QLabel(qt(text), parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

void addItems(QVBoxLayout& layout, QWidget* parent, const Menu& items, const QIcon& icon) {
  for (const MenuItem& item : items) {
    switch (item.kind) {
      case MenuItem::Kind::divider: {
        auto* line = new QFrame(parent);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        layout.addWidget(line);
        break;
      }
      case MenuItem::Kind::submenu: {
        // The submenu's title, then its items indented under it.
        QLabel* title = plainLabel(item.title, parent);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        layout.addWidget(title);
        auto* inner = new QVBoxLayout();
        inner->setContentsMargins(16, 0, 0, 0);
        addItems(*inner, parent, item.items, icon);
        layout.addLayout(inner);
        break;
      }
      case MenuItem::Kind::text:
        layout.addWidget(plainLabel(item.title, parent));
        break;
      case MenuItem::Kind::caption:
      case MenuItem::Kind::detail: {
        QLabel* label = plainLabel(item.title, parent);
        QFont font = label->font();
        font.setPointSizeF(font.pointSizeF() * 0.85);
        label->setFont(font);
        // Secondary, yet readable: a disabled label's grey is too faint for a path.
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
        label->setPalette(palette);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout.addWidget(label);
        break;
      }
      case MenuItem::Kind::toggle: {
        auto* box = new QCheckBox(parent);
        box->setText(qt(item.title));
        box->setChecked(item.checked);
        box->setEnabled(item.enabled);
        QObject::connect(box, &QCheckBox::toggled, box, [toggled = item.toggled](bool checked) {
          if (toggled) later([toggled, checked] { toggled(checked); });
        });
        layout.addWidget(box);
        break;
      }
      case MenuItem::Kind::button: {
        // No mnemonics: "&" shows as written.
        auto* button = new QPushButton(qt(item.title).replace(QLatin1Char('&'), "&&"), parent);
        button->setEnabled(item.enabled);
        button->setAutoDefault(false);
        if (item.image == MenuItem::Image::applicationIcon) button->setIcon(icon);
        if (item.shortcut == MenuItem::Shortcut::quit) {
          auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), parent);
          QObject::connect(quit, &QShortcut::activated, button, &QPushButton::click);
        }
        QObject::connect(button, &QPushButton::clicked, button, [action = item.action] {
          if (action) later(action);
        });
        layout.addWidget(button);
        break;
      }
    }
  }
}

}  // namespace

QtBridgeWindow::QtBridgeWindow(QIcon applicationIcon)
    : applicationIcon_(std::move(applicationIcon)) {}

QtBridgeWindow::~QtBridgeWindow() { delete window_; }

bool QtBridgeWindow::isVisible() const { return window_ && window_->isVisible(); }

void QtBridgeWindow::present(const Menu& menu) {
  fill(menu);
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void QtBridgeWindow::follow(const Menu& menu) {
  if (isVisible()) fill(menu);
}

void QtBridgeWindow::fill(const Menu& menu) {
  const bool wasVisible = isVisible();
  const QPoint position = window_ ? window_->pos() : QPoint();
  // A new widget tree each time: the menu may have changed in any way. The old one goes
  // after the click being handled, which may come from one of its buttons.
  if (window_) window_->deleteLater();
  window_ = new QWidget();
  window_->setAttribute(Qt::WA_DeleteOnClose, false);
  window_->setWindowTitle(qt(localized(MEVARO_TEXT("Mevaro CLI Bridge"))));
  window_->setWindowIcon(applicationIcon_);
  auto* layout = new QVBoxLayout(window_);
  // Exactly as large as its lines need, like the settings window.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  addItems(*layout, window_, menu, applicationIcon_);
  auto* hint = plainLabel(
      localized(MEVARO_TEXT("No tray shows the icon of Mevaro CLI Bridge here; on GNOME, turn on "
                            "the AppIndicator extension (package "
                            "gnome-shell-extension-appindicator) to get it.")),
      window_);
  hint->setWordWrap(true);
  hint->setMinimumWidth(360);
  auto* line = new QFrame(window_);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  layout->addWidget(line);
  layout->addWidget(hint);
  if (wasVisible) {
    window_->move(position);
    window_->show();
  }
}

}  // namespace mevaro
