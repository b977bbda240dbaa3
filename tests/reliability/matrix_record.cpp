#include "matrix_record.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "logging/log_setup.h"
#include "test_support.h"

namespace reliability {

MatrixRecord& Record() {
  static MatrixRecord record;
  return record;
}

namespace {

// Prints the summary once every case has run; corruptions fail the run.
class Summary : public ::testing::Environment {
 public:
  // The engine's log of every case goes to a file of the run, not the console.
  void SetUp() override { logging::ConfigureLogging(log_.File("matrix.log"), /*to_standard_output=*/false); }
  void TearDown() override {
    const MatrixRecord& r = Record();
    std::printf("fault matrix: %d cases run, %d faults injected, %d packages checked, %d corruptions found\n",
                r.cases_run.load(), r.faults_injected.load(), r.packages_checked.load(), r.corruptions.load());
    std::fflush(stdout);
    EXPECT_EQ(r.corruptions.load(), 0);
  }

 private:
  testing_support::TempDir log_;
};

[[maybe_unused]] ::testing::Environment* const g_summary = ::testing::AddGlobalTestEnvironment(new Summary);

}  // namespace

}  // namespace reliability
