// The .NET Framework a product needs against the one installed.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// The installed .NET Framework 4 Client version; empty when absent.
std::string GetNetFramework4ClientVersion();

// The "NetFrameworkVersion" of the "[Settings]" section of
// "<folder>/NetFrameCheck.db", line end included; empty when absent.
std::string ReadNetFrameCheckFile(const std::string& folder);

// The first four dot-separated parts, each read like atoi; missing parts 0.
std::array<int32_t, 4> ParseVersion(std::string_view version);

// True when the installed .NET Framework 4 is older than the product in
// `folder` requires; false when it states no requirement.
bool WillShowNetFrameCheck(const std::string& folder);
