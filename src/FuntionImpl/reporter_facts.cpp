/*
 * Collects the start-up facts for analytics: version, system text and locale name are computed
 * here, once.
 */
#include "FuntionImpl/reporter_facts.h"

#include "FuntionImpl/channel.h"
#include "FuntionImpl/interface_language.h"
#include "FuntionImpl/machine_probes.h"
#include "FuntionImpl/os_name.h"
#include "platform/folders.h"

ReporterFacts GatherReporterFacts() {
  ReporterFacts facts;
  facts.application_version = GetFileVersionText(platform::ExecutablePath());
  facts.system_text = GetOsName() + (IsWow64() ? " 64bit" : " 32bit");
  facts.locale_name = GetLocaleName();
  // The function itself is stored, not a result, since the site id is an argument supplied later.
  facts.traffic_type = GetTrafficType;
  facts.channel_name = GetChannelName;
  return facts;
}
