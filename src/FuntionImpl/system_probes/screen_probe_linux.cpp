// The screen probe asks the display through GDK. It lives apart from the
// other probes so that programs which never look at a screen (the download
// tool) do not load the GUI libraries for it.
#include <gdk/gdk.h>

#include "FuntionImpl/system_probes/machine_probes.h"

double GetScreenResolution(int& width, int& height) {
  width = 0;
  height = 0;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return 1.0;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return 1.0;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  width = area.width * scale;
  height = area.height * scale;
  return area.width > 0 ? static_cast<double>(width) / area.width : 1.0;
}
