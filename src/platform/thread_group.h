#pragma once

// A small group of joinable threads for work that must not outlive its owner: the server's
// request threads, the model's slow work. Each run() hands its work to a thread of the
// group: one that finished earlier work and waits for more, if the group keeps such threads
// (see KeepIdle), else a new one. Threads that have ended are joined at the next run(), so
// their number stays small, and destruction waits for every thread of the group.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace mevaro {

class ThreadGroup {
 public:
  // How many threads that finished their work wait for the next, and for how long. Starting
  // a thread costs more than waking one: a group that runs work in quick succession (a
  // request after another) keeps a few. A waiting thread costs no wake-up until its time is
  // up, and then one, to end.
  struct KeepIdle {
    std::size_t threads = 0;
    std::chrono::milliseconds time{0};
  };

  ThreadGroup() = default;
  explicit ThreadGroup(KeepIdle keepIdle) : keepIdle_(keepIdle) {}
  // Waits for every thread of the group (join()).
  ~ThreadGroup();
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Runs `work` on a thread of the group. Throws std::system_error, as std::thread does,
  // when the system cannot start a thread; `work` has not run then. `work` must not throw.
  // Any thread, including one of the group's own.
  void run(std::function<void()> work);

  // Returns once the work of every run() has returned, including work started meanwhile, and
  // every thread of the group has ended. Never from one of the group's own threads.
  void join();

  // Work handed to run() that has not yet returned. Any thread.
  std::size_t running() const;

 private:
  struct Worker {
    std::thread thread;
    std::function<void()> work;  // handed over, not yet taken up by the thread
    bool busy = false;           // work handed over has not yet returned
    std::condition_variable wake;
    bool ended = false;  // the thread has returned or is about to; join it
    bool leave = false;  // told to end while waiting
  };

  void serve(const std::shared_ptr<Worker>& self);

  const KeepIdle keepIdle_{};
  mutable std::mutex mutex_;
  std::condition_variable finished_;
  std::list<std::shared_ptr<Worker>> workers_;
  std::size_t waiting_ = 0;  // threads that wait for work
};

}  // namespace mevaro
