// Which reports of the downloader are steps of the install funnel and which
// tell of a failure ending.
#pragma once

#include "event.h"

namespace services {

// Sets event.step and event.failure from its category, action and label.
void ClassifyReport(Event& event);

}  // namespace services
