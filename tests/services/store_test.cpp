// The stores themselves: a group of any size is kept whole, every value as
// it was given, and a group the database refuses leaves nothing behind.
#include <gtest/gtest.h>

#include <map>

#include "services_fixture.h"
#include "store.h"

namespace services_test {
namespace {

services::Event NumberedEvent(int group, int i) {
  services::Event e;
  e.at_ms = 1766016000000 + i;
  e.day = services::DayOf(e.at_ms);
  e.source = "collect";
  e.client_id = std::to_string(group) + "." + std::to_string(i);
  e.downloader_id = 192;
  e.site = "SEO";
  e.product = "MorvenneClipforge";
  e.version = "2.5.0." + std::to_string(i % 3);
  e.category = "Download";
  e.action = "1.Launch";
  e.label = "it's \"quoted\"; DROP TABLE events; -- " + std::to_string(i);
  e.value = int64_t{1} << 40 | i;
  for (int k = 0; k < 7; ++k) e.cd[k] = "cd" + std::to_string(k + 1) + "-" + std::to_string(i) + " \xc3\xa9";
  e.step = services::Step::kLaunched;
  return e;
}

class ServicesStoreTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    std::string skip;
    store_ = NewStore(GetParam(), dir_, &skip);
    if (!store_) GTEST_SKIP() << skip;
  }
  testing_support::TempDir dir_;
  std::unique_ptr<services::Store> store_;
};

// Sizes around the blocks a large group is written in, and the rows left
// after them.
TEST_P(ServicesStoreTest, AGroupOfAnySizeIsStoredWholeWithEveryValue) {
  const int sizes[] = {1, 2, 63, 64, 65, 128, 130, 1000};
  for (int group = 0; group < static_cast<int>(std::size(sizes)); ++group) {
    std::vector<services::Event> events;
    for (int i = 0; i < sizes[group]; ++i) events.push_back(NumberedEvent(group, i));
    ASSERT_NO_THROW(store_->Append(events, {{"too many requests from one client", group + 1}}, "2025-12-18"))
        << sizes[group];
    const std::vector<services::Row> rows = store_->Select(
        "SELECT client_id, version, label, value, cd1, cd7, step, at_ms FROM events WHERE client_id LIKE ? "
        "ORDER BY at_ms",
        {std::to_string(group) + ".%"});
    ASSERT_EQ(rows.size(), static_cast<size_t>(sizes[group]));
    for (int i = 0; i < sizes[group]; ++i) {
      const services::Event& e = events[i];
      const services::Row expected = {e.client_id, e.version, e.label, std::to_string(e.value),
                                      e.cd[0],     e.cd[6],   "1",     std::to_string(e.at_ms)};
      EXPECT_EQ(rows[i], expected) << "group of " << sizes[group] << ", row " << i;
    }
  }
  int expected_refusals = 0;
  for (int group = 0; group < static_cast<int>(std::size(sizes)); ++group) expected_refusals += group + 1;
  const auto refusals = store_->Select("SELECT count FROM refusals WHERE day = ?", {"2025-12-18"});
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals[0][0], std::to_string(expected_refusals));
}

// PostgreSQL refuses text that is not UTF-8 (the request parser lets none
// through; here it stands for any statement of a group failing): wherever
// the bad row is, in a block or among the single rows after the blocks,
// nothing of the group is stored, and the next group is.
// (SQLite keeps text as given, so this is PostgreSQL's alone.)
class ServicesPostgresStoreTest : public ServicesStoreTest {};

TEST_P(ServicesPostgresStoreTest, AGroupWithARefusedRowLeavesNothingBehind) {
  const int positions[] = {0, 63, 64, 129, 140};
  for (int position : positions) {
    std::vector<services::Event> events;
    for (int i = 0; i < 141; ++i) events.push_back(NumberedEvent(position, i));
    events[position].label = "\xff\xfe";
    EXPECT_THROW(store_->Append(events, {{"malformed hit", 1}}, "2025-12-18"), services::StoreError) << position;
    EXPECT_EQ(store_->Select("SELECT COUNT(*) FROM events", {})[0][0], "0") << position;
    EXPECT_TRUE(store_->Select("SELECT count FROM refusals", {}).empty()) << position;
  }
  ASSERT_NO_THROW(store_->Append({NumberedEvent(9, 0)}, {}, "2025-12-18"));
  EXPECT_EQ(store_->Select("SELECT COUNT(*) FROM events", {})[0][0], "1");
}

INSTANTIATE_TEST_SUITE_P(Stores, ServicesStoreTest, ::testing::Values("sqlite", "postgresql"), StoreName);
INSTANTIATE_TEST_SUITE_P(Stores, ServicesPostgresStoreTest, ::testing::Values("postgresql"), StoreName);

}  // namespace
}  // namespace services_test
