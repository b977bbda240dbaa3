# The program's layers. Each folder of src/ is one target, and a target sees
# the headers of its own folder and of the targets it links, nothing else:
# every folder has an include root of its own in the build tree that holds
# just a link to the folder, and a target's include path is its own root
# plus those of its dependencies. An include that runs against the layer
# order names a header that no root on the path holds, and the build stops
# there. (Headers are always included by their path from src/, so a file's
# own folder is no way round it.)
#
# downloader_layer(<target> <folder under src/>
#                  SOURCES <files> [LAYERS <layer targets below>]
#                  [LIBRARIES <outside libraries>])
set(DOWNLOADER_LAYER_ROOTS ${CMAKE_BINARY_DIR}/layers)
set_property(GLOBAL PROPERTY DOWNLOADER_LAYERS "")

function(downloader_layer target folder)
  cmake_parse_arguments(L "" "" "SOURCES;LAYERS;LIBRARIES" ${ARGN})
  add_library(${target} OBJECT ${L_SOURCES})
  set(root ${DOWNLOADER_LAYER_ROOTS}/${target})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
  target_link_libraries(${target} PUBLIC ${L_LAYERS} ${L_LIBRARIES})
  set_property(GLOBAL APPEND PROPERTY DOWNLOADER_LAYERS ${target})
  set_property(TARGET ${target} PROPERTY DOWNLOADER_FOLDER ${folder})
endfunction()

# An include that still runs up the layers: <target> may include the headers
# of <upper>'s own folder (not of what <upper> builds on). Every use names
# what is to be mended.
function(downloader_layer_exception target upper)
  target_include_directories(${target} PUBLIC ${DOWNLOADER_LAYER_ROOTS}/${upper})
endfunction()
