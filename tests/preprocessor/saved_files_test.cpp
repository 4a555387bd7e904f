// Saved file entries written and read back by the test client, and the include-guard report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "preprocessor/md5.h"
#include "probe_cases.h"

namespace {

// The sanitizer's shadow memory cannot be mapped under an address-space limit.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PROBE_UNDER_ASAN 1
#endif
#endif
#ifdef PROBE_UNDER_ASAN
// An empty limit makes tree::run start the probe directly, without the shell and its ulimit.
const char *const memory_limit = "";
#else
// ulimit -v counts in KiB, so this is 262144 x 1024 bytes, or 256 MiB.
const char *const memory_limit = "262144";
#endif

// One scratch folder shared by all runs of a test. Runs start inside it, so a table saved by one
// run can be loaded by the next under its plain name.
struct tree {
  testsupport::scratch_dir dir;
  testsupport::run_result run(const std::vector<std::string> &options, const std::string &limit = "") {
    std::vector<std::string> args;
    // After -c and the script, the shell takes the next argument as $0, here the probe's path, and
    // the options as $@. This passes them on without quoting them again. exec replaces the shell,
    // so the status returned is the probe's own.
    if (!limit.empty()) args = {"/bin/sh", "-c", "ulimit -v " + limit + " && exec \"$0\" \"$@\"", CPP_PROBE_PATH};
    else args = {CPP_PROBE_PATH};
    args.insert(args.end(), options.begin(), options.end());
    testsupport::run_options how;
    how.env = {{"LC_ALL", "C"}, {"TZ", "UTC"}};
    how.cwd = dir.path();
    return testsupport::run(args, how);
  }
};

// Returns the 16 raw digest bytes, not hex. The length is given explicitly because a digest may
// contain zero bytes.
std::string md5_of(const std::string &text) {
  unsigned char out[16];
  md5_of_bytes(text.data(), text.size(), out);
  return std::string(reinterpret_cast<const char *>(out), 16);
}

TEST(SavedFiles, TableHoldsEveryStackedFileSorted) {
  tree t;
  const std::string a = "int a;\n", b = "#ifndef B\n#define B\nint b;\n#endif\n", main = "#include \"a.h\"\n#include \"b.h\"\n#include \"b.h\"\n";
  t.dir.write("a.h", a);
  t.dir.write("b.h", b);
  t.dir.write("t.c", main);
  auto result = t.run({"--save-digests", "table", "t.c"});
  ASSERT_EQ(result.status, 0) << result.err;
  std::string table = testsupport::read_file(t.dir.file("table"));
  // A 16-byte header and 32 bytes per file: 16 + 32 x 3 = 112. b.h is included twice but its guard
  // lets it be stacked once, so it has one entry.
  ASSERT_EQ(table.size(), 16u + 32u * 3);
  uint64_t count;
  std::memcpy(&count, table.data(), 8);
  EXPECT_EQ(count, 3u);
  // The header's second field stays zero because nothing was imported; the next test sees it
  // become 1 after an #import.
  EXPECT_EQ(table.substr(8, 8), std::string(8, '\0'));
  std::vector<std::string> expected;
  for (const std::string &text : {a, b, main}) {
    // Entry layout: size in bytes 0 to 7, digest in bytes 8 to 23, and zeros in the last 8.
    std::string entry(32, '\0');
    int64_t size = static_cast<int64_t>(text.size());
    std::memcpy(entry.data(), &size, 8);
    entry.replace(8, 16, md5_of(text));
    expected.push_back(entry);
  }
  // The order is that of the raw bytes, not of the sizes as numbers. On a little-endian machine a
  // size of 256 (bytes 00 01) would sort before 7.
  std::sort(expected.begin(), expected.end(), [](const std::string &x, const std::string &y) {
    return std::memcmp(x.data(), y.data(), 32) < 0;
  });
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(table.substr(16 + 32 * i, 32), expected[i]) << i;
}

// copy.h has the text of a.h under another name, so a match rests on content, not on path. A table
// saved after #import stops a later #include; one saved after a plain #include stops just a later
// #import.
TEST(SavedFiles, LoadedEntriesStopStacking) {
  tree t;
  t.dir.write("a.h", "int a;\n");
  t.dir.write("copy.h", "int a;\n");
  t.dir.write("import.c", "#import \"a.h\"\n");
  t.dir.write("plain.c", "#include \"a.h\"\n");
  t.dir.write("include.c", "#include \"copy.h\"\nend\n");
  t.dir.write("importing.c", "#import \"copy.h\"\nend\n");
  ASSERT_EQ(t.run({"--set", "warn_deprecated=0", "--save-digests", "once.tab", "import.c"}).status, 0);
  ASSERT_EQ(t.run({"--save-digests", "plain.tab", "plain.c"}).status, 0);
  EXPECT_EQ(testsupport::read_file(t.dir.file("once.tab"))[8], 1);
  EXPECT_EQ(t.run({"--load-digests", "once.tab", "include.c"}).out, "end\n");
  EXPECT_EQ(t.run({"--load-digests", "plain.tab", "include.c"}).out, "int a;\nend\n");
  EXPECT_EQ(t.run({"--set", "warn_deprecated=0", "--load-digests", "plain.tab", "importing.c"}).out, "end\n");
}

TEST(SavedFiles, HostileTablesFailAtOnce) {
  tree t;
  t.dir.write("t.c", "x\n");
  std::string huge(16 + 64, '\0');
  // 2^60 entries of 32 bytes make 2^65 bytes, which wraps to 0 in 64 bits, while the file has room
  // for two entries.
  uint64_t count = uint64_t{1} << 60;
  std::memcpy(huge.data(), &count, 8);
  t.dir.write("huge.tab", huge);
  ASSERT_EQ(t.run({"--save-digests", "good.tab", "t.c"}).status, 0);
  // A table with one entry has 48 bytes; cutting it to 40 keeps the header and 24 of the entry's
  // 32 bytes. The next table ends inside the header.
  t.dir.write("short.tab", testsupport::read_file(t.dir.file("good.tab")).substr(0, 40));
  t.dir.write("header.tab", std::string(5, '\0'));
  for (const char *table : {"huge.tab", "short.tab", "header.tab"}) {
    // A bad table is reported, yet the source is still processed and the status stays 0. The
    // memory limit makes a reservation based on the claimed count fail.
    auto result = t.run({"--load-digests", table, "t.c"}, memory_limit);
    EXPECT_EQ(result.status, 0) << table;
    EXPECT_EQ(result.out, "x\n") << table;
    EXPECT_EQ(result.err, "load_file_digests failed\n") << table;
  }
  // A pipe has no size to check against: the entries are read in steps until the input ends.
  testsupport::run_options how;
  how.cwd = t.dir.path();
  auto piped = testsupport::run({"/bin/sh", "-c", "cat huge.tab | \"$0\" --load-digests /dev/stdin t.c", CPP_PROBE_PATH}, how);
  EXPECT_EQ(piped.err, "load_file_digests failed\n");
  EXPECT_EQ(piped.out, "x\n");
}

// u.h is stacked once and has no guard, so it is listed; g.h has one and is not. With nothing to
// list, the heading is left out too.
TEST(SavedFiles, GuardReport) {
  tree t;
  t.dir.write("u.h", "int u;\n");
  t.dir.write("g.h", "#ifndef G\n#define G\n#endif\n");
  t.dir.write("t.c", "#include \"u.h\"\n#include \"g.h\"\n#include \"g.h\"\n");
  t.dir.write("none.c", "#include \"g.h\"\n");
  auto result = t.run({"--set", "list_includes=1", "t.c"});
  EXPECT_EQ(result.err, "Multiple include guards may be useful for:\nu.h\n");
  EXPECT_EQ(t.run({"--set", "list_includes=1", "none.c"}).err, "");
  // Each record stacked once is listed, sorted by path.
  std::filesystem::create_directories(t.dir.file("d"));
  // The path is built from the including file's folder and not shortened, so u.h is also recorded
  // as d/../u.h and appears twice in the report.
  t.dir.write("d/x.h", "#include \"../u.h\"\n");
  t.dir.write("two.c", "#include \"u.h\"\n#include \"d/x.h\"\n");
  EXPECT_EQ(t.run({"--set", "list_includes=1", "two.c"}).err,
            "Multiple include guards may be useful for:\nd/../u.h\nd/x.h\nu.h\n");
}

}  // namespace
