#pragma once

// What the run supervisor reads of the process tree under /proc: lists of children, the
// threads of a process, a process's parent and its signal dispositions. Raw system calls and
// plain loops only, so it may run inside the supervisor (see raw_system_call.h); tests point
// it at a fixture tree laid out like /proc.
//
// A process may end at any moment, between the listing that named it and the reading of its
// files: a file or directory that cannot be opened or read counts as empty, so its process
// is skipped and the walk goes on. Lists are read with pread from offset 0, since the kernel
// makes a /proc list afresh whenever it is read from there.

namespace mevaro::supervisor {

// A callable taken by reference for the length of one call: no allocation, no library code.
class NumberSink {
 public:
  template <typename Found>
  NumberSink(Found& found)  // NOLINT(google-explicit-constructor): lambdas pass as they are
      : context_(&found),
        call_([](void* context, long number) { (*static_cast<Found*>(context))(number); }) {}
  [[gnu::always_inline]] void operator()(long number) const { call_(context_, number); }

 private:
  void* context_;
  void (*call_)(void*, long);
};

class ProcScanner {
 public:
  // `root`: "/proc", or a tree laid out like it. Not copied: it must outlive the scanner.
  // Paths below it longer than 255 bytes in all cannot be opened.
  [[gnu::always_inline]] explicit ProcScanner(const char* root) : root_(root) {}

  // Calls found(n) for every decimal number in the file `path` under the root
  // ("thread-self/children"); false when it cannot be opened.
  bool forEachNumberIn(const char* path, NumberSink found) const;
  // The same for the open file `fd`, read from its start.
  static void forEachNumberAt(long fd, NumberSink found);
  // Opens the file `path` under the root for reading (O_CLOEXEC); answers the descriptor or
  // a negative errno.
  long open(const char* path) const;

  // Calls found(tid) for every thread of process `pid` (the numeric entries of <pid>/task).
  void forEachThread(long pid, NumberSink found) const;
  // Calls found(child) for every child of process `pid`: the lists <pid>/task/<tid>/children
  // of each of its threads.
  void forEachChild(long pid, NumberSink found) const;
  // The parent of process `pid` as <pid>/stat tells it (a zombie still has one), or -1 when
  // the process is gone or its stat cannot be read.
  long parentOf(long pid) const;

  // The signals the process whose status file is `path` under the root
  // ("thread-self/status") ignores or catches: bit n - 1 for signal n. Every signal when the
  // file or either mask cannot be read, so a caller resets all of them.
  unsigned long signalsNotAtDefault(const char* path) const;

 private:
  const char* root_;
};

// The pure half of signalsNotAtDefault: the SigIgn and SigCgt masks of a status text
// [text, text + length) joined; every bit set when either is missing.
unsigned long signalsNotAtDefaultFromStatus(const char* text, long length);

}  // namespace mevaro::supervisor
