#include "platform/thread_group.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace mevaro {

namespace {

void joinAll(std::list<std::thread>& threads) {
  for (std::thread& thread : threads) thread.join();
}

}  // namespace

ThreadGroup::~ThreadGroup() { join(); }

void ThreadGroup::run(std::function<void()> work) {
  std::list<std::thread> done;
  {
    std::lock_guard lock(mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->finished) {
        done.push_back(std::move(it->thread));
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
    workers_.emplace_back();
    const auto self = std::prev(workers_.end());
    try {
      // Started under the lock, so the thread cannot mark its entry before it holds the
      // thread object.
      self->thread = std::thread([this, self, work = std::move(work)] {
        work();
        std::lock_guard finishedLock(mutex_);
        self->finished = true;
        finished_.notify_all();
      });
    } catch (...) {
      workers_.erase(self);
      joinAll(done);  // finished threads never wait for the lock held here
      throw;
    }
  }
  // These have returned from their work; joining them takes no longer than their exit.
  joinAll(done);
}

void ThreadGroup::join() {
  std::list<std::thread> done;
  {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] {
      return std::all_of(workers_.begin(), workers_.end(),
                         [](const Worker& worker) { return worker.finished; });
    });
    for (Worker& worker : workers_) done.push_back(std::move(worker.thread));
    workers_.clear();
  }
  joinAll(done);
}

std::size_t ThreadGroup::running() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(
      workers_.begin(), workers_.end(), [](const Worker& worker) { return !worker.finished; }));
}

}  // namespace mevaro
