#pragma once

// The one Qt application of a test program: made on first use, before any image, window or
// bus connection needs it, and kept until the program ends. It is never destroyed: Qt's own
// global objects (the input devices a shown window registers) go at exit before a static
// application's destructor would run, which then crashes on them.

#include <QGuiApplication>

namespace mevaro::testing {

template <typename Application = QGuiApplication>
Application& qtApplication() {
  static int argc = 1;
  static char name[] = "mevaro-test";
  static char* argv[] = {name, nullptr};
  static auto* application = new Application(argc, argv);
  return *application;
}

}  // namespace mevaro::testing
