/*
 * Reports whether the build setting MEVARO_SELF_UPDATE_ENABLED is nonzero.
 */
#include "update/self_update.h"

namespace mevaro {

bool selfUpdateEnabled() { return MEVARO_SELF_UPDATE_ENABLED != 0; }

}  // namespace mevaro
