/*
 * Checks exact and case-insensitive string equality in table form, where a null on either side
 * makes both comparisons false, and an exact comparison limited to the first n characters.
 */
#include "common/string_util.h"

#include <gtest/gtest.h>

TEST(StringUtil, EqualityRules) {
  struct Row {
    const char* a;
    const char* b;
    bool exact;
    bool ignoreCase;
  };
  const Row rows[] = {
      {"users/list/rtsp", "users/list/rtsp", true, true},
      {"Admin", "admin", false, true},
      {"admin", "admin2", false, false},
      {"", "", true, true},
      {nullptr, "x", false, false},
      {"x", nullptr, false, false},
      {nullptr, nullptr, false, false},
      {"a[", "A{", false, false},  // '[' and '{' differ by 0x20 but are not letters
  };
  for (const auto& r : rows) {
    EXPECT_EQ(StringEquals(r.a, r.b), r.exact) << (r.a ? r.a : "null") << " / " << (r.b ? r.b : "null");
    EXPECT_EQ(StringEqualsIgnoreCase(r.a, r.b), r.ignoreCase) << (r.a ? r.a : "null");
  }
}

TEST(StringUtil, LengthLimitedEquality) {
  // Both paths share their first 15 characters, "settings/video/", so a limit of 15 compares
  // equal; the 16th character, 'g' against 'x', makes a limit of 16 unequal.
  EXPECT_TRUE(StringEquals("settings/video/get", "settings/video/xyz", 15));
  EXPECT_FALSE(StringEquals("settings/video/get", "settings/video/xyz", 16));
  EXPECT_FALSE(StringEquals(nullptr, "a", 1));
}
