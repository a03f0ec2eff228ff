#include "common/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <utility>

namespace {

bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Both ends of a fresh pipe; whatever the test leaves open is closed here.
struct PipeEnds {
  PipeEnds() { EXPECT_EQ(pipe(fds), 0); }
  ~PipeEnds() {
    for (int fd : fds)
      if (isOpen(fd)) close(fd);
  }
  int fds[2] = {-1, -1};
};

TEST(UniqueFd, ClosesExactlyWhatItOwns) {
  PipeEnds ends;
  const int a = ends.fds[0];
  const int b = ends.fds[1];
  {
    UniqueFd owner(a);
    EXPECT_EQ(owner.get(), a);
    UniqueFd moved(std::move(owner));
    EXPECT_EQ(owner.get(), -1);
    EXPECT_EQ(moved.get(), a);
    owner = UniqueFd(b);  // owner was empty: nothing closes
    EXPECT_TRUE(isOpen(a));
    EXPECT_TRUE(isOpen(b));
    owner = std::move(moved);  // b is replaced, so it closes
    EXPECT_FALSE(isOpen(b));
    EXPECT_TRUE(isOpen(a));
    owner.reset(a);  // the held descriptor itself: kept open
    EXPECT_TRUE(isOpen(a));
  }
  EXPECT_FALSE(isOpen(a));  // closed with its last owner
}

TEST(UniqueFd, ReleaseHandsTheDescriptorBack) {
  PipeEnds ends;
  {
    UniqueFd owner(ends.fds[0]);
    EXPECT_EQ(owner.release(), ends.fds[0]);
    EXPECT_FALSE(owner.valid());
  }
  EXPECT_TRUE(isOpen(ends.fds[0]));
}

TEST(UniqueFd, NegativeMeansNone) {
  for (const int fd : {-1, -2, -100}) {
    UniqueFd owner(fd);
    EXPECT_FALSE(owner.valid());
    EXPECT_EQ(owner.get(), -1);
  }
  // Descriptor 0 is a descriptor like any other.
  PipeEnds ends;
  const int saved = dup(0);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(dup2(ends.fds[0], 0), 0);
  {
    UniqueFd zero(0);
    EXPECT_TRUE(zero.valid());
  }
  EXPECT_FALSE(isOpen(0));
  ASSERT_EQ(dup2(saved, 0), 0);
  close(saved);
}

}  // namespace
