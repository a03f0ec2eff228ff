// DataMigrations::Run over the settings table with arbitrary stored bytes and
// versions, in both directions.
//
// Input: byte 0 picks the stored version (a table row, or the raw word in
// bytes 3..6), byte 1 the current version (a table row), byte 2 the amount of
// stored data (the payload as it is, or 0..3 whole records of the stored
// layout tiled from the payload); the payload follows byte 6.
//
// Properties: no read or write outside the buffers (the sanitizers watch
// each record the sink copies); equal versions give 2; a migration hands the
// sink one record per stored record, each of the current layout's size.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/byte_order.h"
#include "config/settings_migrations.h"

namespace {

struct Sink {
  uint32_t recordSize;
  uint32_t calls = 0;
  std::vector<uint8_t> copy;
};

bool take(void* context, const void* record) {
  Sink* sink = static_cast<Sink*>(context);
  std::memcpy(sink->copy.data(), record, sink->recordSize);
  ++sink->calls;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 7) return 0;
  const MigrationTable* table = SettingsMigrationTable();
  const uint32_t rows = table->count;
  const MigrationStep* storedRow = data[0] < rows ? &table->steps[data[0]] : nullptr;
  const uint32_t storedVersion = storedRow != nullptr ? storedRow->version : readLe32(data + 3);
  const MigrationStep& currentRow = table->steps[1 + data[1] % (rows - 1)];
  const uint8_t* payload = data + 7;
  const size_t payloadSize = size - 7;

  std::vector<uint8_t> stored;
  if ((data[2] & 0x80) != 0 || storedRow == nullptr || storedRow->size == nullptr) {
    stored.assign(payload, payload + payloadSize);
  } else {
    stored.resize(static_cast<size_t>(data[2] % 4) * storedRow->size());
    for (size_t i = 0; i < stored.size() && payloadSize > 0; ++i) stored[i] = payload[i % payloadSize];
  }

  Sink sink{currentRow.size(), 0, std::vector<uint8_t>(currentRow.size())};
  const int result = DataMigrations::Run(storedVersion, currentRow.version, table,
                                         stored.empty() ? nullptr : stored.data(),
                                         static_cast<uint32_t>(stored.size()), &sink, take);
  if ((result == 2) != (storedVersion == currentRow.version)) std::abort();
  if (result == 1) {
    // The raw word may name a listed version too; the first row with it counts.
    const MigrationStep* source = nullptr;
    for (uint32_t i = 0; i < rows && source == nullptr; ++i) {
      if (table->steps[i].version == storedVersion) source = &table->steps[i];
    }
    const bool real = source != nullptr && source->version != 0;
    const uint32_t expected = real ? static_cast<uint32_t>(stored.size() / source->size()) : 1;
    if (sink.calls != expected) std::abort();
  } else if (sink.calls != 0) {
    std::abort();
  }
  return 0;
}
