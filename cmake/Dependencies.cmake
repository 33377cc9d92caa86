# Every dependency is a Debian package installed by scripts/setup.sh.
find_package(Threads REQUIRED)
find_package(tl-expected REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(ICU 72 REQUIRED COMPONENTS uc i18n)
find_package(OpenSSL 3 REQUIRED)
# The UTF-8 check of request bodies.
find_package(simdjson 3 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
# sd-bus, for the session-bus notice of a changed interface language: its header only; the
# library is loaded at run time when a session bus exists.
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
if(NOT EXISTS /usr/include/asio.hpp)
  message(FATAL_ERROR "standalone Asio is missing: run scripts/setup.sh")
endif()
add_library(mevaro_asio INTERFACE)
target_compile_definitions(mevaro_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(mevaro_asio INTERFACE Threads::Threads)
# The self-update: HTTPS through libcurl, property lists through libplist.
find_package(CURL 7.88 REQUIRED)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
