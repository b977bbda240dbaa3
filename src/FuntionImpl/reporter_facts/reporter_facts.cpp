/*
 * Fills the analytics record from the system probes and the channel rules, probing version, system
 * and locale once per call.
 */
#include "FuntionImpl/reporter_facts/reporter_facts.h"

#include "FuntionImpl/reporter_facts/channel.h"
#include "FuntionImpl/language/interface_language.h"
#include "FuntionImpl/system_probes/machine_probes.h"
#include "FuntionImpl/system_probes/os_name.h"
#include "platform/folders.h"

ReporterFacts GatherReporterFacts() {
  ReporterFacts facts;
  facts.application_version = GetFileVersionText(platform::ExecutablePath());
  facts.system_text = GetOsName() + (IsWow64() ? " 64bit" : " 32bit");
  facts.locale_name = GetLocaleName();
  // These two fields receive functions rather than values, because their results depend on a site
  // id not known here.
  facts.traffic_type = GetTrafficType;
  facts.channel_name = GetChannelName;
  return facts;
}
