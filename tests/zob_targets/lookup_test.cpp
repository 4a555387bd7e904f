// Finding targets by exact name, by configuration triplet, through the
// environment and as the default.
#include "zob/core/target_defaults.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/test_support.h"

#include "child_process.h"

namespace {

// Targets are compared by address, so `expected` names the very object that the lookup must
// return, not one that merely looks like it. The name may be an exact target name or a
// configuration triplet, as both go through the same lookup.
struct lookup_row {
  const char *name;
  const zob_target *expected;  // null: no target
};

// One row per pattern (the first name matching it), plus the rows that fall
// through "(next)" and names that match nothing.
const lookup_row lookup_rows[] = {
    {"pe-i386", &zob_pe_i386_vec},
    {"pei-i386", &zob_pei_i386_vec},
    {"binary", &zob_binary_vec},
    {"ihex", &zob_ihex_vec},
    {"elf32-little", &zob_elf32_little_vec},
    {"PE-I386", nullptr},  // exact names are case-sensitive
    {"i386-pc-sysv4", &zob_elf32_i386_vec},
    {"i486-pc-unixware7", &zob_elf32_i386_vec},
    {"i386-unknown-elf", &zob_elf32_i386_vec},
    {"i386-unknown-elfx", nullptr},
    {"i586-pc-sco3.2v5.0", &zob_elf32_i386_vec},
    {"i686-pc-dgux", &zob_elf32_i386_vec},
    {"i386-pc-sysv5", &zob_elf32_i386_vec},
    {"i386-pc-kaos", &zob_elf32_i386_vec},
    {"i386-pc-nto-qnx", &zob_elf32_i386_vec},
    {"i386-pc-aros", &zob_elf32_i386_vec},
    {"i386-pc-chorus", &zob_elf32_i386_vec},
    {"i386-pc-dicos", &zob_elf32_i386_vec},
    {"i386-pc-rtems", &zob_elf32_i386_vec},
    {"i386-pc-dragonfly", &zob_elf32_i386_vec},
    {"i386-pc-netbsdelf", &zob_elf32_i386_vec},
    {"i386-pc-netbsd2-wox", &zob_elf32_i386_vec},
    {"i386-pc-knetbsd-wox", &zob_elf32_i386_vec},
    {"i386-pc-netbsdpe", &zob_pe_i386_vec},
    {"i386-pc-openbsd", &zob_elf32_i386_vec},
    {"i386-pc-netware", &zob_elf32_i386_vec},
    {"i686-pc-linux-wox", &zob_elf32_i386_vec},
    {"i686-pc-linux", nullptr},  // the pattern wants a dash after "linux"
    {"i386-pc-lynxos", &zob_elf32_i386_vec},
    {"i386-pc-wox", &zob_elf32_i386_vec},
    {"i386-pc-moss", &zob_elf32_i386_vec},
    {"i386-pc-beospe", &zob_pe_i386_vec},
    {"i386-pc-beoself", &zob_elf32_i386_vec},
    {"i386-pc-beos", &zob_elf32_i386_vec},
    {"i586-pc-interix3", &zob_pei_i386_vec},
    {"i386-pc-rdos", &zob_elf32_i386_vec},
    {"i686-pc-mingw32", &zob_pe_i386_vec},
    {"i686-pc-cygwin", &zob_pe_i386_vec},
    {"i386-pc-winnt", &zob_pe_i386_vec},
    {"i386-pc-pe", &zob_pe_i386_vec},
    {"i386-pc-chaos", &zob_elf32_i386_vec},
    {"i786-pc-mingw32", &zob_pe_i386_vec},
    {"i886-pc-mingw32", nullptr},
    {"x86_64-pc-linux-wox", nullptr},
    {"x86_64-w64-mingw32", nullptr},
    {"", nullptr},
};

// Neighbouring rows fix the edges of the patterns: "elf" matches but "elfx" does not, "netbsdpe"
// leads to the PE target while "netbsdelf" leads to ELF, and i786 is accepted where i886 is not. A
// pattern that is loosened or moved can therefore change the answer of a row that seems unrelated.
TEST(TargetLookup, NamesAndPatterns) {
  for (const lookup_row &row : lookup_rows) {
    SCOPED_TRACE(row.name);
    // Cleared for each row, so that a bad target error left by an earlier row cannot satisfy the
    // check below.
    zob_set_error(zob_err_ok);
    EXPECT_EQ(_zob_lookup_target(row.name), row.expected);
    if (row.expected == nullptr) EXPECT_EQ(zob_get_error(), zob_err_bad_target);
  }
}

// Patterns take the characters literally: no flag makes '/' or a leading
// '.' special, and no case folding happens.
TEST(TargetLookup, PatternsMatchWithoutFlags) {
  EXPECT_EQ(_zob_lookup_target("i386-a/b-mingw32"), &zob_pe_i386_vec);
  EXPECT_EQ(_zob_lookup_target("i386-.x-cygwin"), &zob_pe_i386_vec);
  EXPECT_EQ(_zob_lookup_target("I386-pc-mingw32"), nullptr);
}

TEST(TargetInfo, ArchitectureAndByteOrder) {
  // `big` and `arch` start with values that the first call must overwrite, so an output that was
  // never written would be noticed.
  bool big = true;
  int leading = 0;
  const char *arch = "x";
  EXPECT_EQ(zob_target_info("elf32-i386", nullptr, &big, &leading, &arch), &zob_elf32_i386_vec);
  EXPECT_FALSE(big);
  EXPECT_EQ(leading, 0);
  EXPECT_STREQ(arch, "i386");

  EXPECT_EQ(zob_target_info("pe-i386", nullptr, &big, &leading, &arch), &zob_pe_i386_vec);
  // The leading character comes back as an int holding the character itself: an underscore for the
  // PE target, and 0 for the ELF one above, which has none.
  EXPECT_EQ(leading, '_');
  EXPECT_STREQ(arch, "i386");

  EXPECT_EQ(zob_target_info("elf32-little", nullptr, &big, &leading, &arch),
            &zob_elf32_little_vec);
  // The generic ELF targets belong to no particular architecture. The call reports success and
  // sets the name to null, which callers have to expect.
  EXPECT_EQ(arch, nullptr);
  EXPECT_EQ(zob_target_info("elf32-big", nullptr, &big, &leading, &arch), &zob_elf32_big_vec);
  EXPECT_TRUE(big);
  EXPECT_EQ(arch, nullptr);

  // Stale values again, this time to show that an unknown name also writes the outputs: false, -1
  // and null. The -1 keeps "no target" apart from the 0 of a target without a leading character.
  big = true;
  leading = 7;
  arch = "x";
  EXPECT_EQ(zob_target_info("no-such-target", nullptr, &big, &leading, &arch), nullptr);
  EXPECT_FALSE(big);
  EXPECT_EQ(leading, -1);
  EXPECT_EQ(arch, nullptr);
}

// The part must be everything that follows a colon, up to the end of the entry. "x86-64" and
// "intel" qualify. "86" ends "i386" but has no colon in front, and "x86" follows a colon but stops
// before the end. The list ends with a null pointer.
TEST(TargetInfo, ArchitecturePartMatching) {
  const char *list[] = {"i386", "i386:x86-64", "i386:x86-64:intel", nullptr};
  const char *found = nullptr;
  EXPECT_TRUE(_zob_match_arch_for_target_part("x86-64", list, &found));
  EXPECT_STREQ(found, "i386:x86-64");
  EXPECT_TRUE(_zob_match_arch_for_target_part("intel", list, &found));
  EXPECT_STREQ(found, "i386:x86-64:intel");
  EXPECT_FALSE(_zob_match_arch_for_target_part("86", list, &found));
  EXPECT_FALSE(_zob_match_arch_for_target_part("x86", list, &found));
}

TEST(DefaultTarget, BuiltInDefaultIsPeObject) {
  run_in_child([] {
    // The variable is consulted when no name is given, so a value inherited from the shell would
    // decide the result. Removing it in the child leaves the parent's environment alone.
    unsetenv("WOXTARGET");
    EXPECT_EQ(zob_find_target(nullptr, nullptr), &zob_pe_i386_vec);
    EXPECT_EQ(zob_find_target("default", nullptr), &zob_pe_i386_vec);
    EXPECT_TRUE(zob_set_default_target("i686-pc-mingw32"));
    EXPECT_EQ(zob_default_targets[0], &zob_pe_i386_vec);
  });
}

TEST(DefaultTarget, SettingByNameAndFailing) {
  run_in_child([] {
    unsetenv("WOXTARGET");
    EXPECT_TRUE(zob_set_default_target("i686-pc-linux-wox"));
    EXPECT_EQ(zob_find_target(nullptr, nullptr), &zob_elf32_i386_vec);
    EXPECT_EQ(zob_find_target("default", nullptr), &zob_elf32_i386_vec);
    // The name is looked up before the default is replaced. When the lookup fails, the first slot
    // still holds the ELF target set above.
    EXPECT_FALSE(zob_set_default_target("x86_64-pc-linux-wox"));
    EXPECT_EQ(zob_get_error(), zob_err_bad_target);
    EXPECT_EQ(zob_default_targets[0], &zob_elf32_i386_vec);
  });
}

TEST(DefaultTarget, EnvironmentTakesPrecedence) {
  run_in_child([] {
    setenv("WOXTARGET", "elf32-little", 1);
    EXPECT_EQ(zob_find_target(nullptr, nullptr), &zob_elf32_little_vec);
    // A name given by the caller wins over the environment.
    EXPECT_EQ(zob_find_target("srec", nullptr), &zob_srec_vec);
    // "default" in the variable leads to the built-in default, just as it does when a caller
    // passes it. The last argument of setenv is 1 because each call has to replace the value set
    // before.
    setenv("WOXTARGET", "default", 1);
    EXPECT_EQ(zob_find_target(nullptr, nullptr), &zob_pe_i386_vec);
    setenv("WOXTARGET", "no-such-target", 1);
    // An unknown name in the variable is an error; the search does not fall back to the built-in
    // default.
    EXPECT_EQ(zob_find_target(nullptr, nullptr), nullptr);
    EXPECT_EQ(zob_get_error(), zob_err_bad_target);
  });
}

}  // namespace

namespace {

TEST(DefaultTarget, OpeningThroughTheEnvironment) {
  run_in_child([] {
    // Lives inside the lambda, so it is destroyed when the body returns. run_in_child leaves
    // through _exit, which runs no destructors of its own.
    testsupport::scratch_dir dir;
    std::string path = dir.write("f", "bytes");
    setenv("WOXTARGET", "elf32-little", 1);
    zob *z = zob_open_read(path.c_str(), nullptr);
    // A failed ASSERT returns from the lambda only. run_in_child then sees the recorded failure
    // and turns it into the child's exit status.
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->target, &zob_elf32_little_vec);
    // A real target named by the variable counts as a choice, so the flag is false. Only
    // "default", or no name at all, sets it.
    EXPECT_FALSE(z->target_was_default);
    zob_close(z);

    setenv("WOXTARGET", "default", 1);
    z = zob_open_read(path.c_str(), nullptr);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->target, &zob_pe_i386_vec);
    EXPECT_TRUE(z->target_was_default);
    // A name given wins over the environment.
    zob *named = zob_open_read(path.c_str(), "i686-pc-linux-wox");
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->target, &zob_elf32_i386_vec);
    EXPECT_FALSE(named->target_was_default);
    zob_close(named);
    zob_close(z);

    setenv("WOXTARGET", "x86_64-pc-linux-wox", 1);
    EXPECT_EQ(zob_open_read(path.c_str(), nullptr), nullptr);
    EXPECT_EQ(zob_get_error(), zob_err_bad_target);
    // Removed first, so that the next failure can only come from the name passed in.
    unsetenv("WOXTARGET");
    EXPECT_EQ(zob_open_read(path.c_str(), "no-such-target"), nullptr);
    EXPECT_EQ(zob_get_error(), zob_err_bad_target);
    // The last open shows that the failures before it left the default as it was.
    z = zob_open_read(path.c_str(), nullptr);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->target, &zob_pe_i386_vec);
    EXPECT_TRUE(z->target_was_default);
    zob_close(z);
  });
}

}  // namespace
