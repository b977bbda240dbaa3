// Start-up and drawing figures of the main window of the shipped skin on a
// real display (run it under xvfb-run): time from process start to the first
// frame, the cost of a full repaint, CPU used while idle, and peak memory of
// the window with bitmaps of the sizes the skin's images have; then the
// install page: the time to draw one step of a carousel slide, the process's
// memory there, and how often the UI thread wakes up with the carousel
// stopped.
//
// Process start is taken just before exec: the program re-executes itself
// with the time in the environment, so loading and initialisation count.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cairo.h>
#include <glib.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "toolkit/gtk_host.h"
#include "toolkit/layout_parser.h"
#include "toolkit/skin_package.h"
#include "toolkit/ui_loop.h"
#include "ui/ImageCarousel.h"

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

// The resident memory now (VmRSS), in MiB.
double CurrentMiB() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  double kib = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (std::sscanf(line, "VmRSS: %lf kB", &kib) == 1) break;
  }
  std::fclose(f);
  return kib / 1024.0;
}

double PeakMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

// Bitmaps of the sizes of the main window's skin images (the images
// themselves arrive with the skin; the memory is the same once decoded). The
// carousel's images and strip are made by the carousel itself further on.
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
      {"progress", 590, 6},    {"warning", 24, 24},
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

  const double window_peak_mib = PeakMiB();
  const double before_carousel_mib = CurrentMiB();
  // The install page with the carousel: the strip rendered with texts, then
  // every step of slides 1 -> 2 -> 3 -> 1 drawn and put on the display.
  host.Resize(650, 360);
  host.FindControl("main_tablayout")->SelectItem(1);
  host.EnsureLayout();
  std::vector<toolkit::Control*> dots;
  for (const char* name : {"image_play_option1", "image_play_option2", "image_play_option3"}) {
    dots.push_back(host.FindControl(name));
  }
  ImageCarousel carousel(*host.FindControl("image_play"), host, 3, dots);
  const int64_t render_start = NowNs();
  carousel.Render({"Convert videos to more than 500 formats{n}MP4, MKV, MOV, AVI, WebM and many more",
                   "Lightning-fast conversion{n}with hardware acceleration", "Trim, crop and merge your clips"},
                  {}, {"Microsoft YaHei", false});
  const double strip_ms = (NowNs() - render_start) / 1e6;
  const double after_strip_mib = CurrentMiB();
  host.Invalidate();
  toolkit::RunUntil([] { return false; }, 100);
  std::vector<double> step_ms;
  std::vector<double> draw_ms;
  for (int round = 0; round < 4; ++round) {
    for (const auto& [from, to] : {std::pair{1, 2}, std::pair{2, 3}, std::pair{3, 1}}) {
      const auto offsets = ImageCarousel::SlideOffsets(from, to, 3);
      for (int step = 1; step <= ImageCarousel::kSlideSteps; ++step) {
        const int offset = ImageCarousel::StepOffset(offsets->first * 650, offsets->second * 650, step);
        const int before = frames;
        const int64_t t = NowNs();
        carousel.DrawAt(offset);
        draw_ms.push_back((NowNs() - t) / 1e6);
        // Until the display's frame with the step has been drawn.
        toolkit::RunUntil([&] { return frames > before; }, 1000);
        step_ms.push_back((NowNs() - t) / 1e6);
      }
    }
  }
  // A real slide driven by its timer, so the loop runs as in the program.
  carousel.Slide(1, 2);
  toolkit::RunUntil([&] { return !carousel.sliding(); }, 3000);
  const double install_page_mib = PeakMiB();
  const double install_page_now_mib = CurrentMiB();

  // The carousel stopped: count how often the UI thread wakes up in 2 s.
  host.KillTimer(2000);
  toolkit::RunUntil([] { return false; }, 200);  // the last frame reaches the display
  int wakeups = 0;
  const int64_t idle_end = NowNs() + 2'000'000'000;
  bool deadline = false;
  GSource* end_timer = g_timeout_source_new(2000);
  g_source_set_callback(end_timer, [](gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &deadline, nullptr);
  g_source_attach(end_timer, toolkit::UiContext());
  while (!deadline && NowNs() < idle_end + 500'000'000) {
    g_main_context_iteration(toolkit::UiContext(), TRUE);
    if (!deadline) ++wakeups;
  }
  g_source_destroy(end_timer);
  g_source_unref(end_timer);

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
  std::printf("peak memory with the window's images: %.1f MiB (target 60)\n", window_peak_mib);
  std::printf("carousel strip rendered with texts: %.1f ms\n", strip_ms);
  std::printf("carousel slide step drawn and on the display (frame clock included): median %.2f ms, worst %.2f ms\n",
              median(step_ms), worst(step_ms));
  std::printf("carousel slide step drawn into the window: median %.2f ms, worst %.2f ms (target 4)\n",
              median(draw_ms), worst(draw_ms));
  std::printf("memory before the carousel %.1f MiB, after its strip %.1f MiB, after the slides %.1f MiB\n",
              before_carousel_mib, after_strip_mib, install_page_now_mib);
  std::printf("peak memory on the install page after slides: %.1f MiB (target 60)\n", install_page_mib);
  std::printf("UI thread wake-ups in 2 s with the carousel stopped: %d (target 0)\n", wakeups);
  return 0;
}
