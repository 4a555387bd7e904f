// Source names: their canonical form and the check against the notes time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "in_process.h"

namespace {

using namespace tallytest;

// Checks how source names are reduced to one form and how sources are compared with the time of
// the notes. Relative names depend on the working directory, so current_dir saves it, switches for
// the length of a scope and then switches back. One test calls the path function directly, one
// runs the tool and reads its messages, and one looks at the tables left in this process.
class current_dir {
 public:
  explicit current_dir(const std::string &path) : old_(std::filesystem::current_path()) { chdir(path.c_str()); }
  ~current_dir() { chdir(old_.c_str()); }

 private:
  std::filesystem::path old_;
};

std::string normalized(const std::string &path) {
  char *text = normalize_path_name(path.c_str());
  std::string result = text;
  // The returned text is owned by the caller, so it is copied before being freed.
  std::free(text);
  return result;
}

TEST(TallyrepSourceNames, Normalize) {
  tally_dir dir;
  std::filesystem::create_directories(dir.file("w/in"));
  std::filesystem::create_directories(dir.file("x"));
  // From w, the folders in and ../x exist but d does not. A name before ".." is dropped only if it
  // exists: "in/../h.h" becomes "h.h", while "d/../e" stays.
  current_dir in(dir.file("w"));
  const std::string root = dir.path();
  const struct {
    std::string path, expected;
  } cases[] = {
      {"a/./b", "a/b"},
      {"a//b/", "a/b"},
      {"../x/../y", "../y"},
      {root + "/x/../y", root + "/y"},
      {"/tmp/../y", "/y"},
      {"d/../e", "d/../e"},
      {"../../a", "../../a"},
      {"in/../h.h", "h.h"},
      {"./in/./", "in"},
      {"in/..", ""},
      {"d/../in/../f", "d/../in/../f"},
  };
  for (const auto &c : cases) EXPECT_EQ(normalized(c.path), c.expected) << c.path;
}

TEST(TallyrepSourceNames, NewerSourceReportedOncePerSource) {
  tally_dir dir;
  word_file notes;
  notes.header(notes_magic, 0x1234).function(1, 0x11, 0x22, "main", "a.c", 1).blocks(2);
  notes.function(2, 1, 2, "f", "a.c", 5).blocks(2).function(3, 1, 2, "h", "h.h", 1).blocks(2);
  dir.write("a.tlyn", notes.bytes(), 100);
  // At 10 seconds old, both sources are newer than the notes at 100.
  dir.write("a.c", t1_source, 10);
  dir.write("h.h", "int h;\n", 10);
  auto result = dir.run({"-n", "a.c"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err,
            "a.c:source file is newer than notes file 'a.tlyn'\n"
            "(the message is only displayed one per source file)\n"
            "h.h:source file is newer than notes file 'a.tlyn'\n"
            "a.tlyd:cannot open data file, assuming not executed\n"
            "a.tlyn:no lines for 'main'\na.tlyn:no lines for 'f'\na.tlyn:no lines for 'h'\n");
}

TEST(TallyrepSourceNames, OneRecordForTwoSpellings) {
  tally_dir dir;
  std::filesystem::create_directories(dir.file("inc"));
  word_file notes;
  // As inc exists, "inc/../h.h" reduces to "h.h": two names, one source.
  notes.header(notes_magic, 0x1234).function(1, 0x11, 0x22, "main", "inc/../h.h", 1).function(2, 1, 2, "f", "h.h", 5);
  dir.write("a.tlyn", notes.bytes(), 100);
  current_dir in(dir.path());
  processed_input input(dir, "a.c");
  EXPECT_EQ(tally.source_count, 1u);
  EXPECT_EQ(tally.name_count, 2u);
  EXPECT_STREQ(tally.sources[0].name, "h.h");
}

}  // namespace
