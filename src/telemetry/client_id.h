// The analytics client id: processor signature, system volume serial number
// and the hardware address of the first qualifying network adapter.
#pragma once

#include <string>

namespace telemetry {

// CPUID leaf 1 EDX and EAX as "%08X%08X" (zeros on processors without CPUID).
std::string ProcessorSignatureText();

// The root file system's id as "%X"; empty when it cannot be queried.
std::string VolumeSerialText();

// The hardware address of the first adapter, in interface-index order, under
// `sys_class_net` (a folder laid out like /sys/class/net) that is on the PCI
// bus or wireless and has a 6-byte address, as "%02X" six times; empty when
// none qualifies. Prints the enumeration's traces to standard output.
std::string AdapterAddressText(const std::string& sys_class_net = "/sys/class/net");

// The three pieces joined; computed anew for every call.
std::string AnalyticsClientId();

}  // namespace telemetry
