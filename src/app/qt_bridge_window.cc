/*
 * Draws the bridge's window from a Menu and rebuilds its contents on each update, reusing widgets
 * where it can. show turns the menu into a BridgeWindowLayout and fills the window through a
 * Builder, which hands out widgets by string key. A widget asked for under the same key and type
 * as last time is reused. One not asked for is hidden at once and deleted later. follow redraws
 * only a visible window. While PressWatch sees a mouse button held over it, follow keeps the
 * newest menu in pending_ until released draws it. Closures of buttons and toggles run from a
 * queued call, after the click has been handled.
 */
#include "app/qt_bridge_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QShortcut>
#include <QSpacerItem>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include "interface/bridge_window_layout.h"
#include "interface/text_contrast.h"
#include "platform/localization.h"

namespace mevaro {
namespace {

// The window's least width: a change of a line seldom changes its width.
constexpr int kLeastWidth = 460;

QString qt(const std::string& text) { return QString::fromStdString(text); }

// A closure from the menu runs after the click has been handled.
template <typename Closure>
void later(Closure closure) {
  // A zero-delay single shot on the application runs the closure on a later turn of the event
  // loop, once the current event has returned.
  QTimer::singleShot(0, QCoreApplication::instance(), std::move(closure));
}

// A push button whose text, state, icon and closure are set anew from a MenuItem on each update.
class ActionButton final : public QPushButton {
 public:
  explicit ActionButton(QWidget* parent) : QPushButton(parent) {
    setAutoDefault(false);
    // The closure of the moment of the click, even when an update replaced it since.
    QObject::connect(this, &QPushButton::clicked, this, [this] {
      if (action_) later(action_);
    });
  }
  void setItem(const MenuItem& item, const QIcon& applicationIcon) {
    // No mnemonics: "&" shows as written.
    setText(qt(item.title).replace(QLatin1Char('&'), QStringLiteral("&&")));
    setEnabled(item.enabled);
    setIcon(item.image == MenuItem::Image::applicationIcon ? applicationIcon : QIcon());
    // Replaced on each update; a click already queued keeps the copy it took when it was made.
    action_ = item.action;
  }

 private:
  std::function<void()> action_;
};

// A check box that passes the user's changes to its MenuItem's closure, but not the changes
// setItem makes.
class ToggleBox final : public QCheckBox {
 public:
  explicit ToggleBox(QWidget* parent) : QCheckBox(parent) {
    QObject::connect(this, &QCheckBox::toggled, this, [this](bool checked) {
      // The current closure and the new state are copied now, and the call itself runs later.
      if (toggled_) later([toggled = toggled_, checked] { toggled(checked); });
    });
  }
  void setItem(const MenuItem& item) {
    setText(qt(item.title).replace(QLatin1Char('&'), QStringLiteral("&&")));
    setEnabled(item.enabled);
    toggled_ = item.toggled;
    // The model's value, not a change by the user.
    const QSignalBlocker quiet(this);
    setChecked(item.checked);
  }

 private:
  std::function<void(bool)> toggled_;
};

TextColor textColor(const QColor& color) { return {color.red(), color.green(), color.blue()}; }

// A line as a label: information in the full text colour, secondary lines (details and
// captions) smaller, in a colour that keeps a legible contrast on `background`.
void styleLine(QLabel& label, const MenuItem& item, QPalette::ColorRole background,
               QPalette::ColorRole foreground) {
  label.setTextFormat(Qt::PlainText);
  label.setText(qt(item.title));
  label.setWordWrap(false);
  QFont font = QApplication::font();
  QPalette palette = QApplication::palette();
  if (item.kind != MenuItem::Kind::text) {
    // Details and captions are drawn at 90% of the application font, so 10 pt becomes 9 pt.
    font.setPointSizeF(font.pointSizeF() * 0.9);
    const TextColor secondary =
        secondaryTextColor(textColor(palette.color(QPalette::Active, foreground)),
                           textColor(palette.color(QPalette::Active, background)));
    palette.setColor(QPalette::WindowText, QColor(secondary.red, secondary.green, secondary.blue));
  } else {
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Active, foreground));
  }
  label.setFont(font);
  label.setPalette(palette);
  // Only secondary lines can be selected with the mouse; information lines cannot.
  label.setTextInteractionFlags(item.kind == MenuItem::Kind::text ? Qt::NoTextInteraction
                                                                  : Qt::TextSelectableByMouse);
}

void clear(QLayout& layout) {
  while (QLayoutItem* item = layout.takeAt(0)) delete item;
}

}  // namespace

// Follows mouse buttons held down over the window, so an update waits for their release.
class QtBridgeWindow::PressWatch final : public QObject {
 public:
  explicit PressWatch(QtBridgeWindow& owner) : owner_(owner) {}
  bool held() const { return held_; }
  bool eventFilter(QObject* watched, QEvent* event) override {
    const auto type = event->type();
    // Only presses and releases matter. Returning false everywhere lets every event go on to its
    // widget.
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    QWidget* window = owner_.window_.get();
    // Presses outside this window, including those in other windows of the application, are not
    // followed.
    if (widget == nullptr || window == nullptr ||
        (widget != window && !window->isAncestorOf(widget))) {
      return false;
    }
    if (type == QEvent::MouseButtonPress) {
      held_ = true;
    } else if (held_) {
      held_ = false;
      // After the release has been handled (and the click it makes).
      QTimer::singleShot(0, this, [this] { owner_.released(); });
    }
    return false;
  }

 private:
  QtBridgeWindow& owner_;
  bool held_ = false;
};

// One update: takes each widget from the last update by its key, or makes it.
class QtBridgeWindow::Builder {
 public:
  explicit Builder(QtBridgeWindow& owner) : owner_(owner) {}
  ~Builder() {
    // Widgets no longer asked for go at once from sight, and later from memory: one of them
    // may be the button whose click is being handled.
    for (auto& [key, widget] : owner_.widgets_) {
      // A QPointer becomes null once its widget has been deleted, for example together with a
      // parent that went.
      if (!widget) continue;
      widget->hide();
      widget->deleteLater();
    }
    // The widgets taken in this update become the map that the next update takes from.
    owner_.widgets_ = std::move(next_);
  }
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  template <typename W>
  W* take(const QString& key, QWidget* parent) {
    W* widget = nullptr;
    if (auto found = owner_.widgets_.find(key); found != owner_.widgets_.end()) {
      // A key now used for a different widget type does not match. The old widget stays in the map
      // and is deleted at the end, and a new one is made.
      widget = dynamic_cast<W*>(found->second.data());
      if (widget != nullptr) owner_.widgets_.erase(found);
    }
    if (widget == nullptr) widget = new W(parent);
    // setParent hides a widget, and a new child of a shown parent is not shown either, so show
    // follows in both cases.
    if (widget->parentWidget() != parent) widget->setParent(parent);
    next_[key] = widget;
    widget->show();
    return widget;
  }

  // A container of `key` whose layout is emptied for new contents.
  template <typename Layout>
  QWidget* box(const QString& key, QWidget* parent, int spacing = -1) {
    QWidget* widget = take<QWidget>(key, parent);
    // The layout is made once for each widget; later updates only empty it.
    if (widget->layout() == nullptr) {
      auto* layout = new Layout(widget);
      layout->setContentsMargins(0, 0, 0, 0);
      if (spacing >= 0) layout->setSpacing(spacing);
    }
    clear(*widget->layout());
    return widget;
  }

  QLabel* line(const QString& key, QWidget* parent, const MenuItem& item,
               QPalette::ColorRole background = QPalette::Window,
               QPalette::ColorRole foreground = QPalette::WindowText) {
    auto* label = take<QLabel>(key, parent);
    styleLine(*label, item, background, foreground);
    return label;
  }

  QWidget* control(const QString& key, QWidget* parent, const MenuItem& item) {
    if (item.kind == MenuItem::Kind::toggle) {
      // The title is part of the key, so a control whose title changes becomes a new widget rather
      // than a relabelled one.
      auto* box = take<ToggleBox>(key + QStringLiteral("/toggle/") + qt(item.title), parent);
      box->setItem(item);
      return box;
    }
    auto* button = take<ActionButton>(key + QStringLiteral("/button/") + qt(item.title), parent);
    button->setItem(item, owner_.applicationIcon_);
    // The item marked with the quit shortcut also becomes what Ctrl+Q runs. show cleared quit_
    // beforehand, so without such an item Ctrl+Q does nothing.
    if (item.shortcut == MenuItem::Shortcut::quit) owner_.quit_ = item.action;
    return button;
  }

  // Buttons side by side, after a stretch when `trailing`.
  QWidget* buttonRow(const QString& key, QWidget* parent, const std::vector<MenuItem>& items,
                     bool trailing) {
    QWidget* row = box<QHBoxLayout>(key, parent);
    auto* layout = static_cast<QHBoxLayout*>(row->layout());
    // With trailing, the stretch comes before the buttons and pushes them to the right edge.
    if (trailing) layout->addStretch(1);
    for (const MenuItem& item : items) layout->addWidget(control(key, row, item));
    if (!trailing) layout->addStretch(1);
    return row;
  }

 private:
  QtBridgeWindow& owner_;
  std::map<QString, QPointer<QWidget>> next_;
};

QtBridgeWindow::QtBridgeWindow(QIcon applicationIcon)
    : applicationIcon_(std::move(applicationIcon)),
      window_(std::make_unique<QWidget>()),
      pressWatch_(std::make_unique<PressWatch>(*this)) {
  window_->setWindowTitle(qt(localized(MEVARO_TEXT("Mevaro CLI Bridge"))));
  window_->setWindowIcon(applicationIcon_);
  body_ = new QVBoxLayout(window_.get());
  body_->setContentsMargins(18, 18, 18, 14);
  body_->setSpacing(12);
  // Exactly as large as its contents need, and never narrower than kLeastWidth.
  body_->setSizeConstraint(QLayout::SetFixedSize);
  auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), window_.get());
  QObject::connect(quit, &QShortcut::activated, window_.get(), [this] {
    if (quit_) later(quit_);
  });
  // Installed on the application object, so presses on any child widget reach PressWatch, which
  // keeps only those of this window.
  QCoreApplication::instance()->installEventFilter(pressWatch_.get());
}

QtBridgeWindow::~QtBridgeWindow() {
  // The application may be gone before the window; then there is no filter to remove.
  if (QCoreApplication::instance() != nullptr) {
    QCoreApplication::instance()->removeEventFilter(pressWatch_.get());
  }
}

bool QtBridgeWindow::isVisible() const { return window_->isVisible(); }

void QtBridgeWindow::present(const Menu& menu, bool trayShowsIcon) {
  // Presenting draws the menu it is given, so any update held back is dropped.
  pending_.reset();
  show(menu, trayShowsIcon);
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void QtBridgeWindow::follow(const Menu& menu, bool trayShowsIcon) {
  if (!isVisible()) return;
  // Only the newest menu is kept while the button is held; each later update replaces it.
  if (pressWatch_->held()) {
    pending_.emplace(menu, trayShowsIcon);
    return;
  }
  show(menu, trayShowsIcon);
}

void QtBridgeWindow::released() {
  if (!pending_) return;
  auto [menu, trayShowsIcon] = std::move(*pending_);
  pending_.reset();
  // The window may have been closed while the button was held, and then nothing is drawn.
  if (isVisible()) show(menu, trayShowsIcon);
}

void QtBridgeWindow::show(const Menu& menu, bool trayShowsIcon) {
  const BridgeWindowLayout layout = bridgeWindowLayout(menu);
  QWidget* window = window_.get();
  // Cleared so that Ctrl+Q runs only a quit item of this menu.
  quit_ = nullptr;
  // Emptying the body detaches the widgets from it; the Builder then reuses or deletes them.
  clear(*body_);
  // When show returns, the Builder's destructor hides and deletes every widget that was not taken
  // again.
  Builder build(*this);

  // The icon beside the title and the status lines.
  QWidget* top = build.box<QHBoxLayout>(QStringLiteral("top"), window, 14);
  auto* icon = build.take<QLabel>(QStringLiteral("top/icon"), top);
  icon->setPixmap(applicationIcon_.pixmap(QSize(48, 48), window->devicePixelRatioF()));
  icon->setAlignment(Qt::AlignTop);
  QWidget* lines = build.box<QVBoxLayout>(QStringLiteral("top/lines"), top, 4);
  if (!layout.heading.empty()) {
    MenuItem heading = MenuItem::line(MenuItem::Kind::text, layout.heading);
    QLabel* title = build.line(QStringLiteral("top/heading"), lines, heading);
    QFont font = title->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.2);
    title->setFont(font);
    lines->layout()->addWidget(title);
  }
  // Status lines are keyed by position, so the label at a given index is reused even when its text
  // changes.
  for (std::size_t index = 0; index < layout.status.size(); ++index) {
    lines->layout()->addWidget(
        build.line(QStringLiteral("top/status/%1").arg(index), lines, layout.status[index]));
  }
  if (!layout.statusActions.empty()) {
    lines->layout()->addWidget(
        build.buttonRow(QStringLiteral("top/actions"), lines, layout.statusActions, false));
  }
  // The stretch keeps the lines together at the top of the row.
  static_cast<QVBoxLayout*>(lines->layout())->addStretch(1);
  top->layout()->addWidget(icon);
  // With stretch factor 1, the lines take the row's spare width, and the icon keeps its own width.
  static_cast<QHBoxLayout*>(top->layout())->addWidget(lines, 1);
  body_->addWidget(top);

  // Each submenu as a list in a frame, its rows apart from each other by a thin line.
  for (std::size_t listIndex = 0; listIndex < layout.lists.size(); ++listIndex) {
    const BridgeWindowList& list = layout.lists[listIndex];
    const QString key = QStringLiteral("list%1").arg(listIndex);
    QLabel* title = build.line(key + QStringLiteral("/title"), window,
                               MenuItem::line(MenuItem::Kind::text, list.title));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    body_->addWidget(title);
    auto* frame = build.take<QFrame>(key + QStringLiteral("/frame"), window);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setBackgroundRole(QPalette::Base);
    frame->setAutoFillBackground(true);
    if (frame->layout() == nullptr) {
      auto* rowsLayout = new QVBoxLayout(frame);
      rowsLayout->setContentsMargins(0, 0, 0, 0);
      rowsLayout->setSpacing(0);
    }
    clear(*frame->layout());
    for (std::size_t rowIndex = 0; rowIndex < list.rows.size(); ++rowIndex) {
      const BridgeWindowRow& row = list.rows[rowIndex];
      const QString rowKey = key + QStringLiteral("/row%1").arg(rowIndex);
      // A rule goes only between rows, never above the first.
      if (rowIndex > 0) {
        auto* rule = build.take<QFrame>(rowKey + QStringLiteral("/rule"), frame);
        rule->setFrameShape(QFrame::HLine);
        rule->setFrameShadow(QFrame::Plain);
        rule->setForegroundRole(QPalette::Mid);
        frame->layout()->addWidget(rule);
      }
      QWidget* rowBox = build.box<QHBoxLayout>(rowKey, frame, 12);
      rowBox->layout()->setContentsMargins(12, 8, 12, 8);
      QWidget* texts = build.box<QVBoxLayout>(rowKey + QStringLiteral("/texts"), rowBox, 2);
      // Rows sit on the frame's Base background, so their colours are taken from Base and Text
      // rather than Window and WindowText.
      texts->layout()->addWidget(build.line(rowKey + QStringLiteral("/line"), texts, row.line,
                                            QPalette::Base, QPalette::Text));
      for (std::size_t index = 0; index < row.secondary.size(); ++index) {
        texts->layout()->addWidget(build.line(rowKey + QStringLiteral("/secondary%1").arg(index),
                                              texts, row.secondary[index], QPalette::Base,
                                              QPalette::Text));
      }
      rowBox->layout()->addWidget(texts);
      static_cast<QHBoxLayout*>(rowBox->layout())->addStretch(1);
      for (const MenuItem& button : row.buttons) {
        rowBox->layout()->addWidget(build.control(rowKey, rowBox, button));
      }
      frame->layout()->addWidget(rowBox);
    }
    body_->addWidget(frame);
    if (!list.actions.empty()) {
      body_->addWidget(
          build.buttonRow(key + QStringLiteral("/actions"), window, list.actions, true));
    }
  }

  // The settings, in menu order: lines, check boxes, and buttons side by side.
  for (std::size_t sectionIndex = 0; sectionIndex < layout.sections.size(); ++sectionIndex) {
    const QString key = QStringLiteral("section%1").arg(sectionIndex);
    QWidget* section = build.box<QVBoxLayout>(key, window, 4);
    const auto& items = layout.sections[sectionIndex];
    // index advances inside the branches, because a run of buttons uses several items at once.
    for (std::size_t index = 0; index < items.size();) {
      const MenuItem& item = items[index];
      if (item.kind == MenuItem::Kind::button) {
        std::vector<MenuItem> buttons;
        while (index < items.size() && items[index].kind == MenuItem::Kind::button) {
          buttons.push_back(items[index++]);
        }
        // The key uses the index after the run. For example, buttons at items 2 and 3 give
        // buttons4, which no other run in the section can give.
        section->layout()->addWidget(build.buttonRow(key + QStringLiteral("/buttons%1").arg(index),
                                                     section, buttons, false));
      } else if (item.kind == MenuItem::Kind::toggle) {
        section->layout()->addWidget(build.control(key, section, item));
        ++index;
      } else {
        section->layout()->addWidget(
            build.line(key + QStringLiteral("/line%1").arg(index), section, item));
        ++index;
      }
    }
    body_->addWidget(section);
  }

  // The hint appears only when the tray does not display the icon, and it wraps because its text
  // is long.
  if (!trayShowsIcon) {
    auto* hint = build.take<QLabel>(QStringLiteral("hint"), window);
    styleLine(*hint,
              MenuItem::line(
                  MenuItem::Kind::text,
                  localized(MEVARO_TEXT(
                      "No tray shows the icon of Mevaro CLI Bridge here; on GNOME, turn on "
                      "the AppIndicator extension (package gnome-shell-extension-appindicator) "
                      "to get it."))),
              QPalette::Window, QPalette::WindowText);
    hint->setWordWrap(true);
    body_->addWidget(hint);
  }

  // About on the left, Quit on the right, as a dialog's buttons sit.
  if (!layout.closingActions.empty()) {
    QWidget* closing = build.box<QHBoxLayout>(QStringLiteral("closing"), window);
    auto* row = static_cast<QHBoxLayout*>(closing->layout());
    for (std::size_t index = 0; index < layout.closingActions.size(); ++index) {
      // Before the last of two or more closing actions, a stretch pushes that action to the right.
      // About and Quit give About, a gap, then Quit. A single action stays on the left.
      if (index + 1 == layout.closingActions.size() && index > 0) row->addStretch(1);
      row->addWidget(
          build.control(QStringLiteral("closing"), closing, layout.closingActions[index]));
    }
    body_->addWidget(closing);
  }
  // A spacer of kLeastWidth with a fixed horizontal policy keeps the fixed-size layout at least
  // that wide.
  body_->addItem(new QSpacerItem(kLeastWidth, 0, QSizePolicy::Fixed, QSizePolicy::Minimum));
}

}  // namespace mevaro
