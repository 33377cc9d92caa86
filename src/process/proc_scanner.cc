/*
 * Reads process details under root_ using raw system calls through sys(), which answer a negative
 * errno, and paths built in fixed stack buffers. ProcPath assembles the paths. forEachNumberAt
 * pulls every decimal run out of a file. The scanner methods combine these to list a process's
 * threads and its children, to find its parent from stat, and to read which signals its status
 * marks as ignored or caught.
 */
#include "process/proc_scanner.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>

#include "platform/process_stat.h"
#include "process/raw_system_call.h"

namespace mevaro::supervisor {

namespace {

// A path built on the stack; once too long for it, it stays empty, which no open accepts.
class ProcPath {
 public:
  // With a root of "/proc", number(42).text("/stat") then gives "/proc/42/stat".
  explicit ProcPath(const char* root) { text(root).text("/"); }
  ProcPath& text(const char* part) {
    while (*part != '\0') put(*part++);
    return *this;
  }
  ProcPath& number(long value) {
    char digits[24];
    int count = 0;
    // Digits come out lowest first and are written back in reverse; the do-while makes 0 yield
    // "0".
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value > 0);
    while (count > 0) put(digits[--count]);
    return *this;
  }
  const char* get() {
    // length_ keeps counting past the capacity, so a path of 256 bytes or more is caught here and
    // becomes empty.
    if (length_ >= kCapacity) length_ = 0;
    buffer_[length_] = '\0';
    return buffer_;
  }

 private:
  static constexpr long kCapacity = 256;
  void put(char c) {
    if (length_ < kCapacity) buffer_[length_] = c;
    ++length_;
  }
  char buffer_[kCapacity + 1];
  long length_ = 0;
};

long openPath(const char* path, int flags) {
  return sys(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC | flags);
}

// The value of the decimal number [at, end), or -1 when it is empty or holds another byte.
long decimalValue(const char* at, const char* end) {
  if (at == end) return -1;
  long value = 0;
  for (; at < end; ++at) {
    if (*at < '0' || *at > '9') return -1;
    value = value * 10 + (*at - '0');
  }
  return value;
}

// The value of the hexadecimal number at `at` (up to the first byte that is no digit).
unsigned long hexValue(const char* at, const char* end) {
  // Only lowercase letters count as hex digits; an uppercase one or any other byte ends the
  // number.
  unsigned long value = 0;
  for (; at < end; ++at) {
    int digit = 0;
    if (*at >= '0' && *at <= '9') {
      digit = *at - '0';
    } else if (*at >= 'a' && *at <= 'f') {
      digit = *at - 'a' + 10;
    } else {
      break;
    }
    value = value << 4 | static_cast<unsigned long>(digit);
  }
  return value;
}

}  // namespace

long ProcScanner::open(const char* path) const {
  return openPath(ProcPath(root_).text(path).get(), 0);
}

void ProcScanner::forEachNumberAt(long fd, NumberSink found) {
  char buffer[1024];
  long value = -1;
  long offset = 0;
  for (;;) {
    // pread at a running offset reads from the file's start whatever the descriptor's position. A
    // number split across two reads carries over in value, so "12 345" still yields 12 and then
    // 345.
    const long count = sys(SYS_pread64, fd, buffer, sizeof buffer, offset);
    if (count == -EINTR) continue;
    if (count <= 0) break;
    offset += count;
    for (long i = 0; i < count; ++i) {
      const char c = buffer[i];
      if (c >= '0' && c <= '9') {
        // value -1 means no number is in progress, so any run of non-digits between numbers is
        // skipped.
        value = (value < 0 ? 0 : value) * 10 + (c - '0');
      } else if (value >= 0) {
        found(value);
        value = -1;
      }
    }
  }
  // A number that ends the file with no byte after it is still reported.
  if (value >= 0) found(value);
}

bool ProcScanner::forEachNumberIn(const char* path, NumberSink found) const {
  const long fd = open(path);
  if (fd < 0) return false;
  forEachNumberAt(fd, found);
  sys(SYS_close, fd);
  return true;
}

void ProcScanner::forEachThread(long pid, NumberSink found) const {
  const long fd = openPath(ProcPath(root_).number(pid).text("/task").get(), O_DIRECTORY);
  if (fd < 0) return;
  // getdents64 fills whole dirent64 records, each found by its d_reclen; the alignment lets them
  // be read in place.
  alignas(8) char buffer[2048];
  for (;;) {
    const long count = sys(SYS_getdents64, fd, buffer, sizeof buffer);
    if (count == -EINTR) continue;
    if (count <= 0) break;
    for (long offset = 0; offset < count;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
      const char* end = entry->d_name;
      while (*end != '\0') ++end;
      // "." and ".." are not decimal and are skipped.
      const long tid = decimalValue(entry->d_name, end);
      if (tid >= 0) found(tid);
      offset += entry->d_reclen;
    }
  }
  sys(SYS_close, fd);
}

// Each /task/<tid>/children lists only the children that thread started, so every thread's file is
// read.
void ProcScanner::forEachChild(long pid, NumberSink found) const {
  auto eachThread = [&](long tid) {
    ProcPath path(root_);
    const long fd =
        openPath(path.number(pid).text("/task/").number(tid).text("/children").get(), 0);
    if (fd < 0) return;  // the thread has ended
    forEachNumberAt(fd, found);
    sys(SYS_close, fd);
  };
  forEachThread(pid, eachThread);
}

long ProcScanner::parentOf(long pid) const {
  const long fd = openPath(ProcPath(root_).number(pid).text("/stat").get(), 0);
  if (fd < 0) return -1;
  // The line is far shorter, whatever the command name (at most 64 bytes in parentheses).
  char buffer[512];
  long count = 0;
  do {
    count = sys(SYS_read, fd, buffer, sizeof buffer);
  } while (count == -EINTR);
  sys(SYS_close, fd);
  if (count <= 0) return -1;  // reaped between the open and the read
  // Field 4 of a stat line is the parent's pid.
  const TextPiece parent = findStatField(buffer, count, 4);
  if (parent.data == nullptr) return -1;
  return decimalValue(parent.data, parent.data + parent.size);
}

unsigned long ProcScanner::signalsNotAtDefault(const char* path) const {
  const long fd = open(path);
  // An unreadable file answers all bits set, the same as a status without both mask lines.
  if (fd < 0) return ~0UL;
  char text[4096];
  long length = 0;
  // Reads until the buffer is full or the file ends, so a longer status is cut at 4096 bytes.
  while (length < static_cast<long>(sizeof text)) {
    const long count =
        sys(SYS_read, fd, text + length, sizeof text - static_cast<unsigned long>(length));
    if (count == -EINTR) continue;
    if (count <= 0) break;
    length += count;
  }
  sys(SYS_close, fd);
  return signalsNotAtDefaultFromStatus(text, length);
}

unsigned long signalsNotAtDefaultFromStatus(const char* text, long length) {
  const char* const end = text + length;
  unsigned long mask = 0;
  int found = 0;
  for (const char* line = text; line < end;) {
    const char* next = line;
    while (next < end && *next != '\n') ++next;
    // "SigIgn:\t0000000000001000": the name, a colon, a tab and 16 digits.
    if (next - line > 8 && line[0] == 'S' && line[1] == 'i' && line[2] == 'g' && line[6] == ':' &&
        ((line[3] == 'I' && line[4] == 'g' && line[5] == 'n') ||
         (line[3] == 'C' && line[4] == 'g' && line[5] == 't'))) {
      // The mask starts at byte 8, just after the tab. The SigIgn and SigCgt masks are combined,
      // so a bit is set for each signal that is ignored or caught.
      mask |= hexValue(line + 8, next);
      ++found;
    }
    // After the last line next equals end, so line passes end and the loop stops.
    line = next + 1;
  }
  // Exactly two matching lines give the mask; any other count gives all bits set.
  return found == 2 ? mask : ~0UL;
}

}  // namespace mevaro::supervisor
