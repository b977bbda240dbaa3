// The diagnostic log: INFO lines of the logger "default".
//
//   LOGI << " [Site Id]: " << site_id;
//
// streams text, integers and doubles (in the standard stream forms) and
// records the source file, line and function, which the line format leaves
// out.
#pragma once

#include <easylogging++.h>

#define LOGI CLOG(INFO, "default")
