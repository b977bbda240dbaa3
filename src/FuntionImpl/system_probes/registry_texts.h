// Text values of the registry, the way the program has always read and
// written them.
#pragma once

#include <string>
#include <string_view>

#include "platform/registry.h"

// A REG_SZ value; empty when the key or value is missing, or when the value
// is longer than 129 characters (UTF-16 units, as Windows counts them).
std::string ReadRegString(platform::RegistryHive root, std::string_view subkey,
                          std::string_view value_name);

// Creates or opens the key and sets the REG_SZ value. True when written.
bool WriteRegString(platform::RegistryHive root, std::string_view subkey,
                    std::string_view value_name, std::string_view text);
