#include "app/qt_main_thread_executor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

namespace mevaro {

void QtMainThreadExecutor::post(std::function<void()> work) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

void QtMainThreadExecutor::postAfter(std::chrono::milliseconds delay, std::function<void()> work) {
  // The timer is made on the main thread: a timer started from a worker thread would belong
  // to a thread without an event loop.
  post([delay, work = std::move(work)]() mutable {
    QTimer::singleShot(delay, QCoreApplication::instance(), std::move(work));
  });
}

}  // namespace mevaro
