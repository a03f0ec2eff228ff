// Reads, writes and dumps the persisted settings item, for the simulator and
// for people debugging a device.
//
//   settings_tool [--store DIR] info                 version and size of the stored item
//   settings_tool [--store DIR] dump                 the same, and the video and RTSP audio
//                                                    sections decoded (migrated in memory first
//                                                    when the item is older, as the service does)
//   settings_tool [--store DIR] export FILE          the stored bytes, unchanged, into FILE
//   settings_tool [--store DIR] import FILE VERSION  FILE's bytes as the item, with VERSION (hex)
//   settings_tool [--store DIR] defaults             a record built from defaults, current version
//   settings_tool [--store DIR] set video|audio JSON the item (migrated if need be) with one
//                                                    section changed by a settings document
//
// --store points the host file store at DIR (as RTSPD_FILE_STORE_DIR does).
// Migration messages go to syslog and standard error.
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/audio_rtsp_settings_model.h"
#include "config/data_migrations.h"
#include "config/settings_migrations.h"
#include "config/settings_record.h"
#include "config/settings_storage.h"
#include "config/video_settings_model.h"
#include "platform/file_store.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: settings_tool [--store DIR] info | dump | export FILE | import FILE VERSION | defaults |\n"
               "                     set video|audio JSON\n");
  return 2;
}

bool storedInfo(FileStorageInfo& info) {
  GetFileStorageInfo(kSettingsItemName, &info);
  if (info.present == 0) std::fprintf(stderr, "no intact item '%s' in the store\n", kSettingsItemName);
  return info.present != 0;
}

int info() {
  FileStorageInfo stored{};
  if (!storedInfo(stored)) return 1;
  std::printf("item: %s\nversion: 0x%08" PRIX32 "\nsize: %" PRIu32 "\n", kSettingsItemName, stored.version,
              stored.size);
  return 0;
}

bool printModel(const char* name, const JsonObject& model) {
  char text[8192];
  if (model.ToJsonString(text, sizeof text) < 0) return false;
  std::printf("%s: %s\n", name, text);
  return true;
}

int dump() {
  if (info() != 0) return 1;
  std::vector<uint8_t> record(kSettingsRecordSize);
  const int result = DataMigrations::Load(kSettingsItemName, kSettingsVersion, SettingsMigrationTable(),
                                          record.data(), kSettingsRecordSize);
  if (result == 0) return 1;
  if (result == 1) std::printf("(sections below as migrated in memory to v%08" PRIX32 ")\n", kSettingsVersion);
  const VideoSettingsModel video(&record[kVideoSectionOffset]);
  const AudioRtspSettingsModel audio(&record[kAudioRtspSectionOffset]);
  return printModel("video", video) && printModel("audio", audio) ? 0 : 1;
}

int exportItem(const char* file) {
  FileStorageInfo stored{};
  if (!storedInfo(stored)) return 1;
  std::vector<uint8_t> data(stored.size);
  if (ReadFromFileStorage(stored.version, kSettingsItemName, data.data(), stored.size) == 0) {
    std::fprintf(stderr, "the item changed or could not be read\n");
    return 1;
  }
  // Other services keep their secrets in the record too: owner only.
  const int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const bool written = fd >= 0 && write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  if (fd >= 0 && close(fd) != 0) std::fprintf(stderr, "close %s: %s\n", file, std::strerror(errno));
  if (!written) {
    std::fprintf(stderr, "cannot write %s\n", file);
    return 1;
  }
  std::printf("exported v%08" PRIX32 ", %" PRIu32 " bytes\n", stored.version, stored.size);
  return 0;
}

int importItem(const char* file, const char* versionText) {
  char* end = nullptr;
  errno = 0;
  const unsigned long version = std::strtoul(versionText, &end, 16);
  if (errno != 0 || end == versionText || *end != '\0' || version > 0xFFFFFFFFul) return usage();
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", file);
    return 1;
  }
  const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (StoreToFileStorage(static_cast<uint32_t>(version), kSettingsItemName, data.data(),
                         static_cast<uint32_t>(data.size())) == 0) {
    std::fprintf(stderr, "the store refused the item\n");
    return 1;
  }
  return 0;
}

bool keepRecord(void* context, const void* record) {
  std::memcpy(context, record, kSettingsRecordSize);
  return true;
}

int defaults() {
  std::vector<uint8_t> record(kSettingsRecordSize);
  if (DataMigrations::Run(0, kSettingsVersion, SettingsMigrationTable(), nullptr, 0, record.data(), keepRecord) !=
          DataMigrations::kMigrated ||
      StoreToFileStorage(kSettingsVersion, kSettingsItemName, record.data(), kSettingsRecordSize) == 0) {
    return 1;
  }
  return 0;
}

// Starts from the stored values, so a document changes only the keys it holds.
template <typename Model>
bool applyDocument(uint8_t* section, const char* json) {
  Model model(section);
  if (!model.FromJsonString(json, -1)) {
    std::fprintf(stderr, "the document does not parse as these settings\n");
    return false;
  }
  return model.CloneTo(section);
}

int set(const char* which, const char* json) {
  const bool video = std::strcmp(which, "video") == 0;
  if (!video && std::strcmp(which, "audio") != 0) return usage();
  SettingsStorage storage(false);
  if (storage.Load() == 0) return 1;
  const bool applied = video ? applyDocument<VideoSettingsModel>(storage.videoSection(), json)
                             : applyDocument<AudioRtspSettingsModel>(storage.audioRtspSection(), json);
  return applied && storage.Save() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--store") == 0) {
    setenv("RTSPD_FILE_STORE_DIR", argv[2], 1);
    first = 3;
  }
  const int count = argc - first;
  if (count < 1) return usage();
  openlog("settings_tool", LOG_PERROR, LOG_USER);
  const char* command = argv[first];
  const char* const* args = argv + first + 1;
  int result;
  if (std::strcmp(command, "info") == 0 && count == 1) {
    result = info();
  } else if (std::strcmp(command, "dump") == 0 && count == 1) {
    result = dump();
  } else if (std::strcmp(command, "export") == 0 && count == 2) {
    result = exportItem(args[0]);
  } else if (std::strcmp(command, "import") == 0 && count == 3) {
    result = importItem(args[0], args[1]);
  } else if (std::strcmp(command, "defaults") == 0 && count == 1) {
    result = defaults();
  } else if (std::strcmp(command, "set") == 0 && count == 3) {
    result = set(args[0], args[1]);
  } else {
    result = usage();
  }
  closelog();
  return result;
}
