// The downloader's entry: debug switch, hand-over to a running copy of the
// same product, the start-up session, the single-instance guard, the main
// window shown at once while the configuration settles, and the message
// loop; or, with --unattended, the installation without a window.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string_view>

#include "Common/install_flow/console_observer.h"
#include "Common/install_ui_mainwnd/InstallUIMainWnd.h"
#include "Common/startup_session/configuration_labels.h"
#include "Common/startup_session/startup_session.h"
#include "Common/wWndMain/downloader_id.h"
#include "Common/wWndMain/program.h"
#include "Common/wWndMain/unattended.h"
#include "FuntionImpl/installed_product/firewall.h"
#include "FuntionImpl/reporter_facts/reporter_facts.h"
#include "logging/log.h"
#include "platform/folders.h"
#include "platform/settings.h"
#include "platform/window_class_lookup.h"
#include "toolkit/gtk_host.h"
#include "toolkit/process_end.h"
#include "toolkit/skin_package.h"
#include "toolkit/ui_loop.h"

namespace {

// A desktop program has no console: what it prints goes nowhere unless the
// user asked for the debug switch.
void SilenceStandardOutput() {
  std::fflush(stdout);
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd < 0) return;
  dup2(null_fd, STDOUT_FILENO);
  close(null_fd);
}

}  // namespace

int RunDownloader(int argc, char** argv) {
  // Before any thread and any library looks at them: root keeps out of the
  // folders of a user whose environment it was started with.
  const std::string untrusted_folders = platform::KeepRootInItsOwnFolders();
  if (!untrusted_folders.empty()) {
    std::cerr << "downloader: running as root, these folders of the environment are not root's own and are not used: "
              << untrusted_folders << "\n";
  }
  const bool debug = argc == 2 && std::string_view(argv[1]) == "debug";
  const bool unattended = IsUnattendedCommandLine(argc, argv);
  std::optional<UnattendedOptions> unattended_options;
  if (unattended) {
    std::string error;
    unattended_options = ParseUnattendedCommandLine(argc, argv, &error);
    if (!unattended_options) {
      std::cerr << "downloader: " << error << "\nusage: downloader --unattended [--dir=PATH] [--lang=INDEX]\n";
      return kExitUsage;
    }
  }
  if (!debug) SilenceStandardOutput();

  const toolkit::Archive* skin = toolkit::SkinPackage();
  // The settings a branded program carries come first, before anything asks
  // for the settings.
  if (skin) platform::SetCarriedSettings(toolkit::CarriedSettings(*skin));
  const std::optional<std::string> id_text = skin ? ReadDownloaderIdText(*skin) : std::nullopt;
  const std::string class_name = MainWindowClassName(id_text);
  if (id_text && !unattended && platform::ActivateWindowOfClass(class_name)) return 0;

  // What every report carries, probed once the program knows it goes on.
  SetReporterFacts(GatherReporterFacts());

  if (!unattended && !toolkit::GtkHost::Available()) {
    std::cerr << "downloader: cannot open the display \"" << (getenv("DISPLAY") ? getenv("DISPLAY") : "")
              << "\"; the installer needs a desktop session\n";
    return 1;
  }
  // The start-up session reads the skin's configuration labels; a skin
  // without them is read as one without any (the window's own build then
  // says what is wrong with it).
  std::string labels_error;
  std::optional<LayoutLabels> labels = skin ? ReadConfigurationLabels(*skin, &labels_error) : std::nullopt;
  StartupSession session(labels ? std::move(*labels) : LayoutLabels{});

  // The program opens many connections at once: it registers itself as an
  // authorised application first, under the maker's entry name of the skin's
  // configuration. Nothing depends on the outcome.
  AuthorizeInFirewall(platform::ExecutablePath(), session.maker().firewall_entry_name);

  if (!skin) {
    std::cerr << "downloader: the program carries no readable skin package\n";
    return unattended ? kExitCannotStart : 0;
  }
  if (unattended) {
    // Without static destructors, as the window's end below.
    toolkit::EndProcessNow(RunUnattended(session, *skin, *unattended_options));
  }

  // One copy per product: a refused copy shows no window; its refusal is
  // logged after the start's own lines, in the package's log.
  if (!session.ClaimInstance()) toolkit::EndProcessNow(0);

  // The configuration settles while the window is built and shown; the
  // window takes it on its UI thread once it is ready.
  InstallUIMainWnd main_window;
  session.BeginSettling([&main_window] { main_window.PostWindowChange([&main_window] { main_window.SettleNow(); }); });
  std::string error;
  if (!main_window.Create(*skin, session, &error, [](std::unique_ptr<toolkit::Window> window) {
        return std::make_unique<toolkit::GtkHost>(std::move(window));
      })) {
    std::cerr << "downloader: cannot build the main window: " << error << "\n";
    toolkit::EndProcessNow(0);
  }
  toolkit::WindowHost* host = main_window.host();
  host->SetTitle(session.maker().window_title);

  // From here on a later copy of the same product finds this window and
  // hands over to it.
  auto announcement = platform::WindowClassAnnouncement::Announce(
      class_name, [host] {
        toolkit::PostToUiThread([host] {
          if (host->visible() || host->minimised()) {
            host->Restore();
            host->Show(true);
          }
        });
      });

  host->CentreOn(nullptr);
  host->Show(true);
  toolkit::RunMessageLoop();
  // Without static destructors: the install worker, an abandoned
  // configuration query or the telemetry sender may still be running, and
  // the process ends without waiting for them.
  toolkit::EndProcessNow(0);
}
