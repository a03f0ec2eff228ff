/*
 * Turns a stored record into the current layout by walking a migration table one row at a time.
 * Run resolves both versions to row positions and checks that every conversion on the path exists.
 * It also checks that the stored bytes split into whole records, then converts each record and
 * hands it to a sink. Load reads the item from the file store and runs that migration into a sink
 * that checks the size. It copies an unchanged item as is, and otherwise falls back to a second
 * run from version 0 that builds defaults.
 */
#include "config/data_migrations.h"

#include <syslog.h>

#include <cstring>
#include <exception>
#include <vector>

#include "platform/file_store.h"

namespace {

// findRow returns this when no row carries the version; a real index stays below count, so it can
// never equal this.
constexpr uint32_t kNoRow = 0xFFFFFFFFu;

// Linear scan; if two rows carry the same version value, the first one wins.
uint32_t findRow(const MigrationTable* table, uint32_t version) {
  for (uint32_t i = 0; i < table->count; ++i) {
    if (table->steps[i].version == version) return i;
  }
  return kNoRow;
}

// Every function the walk from `source` to `target` calls must be there; a
// table with holes cannot reach the target.
bool pathComplete(const MigrationTable* table, uint32_t source, uint32_t target, bool pseudoSource) {
  const MigrationStep* rows = table->steps;
  if (source < target) {
    // An upgrade runs rows source+1 through target, and each needs its own upgrade and size; e.g.
    // source 2 and target 4 check rows 3 and 4.
    for (uint32_t r = source + 1; r <= target; ++r) {
      if (rows[r].upgrade == nullptr || rows[r].size == nullptr) return false;
    }
    return true;
  }
  // A pseudo-version row has no layout to walk back from.
  if (pseudoSource) return false;
  // A downgrade from row r lands in row r-1's layout, so it needs row r's downgrade and row r-1's
  // size; e.g. source 4 and target 2 check downgrades 4 and 3 and sizes 3 and 2.
  for (uint32_t r = source; r > target; --r) {
    if (rows[r].downgrade == nullptr || rows[r - 1].size == nullptr) return false;
  }
  return true;
}

// Converts one record from the source row's layout to the target row's.
std::vector<uint8_t> migrateRecord(const MigrationTable* table, uint32_t source, uint32_t target,
                                   const uint8_t* record) {
  const MigrationStep* rows = table->steps;
  std::vector<uint8_t> previous;
  const uint8_t* input = record;
  if (source < target) {
    for (uint32_t r = source + 1; r <= target; ++r) {
      // The vector value-initialises its bytes, which gives each conversion the zero-filled
      // destination the table's contract promises.
      std::vector<uint8_t> next(rows[r].size());
      rows[r].upgrade(next.data(), input);
      // After the swap, previous holds the latest output, so the next step can read it as input;
      // the older buffer goes away with next.
      previous.swap(next);
      input = previous.data();
    }
  } else {
    for (uint32_t r = source; r > target; --r) {
      std::vector<uint8_t> next(rows[r - 1].size());
      // Downgrades take the source first, the reverse of upgrade's argument order.
      rows[r].downgrade(input, next.data());
      previous.swap(next);
      input = previous.data();
    }
  }
  return previous;
}

struct LoadSink {
  void* destination;
  uint32_t destinationSize;
  uint32_t recordSize;
};

// With several stored records the last one stays.
bool copyToDestination(void* context, const void* record) {
  const LoadSink* sink = static_cast<const LoadSink*>(context);
  // A record whose layout size differs from the caller's buffer is refused rather than copied, so
  // Run reports failure.
  if (sink->recordSize != sink->destinationSize) return false;
  std::memcpy(sink->destination, record, sink->destinationSize);
  return true;
}

// Returns 0 when the current version has no row or no size; the sink then refuses any nonzero
// destination size.
uint32_t currentRecordSize(const MigrationTable* table, uint32_t currentVersion) {
  if (table == nullptr || table->steps == nullptr) return 0;
  const uint32_t row = findRow(table, currentVersion);
  if (row == kNoRow || table->steps[row].size == nullptr) return 0;
  return table->steps[row].size();
}

}  // namespace

int DataMigrations::Run(uint32_t storedVersion, uint32_t currentVersion, const MigrationTable* table,
                        const void* stored, uint32_t storedSize, void* sinkContext, MigrationSink sink) {
  // Equal versions return before any argument is checked, even with a null table or sink.
  if (storedVersion == currentVersion) return kUnchanged;
  if ((storedVersion != 0 && stored == nullptr) || sink == nullptr) {
    syslog(LOG_ERR, "[E] DataMigrations. args error");
    return kFailed;
  }
  if (table == nullptr || table->steps == nullptr || table->count == 0) {
    syslog(LOG_ERR, "[E] DataMigrations. no migration found for stored");
    return kFailed;
  }
  uint32_t source = findRow(table, storedVersion);
  if (source == kNoRow) {
    syslog(LOG_ERR, "[E] DataMigrations. Restart from initial");
    // An unknown stored version restarts at the version-0 row; the stored bytes are then not read,
    // because that row is a pseudo source.
    source = findRow(table, 0);
    if (source == kNoRow) {
      syslog(LOG_ERR, "[E] DataMigrations. no migration found for stored");
      return kFailed;
    }
  }
  const uint32_t target = findRow(table, currentVersion);
  if (target == kNoRow || table->steps[target].size == nullptr) {
    syslog(LOG_ERR, "[E] DataMigrations. no migration found for current");
    return kFailed;
  }
  // Reached, for example, when an unknown stored version restarts at the version-0 row and the
  // current version is also 0.
  if (source == target) {
    syslog(LOG_ERR, "[E] DataMigrations. undefined behaviour");
    return kFailed;
  }
  const MigrationStep& from = table->steps[source];
  const bool pseudoSource = from.version == 0;
  uint32_t sourceSize = 0;
  // A pseudo source builds exactly one record, from no input.
  uint32_t records = 1;
  if (!pseudoSource) {
    sourceSize = from.size != nullptr ? from.size() : 0;
    // A real layout read from zero bytes (or from a row without a size)
    // would be read past its end.
    if (sourceSize == 0 || storedSize == 0 || storedSize % sourceSize != 0) {
      syslog(LOG_ERR, "[E] DataMigrations. stored data does not match the migration");
      return kFailed;
    }
    // E.g. 200 stored bytes with a 100-byte layout give 2 records, while 250 bytes are rejected
    // above.
    records = storedSize / sourceSize;
  }
  if (!pathComplete(table, source, target, pseudoSource)) {
    syslog(LOG_ERR, "[E] DataMigrations. no migration found for current");
    return kFailed;
  }
  try {
    // A null input reaches the first real row's upgrade, which builds defaults and ignores its
    // source.
    const uint8_t* input = pseudoSource ? nullptr : static_cast<const uint8_t*>(stored);
    for (uint32_t i = 0; i < records; ++i) {
      // One record at a time: the sink has it before the next is made.
      const std::vector<uint8_t> output = migrateRecord(table, source, target, input);
      // A refusing sink stops the walk, but records it already took stay delivered.
      if (!sink(sinkContext, output.data())) return kFailed;
      if (input != nullptr) input += sourceSize;
    }
  } catch (const std::exception&) {
    syslog(LOG_ERR, "[E] DataMigrations. out of memory");
    return kFailed;
  }
  return kMigrated;
}

int DataMigrations::Load(const char* name, uint32_t currentVersion, const MigrationTable* table, void* destination,
                         uint32_t destinationSize) {
  if (destination == nullptr) {
    syslog(LOG_ERR, "[E] DataMigrations. args error");
    return kFailed;
  }
  // Zeroed, so present stays 0 unless GetFileStorageInfo sets it.
  FileStorageInfo info{0, 0, 0};
  GetFileStorageInfo(name, &info);
  uint32_t storedVersion = 0;
  uint32_t storedSize = 0;
  std::vector<uint8_t> stored;
  if (info.present != 0) {
    try {
      // Never empty, so that a stored item of zero bytes still has an address.
      stored.resize(info.size == 0 ? 1 : info.size);
      // Only a nonzero read result counts; otherwise storedVersion stays 0 and the item is rebuilt
      // from defaults below.
      if (ReadFromFileStorage(info.version, name, stored.data(), info.size) != 0) {
        storedVersion = info.version;
        storedSize = info.size;
      }
    } catch (const std::exception&) {
      // Unreadable: rebuilt from defaults below, like a failed read.
    }
  }

  // The record size of the current version lets the sink refuse a table that disagrees with
  // destinationSize.
  LoadSink sink{destination, destinationSize, currentRecordSize(table, currentVersion)};
  int result = Run(storedVersion, currentVersion, table, storedVersion != 0 ? stored.data() : nullptr, storedSize,
                   &sink, copyToDestination);
  if (result == kMigrated) {
    syslog(LOG_NOTICE, "Successfully migrated '%s' from v%08X to v%08X", name, storedVersion, currentVersion);
    return kMigrated;
  }
  if (result == kUnchanged) {
    // When the result is unchanged, Run touched nothing, so the raw bytes are copied here, but
    // only when they exactly fill the destination.
    if (storedSize == destinationSize && storedSize != 0) {
      std::memcpy(destination, stored.data(), destinationSize);
      return kUnchanged;
    }
    syslog(LOG_ERR, "[E] DataMigrations. wrong size of stored data");
  }
  // Every other outcome, whether a failed migration or an unchanged item of the wrong size,
  // rebuilds defaults through the pseudo-version.
  result = Run(0, currentVersion, table, nullptr, 0, &sink, copyToDestination);
  if (result == kMigrated) {
    syslog(LOG_NOTICE, "Successfully migrated '%s' from v%08X to v%08X", name, 0u, currentVersion);
  }
  // "Unchanged" here would mean a table whose current version is the
  // pseudo-version: nothing was built.
  return result == kUnchanged ? kFailed : result;
}

