#pragma once

// Closes descriptors on a thread of its own, off the path of whoever hands them over.
//
// Closing the last descriptor of a file or directory that has been removed is the moment the
// file system frees its storage, and that can wait on the disk: ext4 mounted with online
// discard issues the discard there and waits for it (a third of a millisecond per directory
// on a virtual disk). A run that removes its work directory while still holding a descriptor
// of it, and hands that descriptor over here, is done as soon as the name is gone; the
// storage follows a moment later.

#include "platform/unique_fd.h"

namespace mevaro {

// Closes `fd` soon, on the closing thread (started on first use, never ended); at once when
// that thread cannot be started. Any thread.
void closeLater(UniqueFd fd) noexcept;

}  // namespace mevaro
