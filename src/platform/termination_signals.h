#pragma once

// The one way the bridge learns of a termination notice (SIGTERM, SIGINT, SIGHUP), for
// either shell: while an object of this class lives, the three signals no longer end the
// process; their handler writes the signal's number to a pipe, and the shell's event loop
// watches that pipe's read end and acts on the main thread. Safe whichever thread receives
// the signal, as the handler does nothing else.

#include <memory>
#include <system_error>
#include <vector>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace mevaro {

class TerminationSignals {
 public:
  // Takes over the three signals (handler installed with SA_RESTART, so a notice does not
  // fail another thread's slow system call with EINTR). Failure: EBUSY while another object
  // holds them; else the system's error of making the pipe or installing the handler, and
  // then every disposition is as it was.
  [[nodiscard]] static Result<std::unique_ptr<TerminationSignals>, std::error_code> install();
  // Puts back exactly the dispositions install() found.
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // Readable (non-blocking) once a signal has arrived; watch it, then call take().
  int readFd() const { return readEnd_.get(); }
  // The signals that arrived since the last call, in the order they were handled; empty
  // when none. Any one thread at a time.
  std::vector<int> take();

 private:
  TerminationSignals() = default;

  UniqueFd readEnd_;
  UniqueFd writeEnd_;
  struct Previous;
  std::unique_ptr<Previous> previous_;
};

}  // namespace mevaro
