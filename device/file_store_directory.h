// The folder of the host's persisted-item store (device/file_store.cpp): the
// build's RTSPD_FILE_STORE_DIR, or the environment variable of that name when
// set and non-empty. The service keeps its RTSPS key and certificate there too.
#pragma once

#include <string>

std::string fileStoreDirectory();
