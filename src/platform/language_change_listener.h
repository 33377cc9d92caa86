#pragma once

// Receives the Mevaro app's notice that its interface language changed: the D-Bus
// session-bus signal interfaceLanguageChanged of interface net.lumquist.mevaro at object path
// /net/lumquist/mevaro, from any sender. Without a session bus nothing is received; the
// bridge's texts still follow the new language because each is looked up when it is built.

#include <functional>
#include <memory>
#include <string_view>

#include "platform/main_thread_executor.h"

namespace mevaro {

class LanguageChangeListener {
 public:
  static constexpr std::string_view objectPath = "/net/lumquist/mevaro";
  static constexpr std::string_view interfaceName = "net.lumquist.mevaro";
  static constexpr std::string_view memberName = "interfaceLanguageChanged";

  // Connects to the session bus on a thread of its own and posts `onChange` to `executor`
  // for every notice. Returns at once. When no session bus is named in the environment, no
  // thread is started and the session-bus library is never loaded; when the bus refuses the
  // subscription or goes away, the thread ends and nothing more is posted. `executor` must
  // outlive the listener.
  LanguageChangeListener(MainThreadExecutor& executor, std::function<void()> onChange);
  // Disconnects and joins the thread. Nothing is posted after it returns; work posted before
  // may still run.
  ~LanguageChangeListener();
  LanguageChangeListener(const LanguageChangeListener&) = delete;
  LanguageChangeListener& operator=(const LanguageChangeListener&) = delete;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mevaro
