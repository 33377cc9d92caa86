/*
 * Decides how the tray's template image is tinted by passing the portal's color-scheme value, the
 * palette's darkness and XDG_CURRENT_DESKTOP to templateStyle, and calls onChange only when the
 * result differs. The Watch object feeds it two inputs: application palette changes, and the
 * portal's SettingChanged signal, which triggers a fresh asynchronous Read. The constructor first
 * settles a style with no portal value, then asks the portal.
 */
#include "app/qt_template_tint.h"

#include <cstdlib>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QTimer>

namespace mevaro {
namespace {

constexpr auto kPortalService = "org.freedesktop.portal.Desktop";
constexpr auto kPortalPath = "/org/freedesktop/portal/desktop";
constexpr auto kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr auto kAppearance = "org.freedesktop.appearance";
constexpr auto kColorScheme = "color-scheme";

bool paletteIsDark() {
  const QPalette palette = QGuiApplication::palette();
  // Dark when the window background is less light than its text, e.g. background lightness 0 under
  // text lightness 255.
  return palette.color(QPalette::Window).lightness() <
         palette.color(QPalette::WindowText).lightness();
}

// The portal answers a variant holding the value (some versions nest it once more).
std::optional<unsigned> schemeNumber(QVariant value) {
  // Unwraps as many QDBusVariant layers as there are, e.g. a variant holding a variant holding 1
  // yields 1.
  while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
    value = value.value<QDBusVariant>().variant();
  }
  bool ok = false;
  const unsigned number = value.toUInt(&ok);
  // A value that is not a number counts as no portal value.
  return ok ? std::optional<unsigned>(number) : std::nullopt;
}

}  // namespace

// Receives the palette-change event and, through a zero-length timer whose start() slot the
// portal's SettingChanged signal is connected to, the portal's change notice: no meta-object
// compiler is needed for either.
class QtTemplateTint::Watch final : public QObject {
 public:
  explicit Watch(QtTemplateTint& owner) : owner_(owner) {
    // Single-shot with zero interval: signals that arrive before the loop runs restart the timer
    // and collapse into one read.
    portalChanged_.setSingleShot(true);
    portalChanged_.setInterval(0);
    QObject::connect(&portalChanged_, &QTimer::timeout, this, [this] { owner_.readPortal(); });
    // The argument list matches only changes to this namespace and key.
    QDBusConnection::sessionBus().connect(
        kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"),
        {kAppearance, kColorScheme}, QString(), &portalChanged_, SLOT(start()));
    qApp->installEventFilter(this);
  }
  ~Watch() override { qApp->removeEventFilter(this); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) {
      // Keeps the last portal value and takes the palette's darkness anew.
      owner_.update(owner_.portalValue_, paletteIsDark());
    }
    // Never consumes the event, so the palette change still reaches everything else.
    return false;
  }

 private:
  QtTemplateTint& owner_;
  QTimer portalChanged_;
};

QtTemplateTint::QtTemplateTint(std::function<void()> onChange) : onChange_(std::move(onChange)) {
  // Set before the style is computed, since reply handling later reuses the stored darkness.
  paletteIsDark_ = paletteIsDark();
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  style_ = templateStyle(desktopColorScheme(std::nullopt), paletteIsDark_,
                         desktop != nullptr ? desktop : "");
  // Created before readPortal, which parents its call watcher to this object and uses it as the
  // reply's context.
  watch_ = std::make_unique<Watch>(*this);
  readPortal();
}

QtTemplateTint::~QtTemplateTint() = default;

QtTemplateStyle QtTemplateTint::style() const { return qtTemplateStyle(style_); }

void QtTemplateTint::readPortal() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // Without a session bus the constructor's style stays.
  if (!bus.isConnected()) return;
  QDBusMessage read = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                                     kSettingsInterface, QStringLiteral("Read"));
  read << QString(kAppearance) << QString(kColorScheme);
  // Asynchronous, so a portal that is slow to start never delays the icon; it is drawn in
  // the fallback colour until the answer comes.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read), watch_.get());
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watch_.get(),
                   [this](QDBusPendingCallWatcher* call) {
                     const QDBusPendingReply<QVariant> reply = *call;
                     call->deleteLater();
                     // An error reply leaves the previous portal value and style in place.
                     if (reply.isError()) return;
                     update(schemeNumber(reply.value()), paletteIsDark_);
                   });
}

void QtTemplateTint::update(std::optional<unsigned> portalValue, bool paletteIsDark) {
  // Both inputs are stored before comparing, so a later palette event combines with the latest
  // portal value.
  portalValue_ = portalValue;
  paletteIsDark_ = paletteIsDark;
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  const TemplateStyle style = templateStyle(desktopColorScheme(portalValue_), paletteIsDark_,
                                            desktop != nullptr ? desktop : "");
  // No callback when the inputs change but the resulting style does not.
  if (style == style_) return;
  style_ = style;
  if (onChange_) onChange_();
}

}  // namespace mevaro
