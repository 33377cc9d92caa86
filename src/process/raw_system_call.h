#pragma once

// System calls without the C library, for code that runs inside the run supervisor
// (supervisor_process.h): a process that shares the bridge's memory but is none of its
// threads, where the library's wrappers are off limits (they write the calling thread's errno,
// may take the library's locks, and sanitizer interceptors would run on a stack their runtime
// does not know).
//
// Every call answers its result, or a negative errno on failure; errno is never written.
// Any process or thread may call them. Files holding code that runs in the supervisor are
// built without sanitizers, stack protector or library built-ins (src/CMakeLists.txt), and
// what they take from headers is either defined in such a file or forced inline, so that no
// instrumented copy of it can be linked in its place.

#include <type_traits>

namespace mevaro::supervisor {

// System call `number` with up to five arguments as machine words.
long rawCall(long number, long a, long b, long c, long d, long e);

// A pointer or an integer as a machine word.
template <typename T>
[[gnu::always_inline]] inline long systemCallWord(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<long>(value);
  } else {
    return static_cast<long>(value);
  }
}

// sys(SYS_close, fd): system call `number` with up to five arguments, pointers or integers.
template <typename... Args>
[[gnu::always_inline]] inline long sys(long number, Args... args) {
  static_assert(sizeof...(Args) <= 5);
  const long words[5] = {systemCallWord(args)...};
  return rawCall(number, words[0], words[1], words[2], words[3], words[4]);
}

// Ends the calling process (every thread of it) with `status`.
[[noreturn]] void exitNow(int status);

}  // namespace mevaro::supervisor
