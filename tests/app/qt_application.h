#pragma once

// The one Qt application of a test program: made on first use, before any image, window or
// bus connection needs it, and kept until the program ends.

#include <QGuiApplication>

namespace mevaro::testing {

template <typename Application = QGuiApplication>
Application& qtApplication() {
  static int argc = 1;
  static char name[] = "mevaro-test";
  static char* argv[] = {name, nullptr};
  static Application application(argc, argv);
  return application;
}

}  // namespace mevaro::testing
