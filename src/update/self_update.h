#pragma once

// Whether this build updates itself: the build setting MEVARO_SELF_UPDATE. The per-user
// install replaces its own bundle; a build for the system's package manager (the .deb) turns
// it off, never downloads anything, and leaves updates to the system's packages.

namespace mevaro {

bool selfUpdateEnabled();

}  // namespace mevaro
