// The checks made when Install is pressed, against real folders, the real
// process list, a real registry store and the system bus (or its absence).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "Common/install_ui_mainwnd/InstallUIMainWnd.h"
#include "install_fixture.h"
#include "platform/disk_space.h"
#include "platform/process_list.h"
#include "platform/registry.h"
#include "toolkit/control.h"
#include "toolkit/folder_dialog.h"

// POSIX leaves this declaration to the program; the spawned process gets the test's own
// environment through it.
extern char** environ;

namespace {

using install_test::InstallWindowTest;

// Windows keeps the list of file renames to be done at the next restart under this key.
constexpr const char* kPendingKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";

// A copy of `sleep` running under another file name, ended with the object.
class NamedProcess {
 public:
  NamedProcess(const std::string& folder, const std::string& name) {
    path_ = folder + "/" + name;
    // A real copy is needed because the process list reports the name of the executable file.
    testing_support::WriteFile(path_, testing_support::ReadFile("/bin/sleep"));
    ::chmod(path_.c_str(), 0755);
    // The 30 seconds limit how long the process can outlive a test program that dies before the
    // destructor runs.
    char* argv[] = {path_.data(), const_cast<char*>("30"), nullptr};
    if (posix_spawn(&pid_, path_.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    // Wait until /proc shows the new program rather than the forking parent.
    for (int i = 0; i < 200 && pid_ > 0; ++i) {
      if (Listed()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~NamedProcess() {
    // The check matters: kill with -1, the value left by a failed spawn, would signal every
    // process the user may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool Listed() const {
    const auto list = platform::ListProcesses();
    if (!list) return false;
    for (const auto& p : *list) {
      // Both must match, since just after the spawn the id can still show the parent's executable
      // name.
      if (p.pid == pid_ && p.exe_name == path_.substr(path_.rfind('/') + 1)) return true;
    }
    return false;
  }
  int pid() const { return pid_; }

 private:
  std::string path_;
  pid_t pid_ = -1;
};

TEST(InstallDirFromText, FolderFromTheEditBox) {
  // Backslashes become slashes and a trailing slash is not doubled. The product name is appended
  // unless the path already contains it, even as part of a longer name as in MorvenneClipforgeOld;
  // the comparison is case-sensitive.
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"/opt/Veltra", "/opt/Veltra/MorvenneClipforge"},
      {"\\opt\\Veltra", "/opt/Veltra/MorvenneClipforge"},
      {"/opt\\Veltra/", "/opt/Veltra/MorvenneClipforge"},
      {"/opt/MorvenneClipforge", "/opt/MorvenneClipforge"},
      {"/opt/MorvenneClipforgeOld/x", "/opt/MorvenneClipforgeOld/x"},
      {"/opt/morvenneclipforge", "/opt/morvenneclipforge/MorvenneClipforge"},
      {"relative/dir", "relative/dir/MorvenneClipforge"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InstallFlow::InstallDirFromText(c.text, "MorvenneClipforge"), c.expected) << c.text;
  }
}

TEST(EnoughFreeSpace, StrictlyMoreThan300MiB) {
  // A size that could not be measured counts as too little.
  EXPECT_FALSE(InstallFlow::EnoughFreeSpace(std::nullopt));
  EXPECT_FALSE(InstallFlow::EnoughFreeSpace(0));
  EXPECT_FALSE(InstallFlow::EnoughFreeSpace(314572799));
  // 300 * 1024 * 1024 is 314572800, and exactly that much is still refused.
  EXPECT_FALSE(InstallFlow::EnoughFreeSpace(314572800));
  EXPECT_TRUE(InstallFlow::EnoughFreeSpace(314572801));
}

TEST(DiskSpace, NearestExistingAncestorAndRelativePaths) {
  testing_support::TempDir dir;
  const auto here = platform::DiskSpaceOf(dir.path());
  ASSERT_TRUE(here);
  const auto below = platform::DiskSpaceOf(dir.File("not/yet/there"));
  ASSERT_TRUE(below) << "a folder still to be made is measured on its existing ancestor";
  EXPECT_GT(below->total_free, 0u);
  // Relative and empty paths give no result rather than the space of the current folder.
  EXPECT_FALSE(platform::DiskSpaceOf("relative/folder"));
  EXPECT_FALSE(platform::DiskSpaceOf(""));
}

TEST(ProcessList, AscendingIdsWithExecutableNames) {
  const auto list = platform::ListProcesses();
  ASSERT_TRUE(list);
  ASSERT_FALSE(list->empty());
  // Strictly less also rules out an id listed twice.
  for (size_t i = 1; i < list->size(); ++i) EXPECT_LT((*list)[i - 1].pid, (*list)[i].pid);
  bool self = false;
  // The test executable must be called install_tests for this to hold; renaming the target means
  // changing this line.
  for (const auto& p : *list) self = self || (p.pid == ::getpid() && p.exe_name == "install_tests");
  EXPECT_TRUE(self);
}

TEST_F(InstallWindowTest, RunningProductBlocksButADifferentCaseDoesNot) {
  {
    // The inner scope ends this process before the product's own name is tried, so the second half
    // sees just the exact spelling.
    NamedProcess other_case(dir_.path(), "veltravideoconverter.exe");
    ASSERT_TRUE(other_case.Listed());
    // True means that the installation may go on; a running product gives false and box 3.
    EXPECT_TRUE(NewFlow().AppIsRunning());
    EXPECT_TRUE(boxes_.empty());
  }
  LogCapture log;
  NamedProcess product(dir_.path(), "VeltraVideoConverter.exe");
  ASSERT_TRUE(product.Listed());
  EXPECT_FALSE(NewFlow().AppIsRunning());
  EXPECT_EQ(boxes_, (std::vector<int>{3}));
  EXPECT_TRUE(log.Contains("VeltraVideoConverter.exe,VeltraVideoConverter.exeID:" + std::to_string(product.pid())));
}

TEST_F(InstallWindowTest, PendingRenamesMoveTheInstallationToTheNextFreeNumber) {
  const std::string root = dir_.File("opt/Veltra");
  SetEditText(root);
  const std::string folder = root + "/MorvenneClipforge";
  auto key = platform::RegistryKey::Create(platform::RegistryHive::LocalMachine, kPendingKey);
  ASSERT_TRUE(key);
  // The second and third entries lie in the plain folder and in its " 1" alternative, so both are
  // taken and " 2" is the first free number. The first entry is unrelated and must not matter.
  ASSERT_TRUE(key->WriteMultiString("PendingFileRenameOperations",
                                    {"/elsewhere/a", folder + "/old.dll", folder + " 1/x.dat"}));
  ReportRecorder reports;
  ASSERT_TRUE(NewFlow().CheckInstallPath());
  EXPECT_EQ(flow_->install_folder(), folder + " 2");
  EXPECT_FALSE(install_test::IsFolder(folder + " 2")) << "the alternative is not created by the check";
  // The check does create the plain folder, although the installation moves to another one.
  EXPECT_TRUE(install_test::IsFolder(folder));
  EXPECT_EQ(reports.WithAction("ProcessNeedRestartSign").size(), 1u);
  EXPECT_EQ(wnd_.controls().main_tablayout->CurrentSelection(), 1);
  EXPECT_EQ(wnd_.controls().page_layout->CurrentSelection(), 1);

  EXPECT_FALSE(InstallFlow::IsPathPendingRename(root + "/Morvenne")) << "a prefix of a longer name is not the folder";
  EXPECT_TRUE(InstallFlow::IsPathPendingRename(root)) << "a folder above a pending entry counts";
  EXPECT_TRUE(InstallFlow::IsPathPendingRename(folder));
}

TEST_F(InstallWindowTest, InstallPathChecksAndTheirBoxes) {
  // A relative folder has no volume to measure: the space box.
  SetEditText("relative/Veltra");
  EXPECT_FALSE(NewFlow().CheckInstallPath());
  // The Windows share form has no drive either.
  SetEditText("\\\\server\\share\\Veltra");
  EXPECT_FALSE(NewFlow().CheckInstallPath());
  // A folder that cannot be made (a file is in the way): the path box.
  testing_support::WriteFile(dir_.File("blocker"), "x");
  SetEditText(dir_.File("blocker") + "/Veltra");
  EXPECT_FALSE(NewFlow().CheckInstallPath());
  // boxes_ collects over the three calls, so the order counts: 11 for each path without a
  // measurable drive, then 4 for the folder that cannot be made.
  EXPECT_EQ(boxes_, (std::vector<int>{11, 11, 4}));
  // Forward slashes typed the Windows way end up native.
  boxes_.clear();
  SetEditText(install_test::Backslashed(dir_.File("opt/Veltra")));
  ASSERT_TRUE(NewFlow().CheckInstallPath());
  EXPECT_EQ(flow_->install_folder(), dir_.File("opt/Veltra/MorvenneClipforge"));
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(InstallWindowTest, NamesThatWouldLeaveTheFolderAreRefused) {
  SetEditText(dir_.File("opt/Veltra"));
  // Quotes, backslashes and control characters would also split the
  // installer's quoted /DIR= and /LOG= switches into arguments of their own.
  for (const char* name : {"../escape", "a/b", "..", "Clip\" /DIR=\"/elsewhere", "Clip\\", "Clip\tforge", "Clip\nforge",
                           "Clip\x7f"}) {
    wnd_.session().config()->Software_name = name;
    // Cleared in each round so that every name has to raise exactly one path box by itself.
    boxes_.clear();
    EXPECT_FALSE(NewFlow().CheckInstallPath()) << name;
    EXPECT_EQ(boxes_, (std::vector<int>{4})) << name;
  }
  wnd_.session().config()->Software_name = "MorvenneClipforge";
  // The process name is checked as well: with a valid product name, slashes in it are enough for a
  // refusal.
  wnd_.session().config()->Process_name = "../../bin/sh";
  EXPECT_FALSE(NewFlow().CheckInstallPath());
  SetEditText(dir_.File("opt/Veltra"));  // before any run: the folder the box names
  // The refused runs stored no folder, so GetInstalledExePath has to work from the edit box, and
  // it must not follow the bad process name.
  ASSERT_EQ(wnd_.install_folder(), "");
  EXPECT_EQ(wnd_.GetInstalledExePath(), "");
  EXPECT_FALSE(install_test::IsFolder(dir_.File("escape")));
}

// The folder a person types (or --dir names) goes into the installer's
// command line as one quoted argument: a quote in it would end the argument
// and add switches, a control character has no place in it. Either is
// refused by the path box before anything is made.
TEST_F(InstallWindowTest, FoldersHoldingQuotesOrControlCharactersAreRefused) {
  // The log names a control character by its decimal code, so \x1b appears as 27 and \x7f as 127.
  // Q is not a hexadecimal digit and therefore ends the escape before it.
  const struct {
    const char* piece;
    const char* logged;
  } cases[] = {
      {"P\" /LOG=\"/tmp/injected.log", "holding a quote at"},
      {"P\"", "holding a quote at"},
      {"P\tQ", "holding the control character 9 at"},
      {"P\nQ", "holding the control character 10 at"},
      {"P\x1bQ", "holding the control character 27 at"},
      {"P\x7fQ", "holding the control character 127 at"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    const std::string typed = dir_.File("opt/") + c.piece;
    SetEditText(typed);
    boxes_.clear();
    EXPECT_FALSE(NewFlow().CheckInstallPath()) << c.piece;
    EXPECT_EQ(boxes_, (std::vector<int>{4})) << c.piece;
    // The refusal has to come before any folder is created.
    EXPECT_FALSE(install_test::IsFolder(typed)) << c.piece;
    EXPECT_TRUE(log.Contains(std::string(" [Error]: refused installation folder ") + c.logged)) << log.Text();
  }
  // A folder with blanks, backslashes turned into slashes and non-ASCII
  // letters is fine.
  boxes_.clear();
  // The two bytes \xc3\xa9 are one UTF-8 letter; bytes above 0x7f must not be taken for control
  // characters.
  SetEditText(dir_.File("opt/Veltra Caf\xc3\xa9"));
  EXPECT_TRUE(NewFlow().CheckInstallPath());
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(InstallWindowTest, ExactlyThreeHundredMiBFreeRefusesOneMoreByteAllows) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  const std::string mount_point = dir_.File("small");
  ::mkdir(mount_point.c_str(), 0755);
  // An empty tmpfs reports its whole size as available, which gives an exact 300 MiB to test the
  // limit with.
  if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=314572800") != 0) {
    GTEST_SKIP() << "tmpfs cannot be mounted here";
  }
  // The destructor unmounts even when an ASSERT leaves the test early, and before the fixture's
  // temporary folder goes away.
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{mount_point};
  // The Veltra folder does not exist yet, so the figure comes from the mount point above it.
  const auto space = platform::DiskSpaceOf(mount_point + "/Veltra");
  ASSERT_TRUE(space);
  ASSERT_EQ(space->available, 314572800u);
  SetEditText(mount_point + "/Veltra");
  EXPECT_FALSE(NewFlow().CheckDiskSpace());
  EXPECT_EQ(boxes_, (std::vector<int>{11}));
  // 314576896 is 4096 bytes more, one page of the usual size, because tmpfs counts its size in
  // whole pages.
  ASSERT_EQ(::mount("tmpfs", mount_point.c_str(), "tmpfs", MS_REMOUNT, "size=314576896"), 0);
  EXPECT_TRUE(NewFlow().CheckDiskSpace());
  // Still the one box from the refused check; the second check added none.
  EXPECT_EQ(boxes_.size(), 1u);
}

TEST_F(InstallWindowTest, ServiceStopWithoutASystemBus) {
  // The address names a socket that does not exist, so connecting to the bus fails whatever the
  // machine runs.
  testing_support::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir_.File("no-bus"));
  wnd_.session().config()->Software_id = 0;
  EXPECT_EQ(NewFlow().StopConflictingService(), 0) << "no service belongs to this product";
  // These ids do have a service to stop, and with the bus out of reach the result is 1 instead of
  // 0.
  for (int id : {6, 105}) {
    wnd_.session().config()->Software_id = id;
    EXPECT_EQ(NewFlow().StopConflictingService(), 1) << id;
  }
}

TEST_F(InstallWindowTest, InstalledExecutableDirectlyOrBelowTheFolder) {
  const std::string folder = dir_.File("opt/Veltra/MorvenneClipforge");
  // No run yet: the folder the edit box names, blanks around it trimmed.
  ASSERT_EQ(wnd_.install_folder(), "");
  SetEditText("  " + folder + " ");
  // The folder is known but holds no executable yet, so the result is empty.
  EXPECT_EQ(wnd_.GetInstalledExePath(), "");
  install_test::MakeFolder(folder + "/bin/x64");
  testing_support::WriteFile(folder + "/bin/x64/VeltraVideoConverter.exe", "");
  EXPECT_EQ(wnd_.GetInstalledExePath(), folder + "/bin/x64/VeltraVideoConverter.exe");
  // The copy in bin/x64 is still there, so this shows that one directly in the folder wins.
  testing_support::WriteFile(folder + "/VeltraVideoConverter.exe", "");
  EXPECT_EQ(wnd_.GetInstalledExePath(), folder + "/VeltraVideoConverter.exe");
  // Without a loaded configuration the result is empty, although both executables exist.
  wnd_.session().config()->load_state = CConfigure::kNotLoaded;
  EXPECT_EQ(wnd_.GetInstalledExePath(), "");
}

TEST_F(InstallWindowTest, BrowseAppendsTheInstallRootNameAndShowsTheSpace) {
  // The hook returns this variable by reference, so changing it changes what the next dialog
  // answers; nullopt stands for a cancelled dialog.
  std::optional<std::string> answer;
  toolkit::SetFolderDialogHook([&](const std::string&, const std::string&) { return answer; });
  // The hook refers to the local `answer` and must be removed before that goes out of scope. Being
  // declared later, this object is destroyed first.
  struct Restore {
    ~Restore() { toolkit::SetFolderDialogHook({}); }
  } restore;
  SetEditText("/unchanged");
  EXPECT_EQ(wnd_.BrowseInstallFolder(), -1);
  EXPECT_EQ(wnd_.controls().install_file_path_edit->Text(), "/unchanged");

  ReportRecorder reports;
  // Veltra is appended to a plain folder, and the root gives "/Veltra" without a double slash.
  // Veltra2 already contains the name and stays as it is.
  const struct {
    std::string chosen;
    std::string expected;
  } cases[] = {
      {dir_.File("Apps"), dir_.File("Apps/Veltra")},
      {"/", "/Veltra"},
      {dir_.File("Veltra2"), dir_.File("Veltra2")},
  };
  for (const auto& c : cases) {
    answer = c.chosen;
    EXPECT_EQ(wnd_.BrowseInstallFolder(), 0);
    EXPECT_EQ(wnd_.controls().install_file_path_edit->Text(), c.expected);
  }
  // One report for each accepted choice; the recorder starts after the cancelled dialog, so that
  // one is not covered here.
  EXPECT_EQ(reports.WithAction("DownloadPath").size(), 3u);
  EXPECT_EQ(reports.WithAction("DownloadPath")[0].operation_id, 11505);
  EXPECT_NE(wnd_.controls().space_free->Text().find("GB"), std::string::npos) << wnd_.controls().space_free->Text();
  EXPECT_GT(wnd_.free_space_gb(), 0.0);
}

TEST_F(InstallWindowTest, SpaceTextsUseTheLanguageFormatsSafely) {
  // A language file's format that does not fit its value is shown as it
  // stands, never read past its arguments.
  LanguageFormats formats;
  formats.space_free = "free %s %n %.1f GB";
  formats.space_need = "need %d %s";
  const std::string free_text = formats.SpaceFree(12.5);
  // rfind from position 0 tests for a prefix: the specifiers that do not fit a number must come
  // out literally.
  EXPECT_EQ(free_text.rfind("free %s %n ", 0), 0u) << free_text;
  // The %s takes the empty text while %d, which does not fit, stays in place.
  EXPECT_EQ(formats.SpaceNeed(""), "need %d ");
  // The window shows its space through the current language's formats.
  EXPECT_TRUE(wnd_.ShowSpaceInfo(dir_.path()));
  EXPECT_EQ(wnd_.controls().space_free->Text(), wnd_.language_formats().SpaceFree(wnd_.free_space_gb()));
  // The space needed is not computed here: the expected text is built from what the window's
  // ProductSize control shows.
  const toolkit::Control* size = wnd_.window()->FindControl("ProductSize");
  ASSERT_TRUE(size);
  EXPECT_EQ(wnd_.controls().space_need->Text(), wnd_.language_formats().SpaceNeed(size->Text()));
  // A relative path cannot be measured, so the call reports failure.
  EXPECT_FALSE(wnd_.ShowSpaceInfo("relative"));
}

}  // namespace
