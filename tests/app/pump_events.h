#pragma once

// Waiting in a Qt test: Qt's event loop keeps running (D-Bus calls, clipboard requests and
// timers are answered) until a condition holds or the time is up.

#include <QEventLoop>
#include <QTimer>

namespace mevaro::testing {

// Runs the event loop in steps of 20 ms until `predicate` holds (true) or `milliseconds`
// have passed (false).
template <typename Predicate>
bool pumpUntil(Predicate predicate, int milliseconds = 10'000) {
  for (int i = 0; i < milliseconds / 20 && !predicate(); ++i) {
    QEventLoop wait;
    QTimer::singleShot(20, &wait, &QEventLoop::quit);
    wait.exec();
  }
  return predicate();
}

}  // namespace mevaro::testing
