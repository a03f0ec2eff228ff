#include "common/atomic_file.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/temp_store_dir.h"

namespace {

// A fresh folder per test; whatever is left in it goes with it.
class AtomicFile : public TempStoreDir {
 protected:
  std::string contents(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  AtomicWriteResult write(const std::string& name, const std::string& text, mode_t mode = 0600) {
    return writeFileAtomically(path(name), text.data(), text.size(), mode);
  }
};

TEST_F(AtomicFile, WritesThenReplacesLeavingOnlyTheFile) {
  AtomicWriteResult result = write("item", "first contents");
  EXPECT_EQ(result.status, AtomicWriteStatus::Written);
  EXPECT_EQ(result.error, 0);
  EXPECT_EQ(contents("item"), "first contents");

  result = write("item", "2nd");
  EXPECT_EQ(result.status, AtomicWriteStatus::Written);
  EXPECT_EQ(contents("item"), "2nd");  // shorter: nothing of the old file stays
  result = write("item", "");
  EXPECT_EQ(result.status, AtomicWriteStatus::Written);
  EXPECT_EQ(contents("item"), "");
  EXPECT_EQ(files(), std::vector<std::string>{"item"});
}

// fchmod, not the mode of open(): the umask must not narrow it.
TEST_F(AtomicFile, ModeIsExactlyTheOneAskedFor) {
  const mode_t saved = umask(027);
  for (const mode_t mode : {mode_t{0600}, mode_t{0644}, mode_t{0640}}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(write("item", "x", mode).status, AtomicWriteStatus::Written);
    struct stat st {};
    ASSERT_EQ(stat(path("item").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
  umask(saved);
}

TEST_F(AtomicFile, MissingFolderMakesNoTemporary) {
  const std::string text = "x";
  const AtomicWriteResult result = writeFileAtomically(path("absent/item"), text.data(), text.size(), 0600);
  EXPECT_EQ(result.status, AtomicWriteStatus::NoTemporary);
  EXPECT_EQ(result.error, ENOENT);
}

// The rename cannot replace a folder: the temporary file goes, the folder stays.
TEST_F(AtomicFile, FailedRenameRemovesTheTemporary) {
  ASSERT_EQ(mkdir(path("item").c_str(), 0700), 0);
  const AtomicWriteResult result = write("item", "contents");
  EXPECT_EQ(result.status, AtomicWriteStatus::Failed);
  EXPECT_EQ(result.error, EISDIR);
  EXPECT_EQ(files(), std::vector<std::string>{"item"});
}

// A file size limit makes the write itself fail part way: the old file stays
// whole and no temporary is left.
TEST_F(AtomicFile, FailedWriteKeepsTheOldFileAndRemovesTheTemporary) {
  ASSERT_EQ(write("item", "old").status, AtomicWriteStatus::Written);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const sighandler_t savedHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 4;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const AtomicWriteResult result = write("item", "longer than four bytes");
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, savedHandler);
  EXPECT_EQ(result.status, AtomicWriteStatus::Failed);
  EXPECT_EQ(result.error, EFBIG);
  EXPECT_EQ(contents("item"), "old");
  EXPECT_EQ(files(), std::vector<std::string>{"item"});
}

}  // namespace
