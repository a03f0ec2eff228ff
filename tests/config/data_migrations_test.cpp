/*
 * Tests DataMigrations::Run on a three-version record history. Stored bytes are split into records
 * of the stored version's size, and each record is stepped up or down one version at a time
 * through the table's conversions. Each result is passed to a sink callback, which can stop the
 * run by returning false. The tests fix the result codes: 1 for converted, 2 for nothing to do, 0
 * for failure. They also cover the version-0 and unknown-version paths that build defaults, and
 * the single error line logged for each failure.
 */
#include "config/data_migrations.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/config/settings_log_capture.h"

namespace {

// A three-layout history: v10 holds "A" + 3 bytes, v20 appends a byte, v30
// appends two more. Each conversion notes its call in `calls`.
std::vector<std::string> calls;

// This step has no source: it builds the version-10 defaults from nothing, and Run uses it when
// starting from version 0 or an unknown version.
void buildV10(void* destination, const void*) {
  calls.push_back("up10");
  const uint8_t defaults[4] = {'A', 1, 2, 3};
  std::memcpy(destination, defaults, 4);
}
// Copies the 4 bytes of version 10 and appends 'n', giving the 5-byte version-20 layout.
void upTo20(void* destination, const void* source) {
  calls.push_back("up20");
  std::memcpy(destination, source, 4);
  static_cast<uint8_t*>(destination)[4] = 'n';
}
void upTo30(void* destination, const void* source) {
  calls.push_back("up30");
  std::memcpy(destination, source, 5);
  static_cast<uint8_t*>(destination)[5] = 'x';
  static_cast<uint8_t*>(destination)[6] = 'y';
}
// Downgrades take the source first and the destination second, the reverse of the upgrade
// signature.
void downFrom20(const void* source, void* destination) {
  calls.push_back("down20");
  std::memcpy(destination, source, 4);
}
void downFrom30(const void* source, void* destination) {
  calls.push_back("down30");
  std::memcpy(destination, source, 5);
}
// The layout sizes per version: 4, 5 and 7 bytes.
uint32_t size10() { return 4; }
uint32_t size20() { return 5; }
uint32_t size30() { return 7; }

// Row 0 is the initial pseudo-version with no layout, and version 10 has no downgrade because
// nothing lies below it.
const MigrationStep kSteps[] = {
    {0, nullptr, nullptr, nullptr},
    {10, buildV10, nullptr, size10},
    {20, upTo20, downFrom20, size20},
    {30, upTo30, downFrom30, size30},
};
const MigrationTable kTable{kSteps, 4};

// size is the number of bytes copied from each record (the target layout's size), and accept is
// what the sink returns.
struct Collected {
  std::vector<std::vector<uint8_t>> records;
  size_t size;
  bool accept = true;
};

bool collect(void* context, const void* record) {
  Collected* c = static_cast<Collected*>(context);
  const uint8_t* bytes = static_cast<const uint8_t*>(record);
  c->records.emplace_back(bytes, bytes + c->size);
  return c->accept;
}

std::vector<std::string> loggedTexts() {
  std::vector<std::string> texts;
  for (const LoggedLine& line : LoggedLines()) texts.push_back(line.text);
  return texts;
}

class DataMigrationsRun : public ::testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    ClearLoggedLines();
  }
};

TEST_F(DataMigrationsRun, UpgradesEachRecordThroughEveryStep) {
  const uint8_t stored[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};  // two v10 records
  Collected out{{}, 7};
  // 8 stored bytes divided by the 4-byte v10 size give two records, and each is taken fully
  // through 10→20→30 before the next begins.
  ASSERT_EQ(DataMigrations::Run(10, 30, &kTable, stored, sizeof stored, &out, collect), 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"up20", "up30", "up20", "up30"}));
  ASSERT_EQ(out.records.size(), 2u);
  // "abcd", then 'n' from up20, then "xy" from up30 gives 7 bytes.
  EXPECT_EQ(out.records[0], (std::vector<uint8_t>{'a', 'b', 'c', 'd', 'n', 'x', 'y'}));
  EXPECT_EQ(out.records[1], (std::vector<uint8_t>{'e', 'f', 'g', 'h', 'n', 'x', 'y'}));
  EXPECT_TRUE(LoggedLines().empty());
}

TEST_F(DataMigrationsRun, DowngradesInReverseOrderWithSourceFirst) {
  const uint8_t stored[7] = {'s', 't', 'u', 'v', 'w', 'x', 'y'};
  Collected out{{}, 4};
  // 7 bytes divided by the 7-byte v30 size give one record; down30 cuts it to 5 bytes and down20
  // cuts it to 4.
  ASSERT_EQ(DataMigrations::Run(30, 10, &kTable, stored, sizeof stored, &out, collect), 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"down30", "down20"}));
  ASSERT_EQ(out.records.size(), 1u);
  EXPECT_EQ(out.records[0], (std::vector<uint8_t>{'s', 't', 'u', 'v'}));
}

TEST_F(DataMigrationsRun, PseudoVersionAndUnknownVersionBuildDefaults) {
  Collected out{{}, 5};
  // From version 0 with no data, buildV10 makes the defaults and up20 appends 'n'.
  ASSERT_EQ(DataMigrations::Run(0, 20, &kTable, nullptr, 0, &out, collect), 1);
  EXPECT_EQ(out.records.at(0), (std::vector<uint8_t>{'A', 1, 2, 3, 'n'}));
  EXPECT_TRUE(LoggedLines().empty());

  const uint8_t junk[3] = {9, 9, 9};
  out.records.clear();
  // An unknown stored version logs one error, ignores the 3 junk bytes and restarts from the
  // defaults.
  ASSERT_EQ(DataMigrations::Run(99, 20, &kTable, junk, sizeof junk, &out, collect), 1);
  EXPECT_EQ(out.records.at(0), (std::vector<uint8_t>{'A', 1, 2, 3, 'n'}));
  EXPECT_EQ(loggedTexts(), std::vector<std::string>{"[E] DataMigrations. Restart from initial"});

  // Equal versions: nothing to do, nothing called, even without data.
  out.records.clear();
  calls.clear();
  // Equal versions return 2.
  EXPECT_EQ(DataMigrations::Run(20, 20, &kTable, nullptr, 0, &out, collect), 2);
  EXPECT_TRUE(out.records.empty());
  EXPECT_TRUE(calls.empty());
}

struct FailureRow {
  const char* name;
  uint32_t storedVersion;
  uint32_t currentVersion;
  const MigrationTable* table;
  bool withData;
  uint32_t storedSize;
  std::vector<std::string> lines;
};

TEST_F(DataMigrationsRun, Failures) {
  const MigrationTable empty{kSteps, 0};
  const MigrationStep noInitial[] = {kSteps[1], kSteps[2]};
  const MigrationTable withoutInitial{noInitial, 2};
  const MigrationStep broken[] = {kSteps[0], kSteps[1], {20, nullptr, downFrom20, size20}, kSteps[3]};
  const MigrationTable withHole{broken, 4};
  // An initial row with a layout: an unknown version aimed at version 0 starts
  // and ends on it.
  const MigrationStep sizedInitial[] = {{0, nullptr, nullptr, size10}, kSteps[1]};
  const MigrationTable sameRow{sizedInitial, 2};
  // In "not a multiple", 6 bytes against the 4-byte v10 layout leave 2 over; in "step without its
  // function", the missing upgrade at 20 is reported as no migration for the current version.
  const FailureRow rows[] = {
      {"no data for a real version", 10, 30, &kTable, false, 4, {"[E] DataMigrations. args error"}},
      {"empty table", 10, 30, &empty, true, 4, {"[E] DataMigrations. no migration found for stored"}},
      {"unknown version, no initial row", 99, 20, &withoutInitial, true, 4,
       {"[E] DataMigrations. Restart from initial", "[E] DataMigrations. no migration found for stored"}},
      {"current version not listed", 10, 40, &kTable, true, 4, {"[E] DataMigrations. no migration found for current"}},
      {"not a multiple", 10, 30, &kTable, true, 6, {"[E] DataMigrations. stored data does not match the migration"}},
      // Regression: zero stored bytes of a real layout were read as a record.
      {"zero bytes of a real layout", 10, 30, &kTable, true, 0,
       {"[E] DataMigrations. stored data does not match the migration"}},
      {"step without its function", 10, 30, &withHole, true, 4, {"[E] DataMigrations. no migration found for current"}},
      {"source and target on one row", 99, 0, &sameRow, true, 4,
       {"[E] DataMigrations. Restart from initial", "[E] DataMigrations. undefined behaviour"}},
  };
  const uint8_t stored[8] = {};
  for (const FailureRow& row : rows) {
    SCOPED_TRACE(row.name);
    calls.clear();
    ClearLoggedLines();
    // Every failure must end before any conversion or sink call.
    Collected out{{}, 1};
    EXPECT_EQ(DataMigrations::Run(row.storedVersion, row.currentVersion, row.table, row.withData ? stored : nullptr,
                                  row.storedSize, &out, collect),
              0);
    EXPECT_TRUE(out.records.empty());
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(loggedTexts(), row.lines);
    // Each failure line is logged at priority 3.
    for (const LoggedLine& line : LoggedLines()) EXPECT_EQ(line.priority, 3);
  }
}

TEST_F(DataMigrationsRun, RefusingSinkStopsTheRun) {
  const uint8_t stored[8] = {};
  Collected out{{}, 7, false};
  // The sink refuses the first record, so Run returns 0 and the second record is never delivered.
  EXPECT_EQ(DataMigrations::Run(10, 30, &kTable, stored, sizeof stored, &out, collect), 0);
  EXPECT_EQ(out.records.size(), 1u);
}

}  // namespace
