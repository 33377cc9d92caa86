#include "platform/thread_group.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace mevaro {

namespace {

void joinAll(std::vector<std::thread>& threads) {
  for (std::thread& thread : threads) thread.join();
}

}  // namespace

ThreadGroup::~ThreadGroup() { join(); }

void ThreadGroup::run(std::function<void()> work) {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mutex_);
    std::shared_ptr<Worker> waiting;
    for (auto it = workers_.begin(); it != workers_.end();) {
      Worker& worker = **it;
      if (worker.ended) {
        ended.push_back(std::move(worker.thread));
        it = workers_.erase(it);
        continue;
      }
      if (!waiting && !worker.busy && !worker.leave) waiting = *it;
      ++it;
    }
    if (waiting) {
      waiting->work = std::move(work);
      waiting->busy = true;
      --waiting_;
      waiting->wake.notify_one();
    } else {
      auto worker = std::make_shared<Worker>();
      worker->work = std::move(work);
      worker->busy = true;
      workers_.push_back(worker);
      try {
        // Started under the lock, so the thread cannot look at its entry before the entry
        // holds the thread object.
        worker->thread = std::thread([this, worker] { serve(worker); });
      } catch (...) {
        workers_.pop_back();
        joinAll(ended);  // ended threads never wait for the lock held here
        throw;
      }
    }
  }
  // These have returned for good; joining them takes no longer than their exit.
  joinAll(ended);
}

void ThreadGroup::serve(const std::shared_ptr<Worker>& self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    std::function<void()> work = std::exchange(self->work, nullptr);
    lock.unlock();
    work();
    work = nullptr;  // what the work holds goes before it counts as done
    lock.lock();
    self->busy = false;
    finished_.notify_all();
    if (self->leave || waiting_ >= keepIdle_.threads) break;
    ++waiting_;
    const bool given =
        self->wake.wait_for(lock, keepIdle_.time, [&] { return self->busy || self->leave; });
    if (!given || !self->busy) {
      --waiting_;
      break;
    }
  }
  self->ended = true;
}

void ThreadGroup::join() {
  std::vector<std::thread> threads;
  {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] {
      return std::none_of(workers_.begin(), workers_.end(),
                          [](const auto& worker) { return worker->busy; });
    });
    for (const auto& worker : workers_) {
      worker->leave = true;
      worker->wake.notify_one();
      threads.push_back(std::move(worker->thread));
    }
    workers_.clear();
  }
  joinAll(threads);
}

std::size_t ThreadGroup::running() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(workers_.begin(), workers_.end(),
                                                [](const auto& worker) { return worker->busy; }));
}

}  // namespace mevaro
