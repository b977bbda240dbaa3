// The demo setup does for the desktop what PUBLISHING.md asks of a setup on
// Linux: a desktop entry and an icon under the XDG data home, and an
// uninstall command, named by the entry's "Uninstall" action, that removes
// them and what the setup installed. Run as a real child process in a
// private HOME and data home; the action's command is read from the entry
// the way a desktop reads it and run.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "install_fixture.h"
#include "test_support.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;

// A child process, waited for: its exit status and what it printed.
struct ChildRun {
  bool started = false;
  int status = -1;
  std::string output;
};

ChildRun RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  ChildRun run;
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint wait_status = 0;
  GError* error = nullptr;
  run.started = g_spawn_sync(nullptr, args.data(), envp.data(), G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                             &wait_status, &error) != FALSE;
  if (run.started) {
    run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    run.output = std::string(out ? out : "") + (err ? err : "");
  } else {
    run.output = error ? error->message : "spawn failed";
  }
  g_free(out);
  g_free(err);
  if (error) g_error_free(error);
  return run;
}

// A string value of the desktop entry, unescaped as the desktop reads it.
std::string EntryValue(const std::string& entry, const char* group, const char* key) {
  GKeyFile* file = g_key_file_new();
  std::string value;
  if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
    if (gchar* text = g_key_file_get_string(file, group, key, nullptr)) {
      value = text;
      g_free(text);
    }
  }
  g_key_file_free(file);
  return value;
}

// An Exec value split into its arguments by the quoting rules of desktop
// entries (a subset of the shell's).
std::vector<std::string> ExecArguments(const std::string& exec) {
  std::vector<std::string> arguments;
  gchar** argv = nullptr;
  if (g_shell_parse_argv(exec.c_str(), nullptr, &argv, nullptr)) {
    for (gchar** a = argv; *a != nullptr; ++a) arguments.emplace_back(*a);
    g_strfreev(argv);
  }
  return arguments;
}

TEST(DemoSetup, MakesADesktopEntryIconAndUninstallThatRemovesThem) {
  const struct {
    const char* name;
    bool data_home_set;   // XDG_DATA_HOME given, else ~/.local/share
    const char* folder;   // below the test's folder; blanks and "$" must survive the entry's quoting
    bool foreign_file;    // the user put a file of their own in the folder
  } cases[] = {
      {"data home given", true, "opt/Veltra/MorvenneClipforge", false},
      {"data home from HOME", false, "opt/Veltra 2/$HOME dollar/MorvenneClipforge", false},
      {"a file of the user's stays, and its folder", true, "opt/Veltra/MorvenneClipforge", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string home = dir.File("home");
    const std::string data = c.data_home_set ? dir.File("data") : home + "/.local/share";
    const std::string folder = dir.File(c.folder);
    install_test::MakeFolder(home);
    std::vector<std::string> env = {"HOME=" + home, "PATH=/usr/bin:/bin", "LANG=C"};
    if (c.data_home_set) env.push_back("XDG_DATA_HOME=" + data);

    const ChildRun setup = RunChild({DEMO_PACKAGE_EXE, "/VERYSILENT", "/SP-", "/NORESTART", "/DIR=" + folder}, env);
    ASSERT_TRUE(setup.started) << setup.output;
    ASSERT_EQ(setup.status, 0) << setup.output;

    const std::string product = folder + "/VeltraVideoConverter.exe";
    const std::string entry = data + "/applications/MorvenneClipforge.desktop";
    const std::string icon = data + "/icons/hicolor/scalable/apps/MorvenneClipforge.svg";
    const std::string uninstall = folder + "/uninstall.sh";
    EXPECT_TRUE(install_test::IsExecutable(product));
    ASSERT_TRUE(install_test::IsFile(entry));
    EXPECT_NE(ReadFile(icon).find("<svg"), std::string::npos) << icon;
    EXPECT_TRUE(install_test::IsExecutable(uninstall));

    EXPECT_EQ(EntryValue(entry, "Desktop Entry", "Type"), "Application");
    EXPECT_EQ(EntryValue(entry, "Desktop Entry", "Name"), "MorvenneClipforge");
    EXPECT_EQ(EntryValue(entry, "Desktop Entry", "Icon"), "MorvenneClipforge") << "named by the icon theme";
    EXPECT_EQ(ExecArguments(EntryValue(entry, "Desktop Entry", "Exec")), std::vector<std::string>{product});
    EXPECT_EQ(EntryValue(entry, "Desktop Entry", "Actions"), "uninstall;");
    const std::vector<std::string> uninstall_command =
        ExecArguments(EntryValue(entry, "Desktop Action uninstall", "Exec"));
    EXPECT_EQ(uninstall_command, (std::vector<std::string>{"/bin/sh", uninstall}));
    ASSERT_FALSE(uninstall_command.empty());
    // The entry's product starts from it.
    const ChildRun started = RunChild(ExecArguments(EntryValue(entry, "Desktop Entry", "Exec")), env);
    EXPECT_EQ(started.status, 0) << started.output;
    EXPECT_NE(started.output.find("(demo product) is running."), std::string::npos) << started.output;

    const std::string own = folder + "/notes.txt";
    if (c.foreign_file) testing_support::WriteFile(own, "mine");
    const ChildRun removed = RunChild(uninstall_command, env);
    EXPECT_EQ(removed.status, 0) << removed.output;
    for (const std::string& gone : {entry, icon, product, uninstall, folder + "/launched.log"}) {
      EXPECT_FALSE(install_test::IsFile(gone)) << gone;
    }
    EXPECT_EQ(install_test::IsFolder(folder), c.foreign_file) << folder;
    if (c.foreign_file) {
      EXPECT_EQ(ReadFile(own), "mine");
    }
  }
}

}  // namespace
