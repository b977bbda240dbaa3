// The facts the analytics reporter carries, probed once at start-up.
#pragma once

#include "telemetry/UserLogReporter.h"

// The program's own version, the system's name with its bitness, and the
// interface language's locale name.
ReporterFacts GatherReporterFacts();
