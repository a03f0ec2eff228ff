// The engine that turns a stored record of any known layout version into the
// current layout, one adjacent-version step at a time, or rebuilds it from
// defaults. Pure apart from its syslog lines and the file store reads of Load;
// any thread.
#pragma once

#include <cstdint>

// Conversion from the previous row's layout into this row's: upgrade(destination,
// source). The first real row builds a record of defaults and ignores the source.
using MigrationUpgrade = void (*)(void* destination, const void* source);
// Conversion from this row's layout into the previous row's: downgrade(source,
// destination) (note the order).
using MigrationDowngrade = void (*)(const void* source, void* destination);
// This row's record size in bytes.
using MigrationSize = uint32_t (*)();

// One row of a migration table; version 0 marks the initial pseudo-version
// (no data), whose functions are absent. Destination buffers reach the
// conversions zero-filled.
struct MigrationStep {
  uint32_t version;
  MigrationUpgrade upgrade;
  MigrationDowngrade downgrade;
  MigrationSize size;
};

// Rows from the oldest layout to the newest: the position, not the version
// value, decides the direction of a migration.
struct MigrationTable {
  const MigrationStep* steps;
  uint32_t count;
};

// Receives each migrated record; false aborts the migration.
using MigrationSink = bool (*)(void* context, const void* record);

class DataMigrations {
 public:
  // Result of Run.
  static constexpr int kFailed = 0;
  static constexpr int kMigrated = 1;
  static constexpr int kUnchanged = 2;

  // Migrates `storedSize` bytes of `stored` (a whole number of records of the
  // stored version's layout) to `currentVersion`, calling `sink` with each
  // record. An unknown stored version restarts from the initial row; stored
  // version 0 builds one record from defaults. Returns kUnchanged when the
  // versions are equal (nothing is called), kMigrated, or kFailed after
  // logging why ("[E] DataMigrations. ...").
  static int Run(uint32_t storedVersion, uint32_t currentVersion, const MigrationTable* table, const void* stored,
                 uint32_t storedSize, void* sinkContext, MigrationSink sink);

  // Reads item `name` from the file store and fills `destination` with it,
  // migrated to `currentVersion`, or else with a record rebuilt from defaults.
  // Returns kUnchanged (stored as is), kMigrated (migrated or rebuilt; logs
  // "Successfully migrated ..." at notice level) or kFailed (destination
  // untouched).
  static int Load(const char* name, uint32_t currentVersion, const MigrationTable* table, void* destination,
                  uint32_t destinationSize);
};
