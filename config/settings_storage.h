// The in-memory settings record: loaded (and migrated in memory) at start-up,
// written back only by a writable storage.
//
// Threads: Load runs once on the entry thread before any consumer exists.
// Afterwards the record is changed in place by the settings handler (MQTT
// thread) and read by the entry when it builds a server; both do so under the
// service's server mutex, which guards `record_` from then on. The deferred
// save runs Save on the timer's thread.
#pragma once

#include <cstdint>
#include <memory>

#include "config/settings_record.h"
#include "core/timer.h"

class SettingsStorage {
 public:
  // Zero-filled record; a stopped 5000 ms deferred-save timer.
  explicit SettingsStorage(bool readOnly);
  virtual ~SettingsStorage();
  SettingsStorage(const SettingsStorage&) = delete;
  SettingsStorage& operator=(const SettingsStorage&) = delete;

  // Writes the record as the current version; false when read-only (nothing
  // is written) or when the store fails ("[E] SettingsStorage. save failed").
  virtual bool Save();
  // Zero-fills the record and loads it through the migration chain; a record
  // that was migrated or rebuilt is saved (by a writable storage). Returns
  // the result of DataMigrations::Load: 2 unchanged, 1 migrated or rebuilt,
  // 0 failed (the record stays zero-filled).
  virtual int Load();

  // Saves 5 s from now (a later call restarts the wait), so that a burst of
  // changes is written once. Nothing is written by a read-only storage.
  void SaveLater();

  uint8_t* record() { return record_; }
  const uint8_t* record() const { return record_; }
  uint8_t* videoSection() { return record_ + kVideoSectionOffset; }
  uint8_t* audioRtspSection() { return record_ + kAudioRtspSectionOffset; }
  bool readOnly() const { return readOnly_; }

 private:
  static void onSaveTimer(void* storage);

  uint8_t record_[kSettingsRecordSize];  // see the thread note above
  const bool readOnly_;
  std::unique_ptr<OneShotTimer> saveTimer_;
};
