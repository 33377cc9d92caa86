# Compiles po/<lang>.po into gettext catalogs and embeds them into the binary, so the
# bridge finds its translations wherever it is installed.
find_program(MSGFMT_EXECUTABLE msgfmt REQUIRED)
file(GLOB MEVARO_PO_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/po/*.po)
set(MEVARO_MO_FILES)
foreach(po ${MEVARO_PO_FILES})
  get_filename_component(lang ${po} NAME_WE)
  set(mo ${CMAKE_BINARY_DIR}/locale/${lang}/LC_MESSAGES/mevaro-bridge.mo)
  add_custom_command(OUTPUT ${mo}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/locale/${lang}/LC_MESSAGES
    COMMAND ${MSGFMT_EXECUTABLE} --check -o ${mo} ${po}
    DEPENDS ${po} VERBATIM)
  list(APPEND MEVARO_MO_FILES ${mo})
endforeach()
set(MEVARO_CATALOGS_CC ${CMAKE_BINARY_DIR}/generated/embedded_catalogs.cc)
add_custom_command(OUTPUT ${MEVARO_CATALOGS_CC}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${MEVARO_CATALOGS_CC} -DLOCALE_DIR=${CMAKE_BINARY_DIR}/locale
          -P ${CMAKE_SOURCE_DIR}/cmake/EmbedCatalogs.cmake
  DEPENDS ${MEVARO_MO_FILES} ${CMAKE_SOURCE_DIR}/cmake/EmbedCatalogs.cmake VERBATIM)
# The rule lives in this directory; targets elsewhere depend on it through this target.
add_custom_target(mevaro_catalogs DEPENDS ${MEVARO_CATALOGS_CC})
