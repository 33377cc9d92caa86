/*
 * Keeps one stream within its byte limit under one mutex. Head retention appends only what still
 * fits. Tail retention keeps the newest bytes by moving start_ forward.
 */
#include "process/capped_data_buffer.h"

namespace mevaro {

CappedDataBuffer::CappedDataBuffer(std::int64_t limit, Retention retention)
    : limit_(limit > 0 ? static_cast<std::size_t>(limit) : 0), retention_(retention) {}

void CappedDataBuffer::append(std::string_view bytes) {
  if (bytes.empty()) return;
  std::lock_guard guard(lock_);
  const std::size_t held = storage_.size() - start_;
  if (retention_ == Retention::head) {
    if (held < limit_) storage_.append(bytes.substr(0, limit_ - held));
    return;
  }
  // Input at least as long as the limit replaces everything: limit 4 and "abcdef" leave "cdef",
  // and with limit 0 the buffer empties.
  if (bytes.size() >= limit_) {
    storage_.assign(bytes.substr(bytes.size() - limit_));
    start_ = 0;
    return;
  }
  storage_.append(bytes);
  const std::size_t excess =
      storage_.size() - start_ > limit_ ? storage_.size() - start_ - limit_ : 0;
  start_ += excess;
  if (start_ > limit_) {
    storage_.erase(0, start_);
    start_ = 0;
  }
}

std::string CappedDataBuffer::data() const {
  std::lock_guard guard(lock_);
  return storage_.substr(start_);
}

}  // namespace mevaro
