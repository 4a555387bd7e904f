// A copy whose ELF output cannot be written fails cleanly: status 1, the
// error and nothing else, no output left, and nothing the output's back end
// made for the write is lost (in the sanitizer tree the leak checker would
// change the status).
#include <sys/stat.h>

#include "strip_fixture.h"

using namespace strip_fixture;

namespace {

// The object with `.text`'s alignment so large that the output cannot hold it.
std::string object_too_big_to_write(const scratch_dir &dir) {
  std::string bytes = testsupport::read_file(loc_object(dir, target::elf_i386));
  auto headers = testsupport::elf32_section_headers(bytes);
  size_t align_field = headers.at(".text").offset + 32;
  bytes.replace(align_field, 4, std::string("\x10\x00\x00\xe2", 4));
  return dir.write("big.o", bytes);
}

std::string ar_member(const std::string &name, const std::string &data) {
  char header[61];
  snprintf(header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", (name + "/").c_str(), "0",
           "0", "0", "100644", data.size());
  return std::string(header) + data + (data.size() % 2 ? "\n" : "");
}

bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

struct failed_write_case {
  const char *name;
  bool archive;     // the object is the second member of an archive
  bool copy_mode;   // tranbeck IN OUT, else strip -o OUT IN
};

const failed_write_case failed_write_cases[] = {
    {"strip_object", false, false},
    {"copy_object", false, true},
    {"strip_archive", true, false},
    {"copy_archive", true, true},
};

class FailedElfWrite : public ::testing::TestWithParam<failed_write_case> {};

TEST_P(FailedElfWrite, FailsWithNothingLeftOrLost) {
  const failed_write_case &c = GetParam();
  scratch_dir dir;
  std::string input = object_too_big_to_write(dir);
  std::string shown = dir.path() + "/out";
  if (c.archive) {
    std::string good = testsupport::read_file(loc_object(dir, target::elf_i386));
    input = dir.write("lib.a", "!<arch>\n" + ar_member("good.o", good) +
                                   ar_member("big.o", testsupport::read_file(input)));
    // A member is named by the archive it came from.
    shown = input + "(big.o)";
  }
  std::string out = dir.path() + "/out";
  run_result r = c.copy_mode ? tranbeck({input, out}) : strip({"-o", out, input});
  EXPECT_EQ(r.status, 1) << r.err;
  std::string program = c.copy_mode ? tranbeck_prog : strip_prog;
  // The section write meets the failed layout and the close refuses the same
  // way: no second layout, whose half-made state the library would assert on.
  EXPECT_EQ(r.err, program + ":" + shown + "[.text]: File too big\n" + program + ":" + shown +
                       ": File too big\n");
  EXPECT_EQ(r.err.find("assertion fail"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("LeakSanitizer"), std::string::npos) << r.err;
  EXPECT_FALSE(exists(out));
}

INSTANTIATE_TEST_SUITE_P(Copies, FailedElfWrite, ::testing::ValuesIn(failed_write_cases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
