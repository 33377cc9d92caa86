/*
 * Answers the update host, the build setting MEVARO_UPDATE_HOST, unchanged.
 */
#include "update/https/update_host.h"

namespace mevaro {

std::string_view updateHost() { return MEVARO_UPDATE_HOST; }

}  // namespace mevaro
