// The name of the operating system the analytics and the checks report.
#pragma once

#include <string>

// The running system's name: PRETTY_NAME of /etc/os-release here; empty
// when it cannot be told.
std::string GetOsName();
