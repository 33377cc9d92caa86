/*
 * Starts each job on its own jthread, paired with a shared done flag the job sets on return; run()
 * first drops finished pairs, and destruction joins the rest.
 */
#include "model/background_work.h"

#include <algorithm>

namespace mevaro {

BackgroundWork::~BackgroundWork() = default;  // each jthread joins

void BackgroundWork::run(std::function<void()> work) {
  std::erase_if(workers_, [](const Worker& worker) { return worker.done->load(); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  workers_.push_back(Worker{done, std::jthread([done, work = std::move(work)] {
                              work();
                              done->store(true);
                            })});
}

}  // namespace mevaro
