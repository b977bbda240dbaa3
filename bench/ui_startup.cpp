// Start-up and drawing figures of the main window of the shipped skin on a
// real display (run it under xvfb-run): time from process start to the first
// frame, the cost of a full repaint, CPU used while idle, and peak memory of
// the window with bitmaps of the sizes the skin's images have.
//
// Process start is taken just before exec: the program re-executes itself
// with the time in the environment, so loading and initialisation count.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cairo.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "toolkit/gtk_host.h"
#include "toolkit/layout_parser.h"
#include "toolkit/skin_package.h"
#include "toolkit/ui_loop.h"

namespace {

constexpr const char* kStartVariable = "UI_BENCH_START_NS";

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double CpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double PeakMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

// Bitmaps of the sizes of the main window's skin images (the images
// themselves arrive with the skin; the memory is the same once decoded).
void AddSkinSizedBitmaps(toolkit::WindowHost& host) {
  struct Item {
    const char* name;
    int w, h;
  };
  const Item items[] = {
      {"backgroud", 650, 360}, {"backgroud_complete", 650, 360}, {"bg_setting", 650, 200},
      {"logo", 72, 72},        {"button_min", 80, 20},           {"button_close", 80, 20},
      {"btn_browse", 440, 28}, {"btn_min", 440, 28},             {"btn_install", 800, 40},
      {"btn_start_now", 800, 40}, {"checkbox_p", 20, 20},        {"checkbox_h", 20, 20},
      {"combo_nor", 300, 28},  {"combo_over", 300, 28},          {"bkprogress", 590, 6},
      {"progress", 590, 6},    {"warning", 24, 24},              {"anima1", 650, 300},
      {"anima2", 650, 300},    {"anima3", 650, 300},             {"FirstFrame", 650, 300},
      {"Merge", 4 * 650, 300},
  };
  for (const Item& i : items) {
    toolkit::Image image = toolkit::Image::Create(i.w, i.h);
    cairo_t* cr = cairo_create(image.surface());
    cairo_set_source_rgb(cr, 0.5, 0.6, 0.7);
    cairo_paint(cr);  // touch every page
    cairo_destroy(cr);
    host.window().images().Add(i.name, std::move(image));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv(kStartVariable)) {
    const std::string start = std::to_string(NowNs());
    setenv(kStartVariable, start.c_str(), 1);
    execv("/proc/self/exe", argv);
    std::perror("exec");
    return 1;
  }
  (void)argc;
  const int64_t start_ns = std::strtoll(std::getenv(kStartVariable), nullptr, 10);
  // Milestones after process start, printed at the end.
  std::vector<std::pair<const char*, double>> milestones;
  auto mark = [&](const char* what) { milestones.emplace_back(what, (NowNs() - start_ns) / 1e6); };
  mark("main() entered");
  if (!toolkit::GtkHost::Available()) {
    std::fprintf(stderr, "ui_startup: no display; run it under xvfb-run\n");
    return 1;
  }
  const toolkit::Archive* skin = toolkit::SkinPackage();
  auto window = skin ? toolkit::LoadWindow(*skin, "InstallMainWnd.xml") : nullptr;
  if (!window) {
    std::fprintf(stderr, "ui_startup: the main layout cannot be built\n");
    return 1;
  }
  mark("GTK initialised, layout built");
  toolkit::GtkHost host(std::move(window));
  mark("window created");
  int64_t first_frame_ns = 0;
  int frames = 0;
  host.SetFrameHandler([&] {
    if (!first_frame_ns) first_frame_ns = NowNs();
    ++frames;
  });
  host.FindControl("license_link")->SetText("{f 3}I have read and accept the {a}Licence Agreement{/a}{/f}");
  host.FindControl("install_file_path_edit")->SetText("/opt/Veltra");
  host.CentreOn(nullptr);
  host.Show();
  mark("window shown");
  if (!toolkit::RunUntil([&] { return first_frame_ns != 0; }, 10000)) {
    std::fprintf(stderr, "ui_startup: no frame within 10 s\n");
    return 1;
  }
  const double first_frame_ms = (first_frame_ns - start_ns) / 1e6;

  // Full repaints of the window into its back buffer, each timed.
  auto time_repaints = [&](int count) {
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
      host.Invalidate();
      const int64_t t = NowNs();
      host.Render();
      ms.push_back((NowNs() - t) / 1e6);
    }
    return ms;
  };
  const std::vector<double> paint_ms = time_repaints(200);
  // Full repaint all the way to the display (X round trip included).
  std::vector<double> frame_ms;
  for (int i = 0; i < 50; ++i) {
    const int before = frames;
    const int64_t t = NowNs();
    host.Invalidate();
    toolkit::RunUntil([&] { return frames > before; }, 2000);
    frame_ms.push_back((NowNs() - t) / 1e6);
  }
  // The licence panel with a long licence text (about 20 KB of markup).
  std::string licence = "{f 2}Licence Agreement{/f}{n}";
  for (int i = 1; i <= 60; ++i) {
    licence += "{p}" + std::to_string(i) +
               ". The licensor grants you a personal, non-exclusive licence to install and use the "
               "software on devices you own or control, subject to the terms below.{/p}";
  }
  host.FindControl("license_text")->SetText(licence);
  host.FindControl("set_layout")->SelectItem(0);
  const std::vector<double> licence_ms = time_repaints(100);
  host.FindControl("set_layout")->SelectItem(1);

  // Idle: nothing animates, so nothing should run.
  const double cpu_before = CpuMs();
  toolkit::RunUntil([] { return false; }, 2000);
  const double idle_cpu_ms = CpuMs() - cpu_before;

  AddSkinSizedBitmaps(host);
  host.Invalidate();
  host.Render();

  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  auto worst = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
  for (const auto& [what, ms] : milestones) std::printf("  %-32s %7.1f ms\n", what, ms);
  std::printf("first frame after process start: %.1f ms (target 200)\n", first_frame_ms);
  std::printf("full repaint into the back buffer: median %.2f ms, worst %.2f ms (target 8)\n",
              median(paint_ms), worst(paint_ms));
  std::printf("full repaint with the licence panel shown: median %.2f ms, worst %.2f ms\n",
              median(licence_ms), worst(licence_ms));
  std::printf("full repaint to the display: median %.2f ms, worst %.2f ms\n", median(frame_ms),
              worst(frame_ms));
  std::printf("CPU while idle for 2 s: %.1f ms (target 0)\n", idle_cpu_ms);
  std::printf("peak memory with the window's images: %.1f MiB (target 60)\n", PeakMiB());
  return 0;
}
