// The library's public core-file queries: the format checks in front of the
// target's core slots, and the generic program-name comparison.
#include <cstring>
#include <deque>
#include <string>

#include "core_builder.h"
#include "tests/zob_elf/elf_fixtures.h"

namespace {

using coretest::core_file;
using elftest::holder;
using testsupport::scratch_dir;

// A core with signal 6, process 77 and program name "sleep". Only the command line varies, so
// tests can set it against the program name.
core_file sleep_core(const std::string &command) {
  core_file c;
  c.notes = {{"CORE", 1, coretest::i386_prstatus(6, 77)},
             {"CORE", 3, coretest::i386_prpsinfo(77, "sleep", command)}};
  c.segments = {{1, 5, 0x8048000, 0x10, 0x10, 0x1000}};
  c.build();
  return c;
}

// Null when the file cannot be opened or is not a core; in the second case the descriptor is
// closed here.
zob *open_core(const scratch_dir &dir, const std::string &name, const std::string &bytes) {
  // A deque does not move its elements when it grows, so c_str() pointers handed out earlier stay
  // valid. In a vector, growth would move short strings and leave those pointers dangling.
  static std::deque<std::string> names;  // the descriptor keeps its name
  names.push_back(dir.write(name, bytes));
  zob *z = zob_open_read(names.back().c_str(), nullptr);
  if (z != nullptr && !zob_recognize(z, zob_format_core)) {
    zob_close(z);
    return nullptr;
  }
  return z;
}

std::string program_image() {
  elftest::image exe;
  exe.type = ELF_ET_EXEC;
  exe.entry = 0x8048000;
  exe.sections = {{".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0x8048000, "\xc3"}};
  return exe.build();
}

// The recorded command line ends in a blank, "sleep 100 ", and the query gives it back without it.
TEST(ZobCoreQueries, CoreFileAnswersThroughItsTarget) {
  scratch_dir dir;
  holder core(open_core(dir, "core", sleep_core("sleep 100 ").bytes));
  ASSERT_NE(core.z, nullptr) << zob_error_message(zob_get_error());
  EXPECT_STREQ(zob_core_command_line(core), "sleep 100");
  EXPECT_EQ(zob_core_signal(core), 6);
  EXPECT_EQ(zob_core_pid(core), 77);
}

TEST(ZobCoreQueries, OtherFormatsAreInvalidOperations) {
  scratch_dir dir;
  holder object(elftest::open_object(dir, program_image()));
  ASSERT_NE(object.z, nullptr);
  for (zob *z : {object.z, static_cast<zob *>(nullptr)}) {
    // Reset before each query, so that the error seen afterwards was set by that query and not
    // left by the one before.
    zob_set_error(zob_err_ok);
    EXPECT_EQ(zob_core_command_line(z), nullptr);
    EXPECT_EQ(zob_get_error(), zob_err_invalid_op);
    zob_set_error(zob_err_ok);
    EXPECT_EQ(zob_core_signal(z), 0);
    EXPECT_EQ(zob_get_error(), zob_err_invalid_op);
    zob_set_error(zob_err_ok);
    EXPECT_EQ(zob_core_pid(z), 0);
    EXPECT_EQ(zob_get_error(), zob_err_invalid_op);
  }
}

TEST(ZobCoreQueries, MatchesProgramWantsACoreAndAnObject) {
  scratch_dir dir;
  holder core(open_core(dir, "core", sleep_core("sleep 100 ").bytes));
  holder sleep(elftest::open_object_file(dir.write("sleep", program_image())));
  holder cat(elftest::open_object_file(dir.write("cat", program_image())));
  ASSERT_TRUE(core.z != nullptr && sleep.z != nullptr && cat.z != nullptr);

  // Two objects, two cores, the pair swapped, and null on either side: each must give the
  // wrong-format error, not just a plain false.
  struct {
    zob *core;
    zob *program;
  } wrong[] = {{sleep, sleep}, {core, core}, {sleep, core}, {nullptr, sleep}, {core, nullptr}};
  for (const auto &pair : wrong) {
    zob_set_error(zob_err_ok);
    EXPECT_FALSE(zob_core_matches_program(pair.core, pair.program));
    EXPECT_EQ(zob_get_error(), zob_err_wrong_format);
  }
  // The ELF slot compares the recorded program name.
  EXPECT_TRUE(zob_core_matches_program(core, sleep));
  // Both programs have the same contents, so only the file name can make the difference.
  EXPECT_FALSE(zob_core_matches_program(core, cat));
}

TEST(ZobCoreQueries, GenericAnswerComparesBaseNames) {
  scratch_dir dir;
  holder by_path(open_core(dir, "core1", sleep_core("/usr/bin/sleep 100 ").bytes));
  holder bare(open_core(dir, "core2", sleep_core("sleep").bytes));
  // The last slash of this line belongs to the argument. Cutting the whole line at that slash
  // would give "sleep"; the program is the first word, "cat".
  holder arguments_with_slash(open_core(dir, "core3", sleep_core("cat /tmp/sleep ").bytes));
  // Dropping the last note, the process information, leaves a core without a command line. The
  // file has to be built again because sleep_core() already built it with that note.
  core_file anonymous = sleep_core("");
  anonymous.notes.pop_back();
  anonymous.build();
  holder no_command(open_core(dir, "core4", anonymous.bytes));
  holder sleep(elftest::open_object_file(dir.write("sleep", program_image())));
  holder cat(elftest::open_object_file(dir.write("cat", program_image())));
  ASSERT_TRUE(by_path.z && bare.z && arguments_with_slash.z && no_command.z && sleep.z && cat.z);
  // Makes sure the program's name has a directory part; without one the base name comparison would
  // not be exercised.
  ASSERT_NE(std::strchr(sleep->filename, '/'), nullptr);

  EXPECT_TRUE(_zob_generic_core_matches_program(by_path, sleep));
  EXPECT_FALSE(_zob_generic_core_matches_program(by_path, cat));
  EXPECT_TRUE(_zob_generic_core_matches_program(bare, sleep));
  EXPECT_FALSE(_zob_generic_core_matches_program(arguments_with_slash, sleep));
  EXPECT_TRUE(_zob_generic_core_matches_program(arguments_with_slash, cat));

  // Whatever is unknown matches.
  EXPECT_TRUE(_zob_generic_core_matches_program(no_command, cat));
  EXPECT_TRUE(_zob_generic_core_matches_program(nullptr, cat));
  EXPECT_TRUE(_zob_generic_core_matches_program(by_path, nullptr));
  // The name is taken away only for this one check and put back before the holder lets go of the
  // descriptor.
  const char *name = cat->filename;
  cat->filename = nullptr;
  EXPECT_TRUE(_zob_generic_core_matches_program(by_path, cat));
  cat->filename = name;
}

}  // namespace
