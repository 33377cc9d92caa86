#pragma once

// The update host: the one host name the self-update talks to. The feed lives there, every
// download and redirect must stay there, and the texts that tell the user where updates come
// from name it. It is a build setting (MEVARO_UPDATE_HOST), always lower case.

#include <string_view>

namespace mevaro {

std::string_view updateHost();

}  // namespace mevaro
