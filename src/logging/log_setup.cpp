#include "logging/log_setup.h"

#include "logging/log.h"

INITIALIZE_EASYLOGGINGPP

namespace logging {

void ConfigureLogging(const std::string& file_path, bool to_standard_output) {
  el::Configurations conf;
  conf.setToDefault();
  conf.set(el::Level::Info, el::ConfigurationType::Format, "%datetime--[Thread](%thread) %msg");
  conf.set(el::Level::Info, el::ConfigurationType::Enabled, "true");
  conf.set(el::Level::Info, el::ConfigurationType::ToStandardOutput, to_standard_output ? "true" : "false");
  conf.set(el::Level::Info, el::ConfigurationType::ToFile, "true");
  conf.set(el::Level::Info, el::ConfigurationType::Filename, file_path);
  el::Loggers::reconfigureLogger("default", conf);
}

void ResetLogging() {
  el::Configurations conf;
  conf.setToDefault();
  el::Loggers::reconfigureLogger("default", conf);
}

}  // namespace logging
