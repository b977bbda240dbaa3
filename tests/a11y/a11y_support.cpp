/*
 * Supports tests that read the running program through the accessibility bus. The free functions
 * take expected texts from the skin, search and describe the tree of accessible objects, and check
 * the rules it must keep. The fixture puts the program on a session bus shared by the tests: SetUp
 * selects the bus, Start launches the program and finds it on the bus by its process id, and
 * MainWindow then looks among that application's windows.
 */
#include "a11y_support.h"

#include <algorithm>
#include <filesystem>
#include <thread>

#include "toolkit/layout_parser.h"
#include "toolkit/skin_package.h"

namespace a11y {
namespace {

using namespace std::chrono_literals;

std::string Trim(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// Parsed layouts are kept in a static map, so the returned pointers stay valid after the call. A
// load that fails leaves a null entry and is tried again next time.
const toolkit::Control* FragmentControl(const char* entry, const char* name) {
  static std::map<std::string, std::unique_ptr<toolkit::Control>> fragments;
  auto& fragment = fragments[entry];
  if (!fragment && toolkit::SkinPackage()) fragment = toolkit::LoadFragment(*toolkit::SkinPackage(), entry);
  return fragment ? fragment->Find(name) : nullptr;
}

}  // namespace

std::string PlainText(const std::string& markup) { return Trim(toolkit::ParseMarkup(markup).text); }

std::string LanguageItemName(int language) {
  const toolkit::Control* combo = FragmentControl("InstallSetting.xml", "language_combox");
  const toolkit::Control* item = combo ? combo->ItemAt(language) : nullptr;
  return item ? Trim(item->Text()) : std::string();
}

// Unlike PlainText, this keeps white space at both ends.
std::string LicenceText(int language) {
  const toolkit::Control* licence = FragmentControl("License.xml", ui::LanguageAt(language).licence_control);
  return licence ? toolkit::ParseMarkup(licence->Text()).text : std::string();
}

// The listed roles only group or frame other controls, so they may go without a name; any other
// role needs one.
bool NeedsName(const std::string& role) {
  static const char* const kStructural[] = {"filler", "panel", "page tab list", "page tab", "frame"};
  return std::none_of(std::begin(kStructural), std::end(kStructural), [&](const char* r) { return role == r; });
}

std::vector<Node> ShownNodes(const Object& root) {
  std::vector<Node> out;
  for (const Object& o : FindAll(root, [](const Node& n) { return n.Has("showing"); })) out.push_back(o.Read());
  return out;
}

std::string Describe(const std::vector<Node>& nodes) {
  std::string out;
  for (const Node& n : nodes) out.append("  ").append(n.role).append(" \"").append(n.name).append("\"\n");
  return out;
}

// The root itself is left out: its children are indented by two spaces, their children by four.
std::string DescribeAll(const Object& root) {
  std::string out;
  std::function<void(const Object&, int)> walk = [&](const Object& o, int depth) {
    for (const Object& child : o.Children()) {
      const Node n = child.Read();
      out.append(static_cast<size_t>(depth) * 2, ' ').append(n.role).append(" \"").append(n.name).append("\"");
      for (const auto& s : n.states) out.append(" ").append(s);
      out.append("\n");
      walk(child, depth + 1);
    }
  };
  walk(root, 1);
  return out;
}

Object FindShown(const Object& root, const std::string& role, const std::string& name) {
  auto found = FindAll(root, [&](const Node& n) { return n.role == role && n.name == name && n.Has("showing"); });
  // The first match wins; an empty Object means that nothing shown has this role and name.
  return found.empty() ? Object() : std::move(found.front());
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return testing_support::WaitFor(done, timeout);
}

std::vector<Found> Everything(const Object& window) {
  std::vector<Found> out;
  for (Object& o : a11y::FindAll(window, [](const Node&) { return true; })) {
    Node n = o.Read();
    // The node is read before its object is moved into the result. Keeping both lets a caller
    // query the object again, as Describe does for its box.
    out.push_back({std::move(o), std::move(n)});
  }
  return out;
}

std::string Describe(const Found& f) {
  std::string out = f.node.role + " \"" + f.node.name + "\"";
  for (const auto& s : f.node.states) out += " " + s;
  // The box is asked for now, while role, name and states date from when the node was read. An
  // object without a box is described without its place, one with a box as in: panel "" showing at
  // 0,0 650x300.
  if (auto box = f.object.Extents()) {
    out += " at " + std::to_string(box->x) + "," + std::to_string(box->y) + " " + std::to_string(box->width) + "x" +
           std::to_string(box->height);
  }
  return out;
}

// The rules that hold at every moment.
void ExpectTreeRules(const Object& window, const std::string& moment) {
  SCOPED_TRACE(moment);
  const std::optional<Object::Box> frame = window.Extents();
  // The frame is the measure for the boxes below, so the check ends here without a usable one. An
  // ASSERT leaves only this function; the calling test goes on unless it checks for the failure.
  ASSERT_TRUE(frame && frame->width > 0 && frame->height > 0);
  for (const Found& f : Everything(window)) {
    // Pages are never tabs of a tab list the user does not see.
    EXPECT_NE(f.node.role, "page tab") << Describe(f);
    EXPECT_NE(f.node.role, "page tab list") << Describe(f);
    if (f.node.Has("showing")) {
      // Nothing claims to show beyond the window's edges.
      const std::optional<Object::Box> box = f.object.Extents();
      // Has to be an ASSERT, because the next lines dereference the box.
      ASSERT_TRUE(box) << Describe(f);
      EXPECT_TRUE(box->width > 0 && box->height > 0) << Describe(f);
      EXPECT_TRUE(box->Inside(*frame)) << Describe(f) << " outside the window at " << frame->x << "," << frame->y
                                       << " " << frame->width << "x" << frame->height;
    }
    // The drawing surface's own focus is not a control's (its focus
    // handling is its own concern).
    if (f.node.Has("focusable") && f.node.role != "filler") {
      // Keyboard focus must not land on something the user cannot see, nor on something a screen
      // reader cannot name.
      EXPECT_TRUE(f.node.Has("showing")) << "focusable but not on the screen: " << Describe(f);
      EXPECT_FALSE(f.node.name.empty()) << "focusable without a name: " << Describe(f);
    }
  }
}

const SessionBus& Bus() {
  // Created at the first call and shared by all later ones until the test program ends.
  static SessionBus bus;
  return bus;
}

void A11yTest::SetUp() {
  e2e::InstallationTest::SetUp();
  // A skip in the base SetUp returns only from that function, so it has to be noticed here before
  // going on.
  if (IsSkipped()) return;
  // Run as root, the program would run as another user, whose
  // accessibility bridge would not answer the test: the test command runs
  // these tests as an unprivileged user instead.
  if (run_.run_as_user) GTEST_SKIP() << "run as an unprivileged user (see tests/a11y/CMakeLists.txt)";
  const SessionBus& bus = Bus();
  ASSERT_TRUE(bus.ok()) << "no private session bus (dbus-daemon)";
  UseBus(bus);
}

e2e::DownloaderProcess* A11yTest::Start(int language) {
  // A value of 1 would keep the toolkit's accessibility bridge from loading. Both variables have
  // to be set before run_.Start launches the program.
  run_.extra_env["NO_AT_BRIDGE"] = "0";
  run_.extra_env["DBUS_SESSION_BUS_ADDRESS"] = Bus().address();
  if (language != 2) {
    // The shipped skin offers Simplified Chinese only: a copy offers the
    // language too, in a downloader branded with it.
    const std::string skin = run_.root() + "/skin";
    std::filesystem::copy(SKIN_SOURCE_DIR, skin, std::filesystem::copy_options::recursive);
    const std::string setting = skin + "/InstallSetting.xml";
    std::string layout = testing_support::ReadFile(setting);
    // Matches only where the tooltip is directly followed by the visible attribute, in exactly
    // this spelling; a layout written otherwise ends in the failure below.
    const std::string item = "tooltip=\"" + LanguageItemName(language) + "\" visible=\"false\"";
    const size_t at = layout.find(item);
    if (at == std::string::npos) {
      ADD_FAILURE() << "no hidden item of language " << language;
      return nullptr;
    }
    // Removes just the attribute at the end of the match: its 16 characters start at at +
    // item.size() - 16, and the tooltip stays.
    layout.erase(at + item.size() - std::string(" visible=\"false\"").size(), std::string(" visible=\"false\"").size());
    testing_support::WriteFile(setting, layout);
    std::string error;
    if (!e2e::BrandDownloader(skin, run_.root() + "/downloader", &error)) {
      // ASSERT macros need a void function, so failures here are recorded and answered with
      // nullptr, which the caller has to check.
      ADD_FAILURE() << error;
      return nullptr;
    }
    run_.program = run_.root() + "/downloader";
  }
  process_ = run_.Start({}, language == 2 ? "zh_CN.UTF-8" : "en_US.UTF-8");
  if (!process_->WaitForWindow(20s)) {
    ADD_FAILURE() << "no window";
    return nullptr;
  }
  // Waits again after the window is there, since the program registers on the bus separately.
  application_ = FindApplication(process_->pid(), 20s);
  if (!application_) {
    ADD_FAILURE() << "the program is not on the accessibility bus";
    return nullptr;
  }
  // The fixture keeps ownership; the caller only borrows the process.
  return process_.get();
}

Object A11yTest::MainWindow() const {
  // Meaningful only after Start has set application_. Without a frame the result is an empty
  // Object.
  auto frames = Windows(application_, "frame");
  return frames.empty() ? Object() : std::move(frames.front());
}

}  // namespace a11y
