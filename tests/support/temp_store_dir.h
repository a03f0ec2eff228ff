// Points the host file store at a fresh private directory for one test and
// removes it afterwards.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

class TempStoreDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/rtspd-store-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("RTSPD_FILE_STORE_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    for (const std::string& name : files()) std::remove(path(name).c_str());  // files and empty folders
    rmdir(dir_.c_str());
    unsetenv("RTSPD_FILE_STORE_DIR");
  }
  // Every entry of the store directory but "." and "..".
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir_.c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      closedir(d);
    }
    return names;
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
};
