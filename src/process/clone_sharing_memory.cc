#include "process/clone_sharing_memory.h"

#if !defined(__x86_64__)
#include <errno.h>
#include <sched.h>
#endif

namespace mevaro::supervisor {

// Why a trampoline of our own: glibc's clone() wrapper is off limits in the supervisor (see
// raw_system_call.h), and a raw clone with a new stack cannot return into C++ code in the
// child, whose frame lives on the parent's stack. So the child's first instructions are
// written here: it finds entry and arg on the stack it was given, calls entry(arg) there and
// exits with its answer; it never returns into the caller's frame.
#if defined(__x86_64__)
extern "C" long mevaroCloneSharingMemory(unsigned long flags, char* stackTop, int (*entry)(void*),
                                         void* arg);
// clone(flags, stack, 0, 0, 0) is system call 56 (rdi flags, rsi stack, rdx parent tid,
// r10 child tid, r8 tls). The stack is aligned to 16 bytes and entry and arg are stored at
// its top before the call, because after it the child has no other memory of its own. The
// child (rax 0) clears the frame pointer so debuggers see the end of its stack, pops entry
// and arg, calls entry(arg) and exits through exit_group (231) with the answer. The parent
// returns the pid or a negative errno.
__asm__(
    ".text\n"
    ".globl mevaroCloneSharingMemory\n"
    ".type mevaroCloneSharingMemory,@function\n"
    "mevaroCloneSharingMemory:\n"
    "  andq $-16, %rsi\n"
    "  subq $16, %rsi\n"
    "  movq %rdx, 0(%rsi)\n"
    "  movq %rcx, 8(%rsi)\n"
    "  xorl %edx, %edx\n"
    "  xorl %r10d, %r10d\n"
    "  xorl %r8d, %r8d\n"
    "  movl $56, %eax\n"
    "  syscall\n"
    "  testq %rax, %rax\n"
    "  jz 1f\n"
    "  ret\n"
    "1:\n"
    "  xorl %ebp, %ebp\n"
    "  popq %rax\n"
    "  popq %rdi\n"
    "  callq *%rax\n"
    "  movl %eax, %edi\n"
    "  movl $231, %eax\n"
    "  syscall\n"
    "  hlt\n"
    ".size mevaroCloneSharingMemory, .-mevaroCloneSharingMemory\n");

long cloneSharingMemory(unsigned long flags, char* stackTop, int (*entry)(void*), void* arg) {
  return mevaroCloneSharingMemory(flags, stackTop, entry, arg);
}
#else
// Elsewhere the C library's clone(), which does the same in its own per-architecture code.
long cloneSharingMemory(unsigned long flags, char* stackTop, int (*entry)(void*), void* arg) {
  const int pid = ::clone(entry, stackTop, static_cast<int>(flags), arg);
  return pid == -1 ? -errno : pid;
}
#endif

}  // namespace mevaro::supervisor
