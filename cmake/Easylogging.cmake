# Debian ships easylogging++ as a header and its .cc: compile the .cc once,
# thread-safe, with the crash handler and no default log file.
find_file(EASYLOGGING_CC easylogging++.cc PATHS /usr/include REQUIRED NO_DEFAULT_PATH)
add_library(easylogging STATIC ${EASYLOGGING_CC})
set_source_files_properties(${EASYLOGGING_CC} PROPERTIES LANGUAGE CXX COMPILE_OPTIONS "-w")
target_compile_definitions(easylogging PUBLIC
  ELPP_THREAD_SAFE
  ELPP_FORCE_USE_STD_THREAD
  ELPP_FEATURE_CRASH_LOG
  ELPP_NO_DEFAULT_LOG_FILE)
target_link_libraries(easylogging PUBLIC Threads::Threads)
