// Distribution channel detection: the traffic type and channel name that
// every analytics event carries, from the site id and the download address.
#pragma once

#include <cstdint>
#include <string>

// "PPC" for the paid sites 106, 116, 125 and 126, "SEO" for every other.
std::string GetTrafficType(int32_t site_id);

// The channel of a site; for sites 106, 123 and 126 the campaign tag in the
// download address (matched without regard to case) refines it. Unknown
// sites give the site id in decimal.
std::string GetChannelName(int32_t site_id, const std::string& download_url);
