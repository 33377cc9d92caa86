# Project-wide warning flags, applied to our own targets through mevaro_warnings.
add_library(mevaro_warnings INTERFACE)
target_compile_options(mevaro_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wold-style-cast -Wnon-virtual-dtor)
if(MEVARO_WERROR)
  target_compile_options(mevaro_warnings INTERFACE -Werror)
endif()
