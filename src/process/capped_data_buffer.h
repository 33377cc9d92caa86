#pragma once

// One captured output stream that never holds more than a fixed number of bytes, however
// much the program writes.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace mevaro {

class CappedDataBuffer {
 public:
  // Which bytes survive once the limit is reached.
  enum class Retention {
    head,  // the first `limit` bytes; later input is discarded
    tail,  // the last `limit` bytes; older bytes are dropped as new ones arrive
  };

  // A negative limit retains nothing, like 0.
  CappedDataBuffer(std::int64_t limit, Retention retention);

  CappedDataBuffer(const CappedDataBuffer&) = delete;
  CappedDataBuffer& operator=(const CappedDataBuffer&) = delete;

  // Adds `bytes` according to the retention. Empty input changes nothing. Thread-safe.
  void append(std::string_view bytes);

  // A copy of the retained bytes. Thread-safe.
  std::string data() const;

  std::size_t limit() const { return limit_; }
  Retention retention() const { return retention_; }

 private:
  const std::size_t limit_;
  const Retention retention_;
  mutable std::mutex lock_;
  // The retained bytes are storage_[start_, end). With tail retention the dropped prefix is
  // only erased once it outgrows the retained part, so each byte is moved a bounded number
  // of times however small the appends are.
  std::string storage_;
  std::size_t start_ = 0;
};

}  // namespace mevaro
