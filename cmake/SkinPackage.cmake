# Packs skin/ into a ZIP (entries relative to skin/, with directory entries)
# and links it, with the window icon, into the program's read-only data.
set(SKIN_SOURCE_DIR ${CMAKE_SOURCE_DIR}/skin)
set(SKIN_ZIP ${CMAKE_BINARY_DIR}/skin.zip)
set(APP_ICON ${CMAKE_SOURCE_DIR}/res/downloader-icon.png)
file(GLOB_RECURSE SKIN_FILES CONFIGURE_DEPENDS ${SKIN_SOURCE_DIR}/*)
# Entries in name order, whatever order the file system lists them in: the
# same skin packs to the same bytes (the release build is reproducible).
file(GLOB_RECURSE SKIN_ENTRIES RELATIVE ${SKIN_SOURCE_DIR} LIST_DIRECTORIES true
     CONFIGURE_DEPENDS ${SKIN_SOURCE_DIR}/*)
list(SORT SKIN_ENTRIES)

find_program(ZIP_PROGRAM zip REQUIRED)
add_custom_command(
  OUTPUT ${SKIN_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${SKIN_ZIP}
  COMMAND ${ZIP_PROGRAM} -q -X ${SKIN_ZIP} ${SKIN_ENTRIES}
  WORKING_DIRECTORY ${SKIN_SOURCE_DIR}
  DEPENDS ${SKIN_FILES}
  COMMENT "Packing the skin package"
  VERBATIM)
add_custom_target(skin_package DEPENDS ${SKIN_ZIP})

configure_file(${CMAKE_SOURCE_DIR}/src/platform/resource_blobs.S.in
               ${CMAKE_BINARY_DIR}/resource_blobs.S @ONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/resource_blobs.S
  PROPERTIES OBJECT_DEPENDS "${SKIN_ZIP};${APP_ICON}")
add_library(resource_blobs OBJECT ${CMAKE_BINARY_DIR}/resource_blobs.S)
add_dependencies(resource_blobs skin_package)
