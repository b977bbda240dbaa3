// The funnel dashboard: one server-rendered HTML page with inline SVG
// charts, readable without scripts; and the login page that asks for the
// token.
#pragma once

#include <string>

#include "funnel.h"

namespace services {

std::string DashboardPage(const FunnelFilter& filter, const Funnel& funnel, const Breakdowns& breakdowns);
std::string LoginPage(bool failed);

}  // namespace services
