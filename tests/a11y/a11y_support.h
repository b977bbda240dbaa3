// The accessibility tests' fixture: one private session bus for the test
// program (the AT-SPI client keeps its connection for the process's life),
// the real downloader started on it with the accessibility bridge on, and
// helpers reading what a screen reader would.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "atspi_client.h"
#include "e2e_support.h"
#include "toolkit/markup.h"
#include "ui/language_table.h"

namespace a11y {

// Markup removed, blanks trimmed.
std::string PlainText(const std::string& markup);
// The language combo's item of a language, as shown (trimmed).
std::string LanguageItemName(int language);
// A language's licence without markup, as its text interface gives it.
std::string LicenceText(int language);

// Whether a screen reader speaks an object of that role by its name (the
// frames, panels and page tabs around the controls it does not).
bool NeedsName(const std::string& role);

// Every shown object below `root` (depth first).
std::vector<Node> ShownNodes(const Object& root);
std::string Describe(const std::vector<Node>& nodes);
// Every object below `root` with its states, for failure messages.
std::string DescribeAll(const Object& root);
// The first shown object with that role and name, now; empty when none.
Object FindShown(const Object& root, const std::string& role, const std::string& name);
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// An object of the tree with what was read of it.
struct Found {
  Object object;
  Node node;
};
// Every object below the window, read.
std::vector<Found> Everything(const Object& window);
// Its role, name, states and extents, for failure messages.
std::string Describe(const Found& found);
// The rules that hold at every moment: no page tabs, nothing showing
// beyond the window's edges, every focusable control showing and named.
void ExpectTreeRules(const Object& window, const std::string& moment);

// The bus of the test program, started on first use.
const SessionBus& Bus();

class A11yTest : public e2e::InstallationTest {
 protected:
  void SetUp() override;
  // Starts the downloader in a language (2 Simplified Chinese, the shipped
  // skin's only one; 0 English, from a copy of the skin that offers it),
  // waits for its window and its application on the bus; nullptr (and a
  // test failure) when either does not come.
  e2e::DownloaderProcess* Start(int language);
  const Object& application() const { return application_; }
  // The main window: the application's first frame.
  Object MainWindow() const;

  std::unique_ptr<e2e::DownloaderProcess> process_;
  Object application_;
};

}  // namespace a11y
