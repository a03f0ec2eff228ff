// The migration table of the persisted settings record: 71 rows, the initial
// pseudo-version 0 and the 70 layouts from 0x4167 to the current 0x10230419.
// Built from one data table (the blocks of each layout, and the defaults of
// blocks new in a layout) and one generic field-preserving copy. Any thread.
#pragma once

#include <cstdint>

#include "config/data_migrations.h"

constexpr uint32_t kSettingsMigrationRows = 71;

const MigrationTable* SettingsMigrationTable();
