// Shows one of the program's own windows on the display, filled as the
// program fills it, until it is killed: the accessibility tests read it
// from outside over AT-SPI.
//
//   a11y_window box KIND LANGUAGE_INDEX
//   a11y_window waiting LANGUAGE_INDEX
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "toolkit/gtk_host.h"
#include "toolkit/skin_package.h"
#include "toolkit/ui_loop.h"
#include "ui/CAlientWnd.h"
#include "ui/MessageBoxWnd.h"

namespace {

std::unique_ptr<toolkit::WindowHost> OnDisplay(std::unique_ptr<toolkit::Window> window) {
  return std::make_unique<toolkit::GtkHost>(std::move(window));
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "a11y_window: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Fail("usage: a11y_window box KIND LANGUAGE [TITLE] | waiting LANGUAGE");
  if (!toolkit::GtkHost::Available()) return Fail("no display");
  const toolkit::Archive* skin = toolkit::SkinPackage();
  if (!skin) return Fail("no skin package");
  std::string error;
  if (std::strcmp(argv[1], "box") == 0 && (argc == 4 || argc == 5)) {
    // The shipped product's window title unless another is given.
    MessageBoxWnd box(std::atoi(argv[2]), std::atoi(argv[3]), argc == 5 ? argv[4] : "MorvenneClipforge");
    if (!box.Create(*skin, &error, OnDisplay)) return Fail(error);
    box.ShowModal(nullptr);
    return 0;
  }
  if (std::strcmp(argv[1], "waiting") == 0) {
    CAlientWnd waiting(0, "", "MorvenneClipforge", 3600, std::atoi(argv[2]), [](const std::string&, int) { return 0; });
    if (!waiting.Create(*skin, &error, OnDisplay)) return Fail(error);
    waiting.host()->CentreOn(nullptr);
    waiting.host()->Show(true);
    toolkit::RunMessageLoop();
    return 0;
  }
  return Fail("unknown window");
}
