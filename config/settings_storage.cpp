/*
 * Keeps the settings record in memory and writes it through the file store. Load zero-fills the
 * record and runs the migration chain, and saves straight away when the record was migrated or
 * rebuilt. SaveLater restarts a one-shot timer whose callback calls Save on the timer's thread.
 */
#include "config/settings_storage.h"

#include <syslog.h>

#include <cstring>

#include "config/data_migrations.h"
#include "config/settings_migrations.h"
#include "platform/file_store.h"

namespace {
// Coalesces a burst of changes into one write of the shared record.
constexpr uint32_t kSaveDelayMs = 5000;
}  // namespace

SettingsStorage::SettingsStorage(bool readOnly)
    : readOnly_(readOnly), saveTimer_(new OneShotTimer(kSaveDelayMs, &SettingsStorage::onSaveTimer, this)) {
  std::memset(record_, 0, sizeof record_);
}

SettingsStorage::~SettingsStorage() = default;

// The timer passes back the `this` given at construction as an untyped pointer, and the cast
// restores it.
void SettingsStorage::onSaveTimer(void* storage) { static_cast<SettingsStorage*>(storage)->Save(); }

bool SettingsStorage::Save() {
  if (readOnly_) return false;
  if (StoreToFileStorage(kSettingsVersion, kSettingsItemName, record_, kSettingsRecordSize) == 0) {
    syslog(LOG_ERR, "[E] SettingsStorage. save failed");
    return false;
  }
  return true;
}

int SettingsStorage::Load() {
  std::memset(record_, 0, sizeof record_);
  const int result = DataMigrations::Load(kSettingsItemName, kSettingsVersion, SettingsMigrationTable(), record_,
                                          kSettingsRecordSize);
  // Only a migrated or rebuilt record is written here; an unchanged or failed load writes nothing.
  if (result == DataMigrations::kMigrated) Save();
  return result;
}

void SettingsStorage::SaveLater() {
  if (!readOnly_) saveTimer_->Start();
}
