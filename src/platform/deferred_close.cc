#include "platform/deferred_close.h"

#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace mevaro {

namespace {

class Closer {
 public:
  // When the closing thread cannot be started, `fd` is closed at once.
  void add(UniqueFd fd) noexcept {
    std::vector<UniqueFd> unsent;
    {
      std::lock_guard lock(mutex_);
      try {
        pending_.push_back(std::move(fd));
        if (!started_) {
          // Detached: the closer lives as long as the process, which closes whatever is
          // still pending when it exits.
          std::thread([this] { run(); }).detach();
          started_ = true;
        }
      } catch (...) {
        // No memory or no thread: what is pending is closed here, after the lock.
        unsent.swap(pending_);
      }
    }
    wake_.notify_one();
  }

 private:
  [[noreturn]] void run() {
    std::vector<UniqueFd> closing;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !pending_.empty(); });
        closing.swap(pending_);
      }
      closing.clear();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<UniqueFd> pending_;
  bool started_ = false;
};

}  // namespace

void closeLater(UniqueFd fd) noexcept {
  if (!fd) return;
  // Never destroyed: its thread runs until the process ends. Without memory for it, `fd` is
  // simply closed here.
  static Closer* const closer = new (std::nothrow) Closer;
  if (closer != nullptr) closer->add(std::move(fd));
}

}  // namespace mevaro
