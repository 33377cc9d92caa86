#include "process/raw_system_call.h"

#include <errno.h>
#include <sys/syscall.h>

#if !defined(__x86_64__)
#include <unistd.h>
#endif

namespace mevaro::supervisor {

#if defined(__x86_64__)
// The x86-64 system call convention: number in rax, arguments in rdi, rsi, rdx, r10, r8;
// the kernel clobbers rcx and r11.
long rawCall(long number, long a, long b, long c, long d, long e) {
  long result;
  __asm__ volatile(
      "mov %5, %%r10\n\t"
      "mov %6, %%r8\n\t"
      "syscall"
      : "=a"(result)
      : "a"(number), "D"(a), "S"(b), "d"(c), "r"(d), "r"(e)
      : "rcx", "r11", "r10", "r8", "memory");
  return result;
}
#else
// Elsewhere the C library's syscall(), which sets errno on failure: in the supervisor that
// errno is the one of the bridge thread that started it, which is blocked meanwhile.
long rawCall(long number, long a, long b, long c, long d, long e) {
  const long result = ::syscall(number, a, b, c, d, e);
  return result == -1 ? -errno : result;
}
#endif

void exitNow(int status) {
  for (;;) sys(SYS_exit_group, status);
}

}  // namespace mevaro::supervisor
