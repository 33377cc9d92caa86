#pragma once

// A small group of joinable threads for work that must not outlive its owner: the server's
// request threads, the model's slow work. Each run() starts one thread; threads that have
// finished are joined at the next run(), so their number stays small, and destruction waits
// for every thread still running.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace mevaro {

class ThreadGroup {
 public:
  ThreadGroup() = default;
  // Waits for every thread of the group (join()).
  ~ThreadGroup();
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Runs `work` on a new thread of the group. Throws std::system_error, as std::thread does,
  // when the system cannot start a thread; `work` has not run then. `work` must not throw.
  // Any thread, including one of the group's own.
  void run(std::function<void()> work);

  // Returns once every thread of the group has finished, including those started meanwhile.
  // Never from one of the group's own threads.
  void join();

  // Threads started whose work has not yet returned. Any thread.
  std::size_t running() const;

 private:
  struct Worker {
    std::thread thread;
    bool finished = false;
  };

  mutable std::mutex mutex_;
  std::condition_variable finished_;
  std::list<Worker> workers_;
};

}  // namespace mevaro
