// The screen probe on a real X display (run under xvfb-run with a
// 1366x768 screen, with and without GDK_SCALE).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>

#include "FuntionImpl/system_probes/machine_probes.h"

namespace {

TEST(ScreenProbe, PhysicalResolutionAndScaleOfThePrimaryMonitor) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  const char* expected = std::getenv("GDK_SCALE");
  const int scale = expected ? std::atoi(expected) : 1;
  int width = 0, height = 0;
  EXPECT_DOUBLE_EQ(GetScreenResolution(width, height), static_cast<double>(scale));
  EXPECT_EQ(width, 1366) << "physical pixels, whatever the scaling";
  EXPECT_EQ(height, 768);
}

}  // namespace
