#include "logging/log_setup.h"

#include "logging/log.h"
#include "platform/private_file.h"

INITIALIZE_EASYLOGGINGPP

namespace logging {

bool ConfigureLogging(const std::string& file_path, bool to_standard_output) {
  // easylogging++ opens the file by name and would follow a link: the file
  // is made (or checked) the safe way first, and only then handed over.
  std::string why;
  const bool to_file = platform::EnsurePrivateFile(file_path, &why);
  el::Configurations conf;
  conf.setToDefault();
  conf.set(el::Level::Info, el::ConfigurationType::Format, "%datetime--[Thread](%thread) %msg");
  conf.set(el::Level::Info, el::ConfigurationType::Enabled, "true");
  conf.set(el::Level::Info, el::ConfigurationType::ToStandardOutput, to_standard_output ? "true" : "false");
  conf.set(el::Level::Info, el::ConfigurationType::ToFile, to_file ? "true" : "false");
  if (to_file) conf.set(el::Level::Info, el::ConfigurationType::Filename, file_path);
  el::Loggers::reconfigureLogger("default", conf);
  if (!to_file) LOGI << " [Error]: the log file is refused: " << why;
  return to_file;
}

void ResetLogging() {
  el::Configurations conf;
  conf.setToDefault();
  el::Loggers::reconfigureLogger("default", conf);
}

void FlushLog() { el::Loggers::flushAll(); }

}  // namespace logging
