// The file layer driven in-process: default and command-line includes, the precompiled-header
// probe, and descriptors left as they were.
#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lexer_fixture.h"
#include "preprocessor/cpp_directives.h"
#include "support/test_support.h"

namespace {

using lexertest::lexer_reader;
using lexertest::reports;

// Changes the working directory for one scope. The old path is stored by the member initialiser,
// before the constructor body moves away. Tests declare the guard after the scratch directory, so
// it is destroyed first and the process has left that directory before the directory object goes.
struct cwd_guard {
  std::string saved = std::filesystem::current_path();
  explicit cwd_guard(const std::string &to) { std::filesystem::current_path(to); }
  ~cwd_guard() { std::filesystem::current_path(saved); }
};

void write_file(const std::string &path, const std::string &text) {
  // A plain name such as "m.c" has an empty parent path, and then there is no directory to create.
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent);
  std::ofstream(path, std::ios::binary) << text;
}

// Reads to the end of the input, which also runs the directives on the way. Each spelling is
// followed by a space, so a single token x gives "x ".
std::string all_text(cpp_instance *reader) {
  std::string out;
  for (const cpp_lexeme *token = cpp_next_token(reader); token->kind != tok_eof; token = cpp_next_token(reader))
    out += reinterpret_cast<const char *>(cpp_token_text(reader, token)) + std::string(" ");
  return out;
}

// Counts the entries of /proc/self/fd, leaving out "." and "..". The descriptor that opendir
// itself holds is counted in every call, so it cancels out when two results are compared.
int open_descriptors() {
  int count = 0;
  DIR *dir = opendir("/proc/self/fd");
  while (dirent *entry = readdir(dir)) count += entry->d_name[0] != '.';
  closedir(dir);
  return count;
}

TEST(IncludeFiles, DefaultIsSilentCommandLineIsFatal) {
  testsupport::scratch_dir dir;
  cwd_guard here(dir.path());
  write_file("m.c", "x\n");
  write_file("inc/other.h", "");
  cpp_search_dir inc{};  // outlives the reader, which frees the name map it reads into it
  inc.name = "inc";
  lexer_reader r;
  cpp_apply_settings(r.reader);
  cpp_set_search_chains(r.reader, &inc, &inc, false);
  ASSERT_NE(cpp_read_main(r.reader, "m.c"), nullptr);
  // The same missing file is tried both ways: the default include only returns false, while the
  // command-line one also leaves a fatal report. Neither disturbs the main file, whose x is still
  // read afterwards.
  EXPECT_FALSE(cpp_include_default(r.reader, "absent.h"));
  EXPECT_TRUE(reports().empty());
  EXPECT_FALSE(cpp_include_from_cmdline(r.reader, "absent.h"));
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0].level, diag_fatal);
  EXPECT_EQ(reports()[0].text, "absent.h: No such file or directory");
  EXPECT_EQ(all_text(r.reader), "x ");
  EXPECT_TRUE(cpp_was_included(r.reader, "m.c") || !cpp_was_included(r.reader, "absent.h"));
}

int pch_probes = 0;
std::string pch_read;
int accept_pch(cpp_instance *, const char *, int) {
  ++pch_probes;
  return 1;
}
void read_pch(cpp_instance *, const char *path, int descriptor, const char *) {
  pch_read = path;
  // The hook is handed an open descriptor and has to close it, or the count at the end of the test
  // would be one too high.
  close(descriptor);
}

TEST(IncludeFiles, PrecompiledCandidateOnlyForTheFirstInclude) {
  testsupport::scratch_dir dir;
  cwd_guard here(dir.path());
  write_file("m.c", "#include \"a.h\"\n#include \"b.h\"\n");
  write_file("a.h", "a\n");
  write_file("a.h.vch", "pch");
  write_file("b.h", "b\n");
  write_file("b.h.vch", "pch");
  lexer_reader r;
  // These globals outlive a test run, so they are reset for the case where the test is repeated in
  // one process.
  pch_probes = 0;
  pch_read.clear();
  cpp_hooks_of(r.reader)->valid_pch = accept_pch;
  cpp_hooks_of(r.reader)->read_pch = read_pch;
  cpp_apply_settings(r.reader);
  int before = open_descriptors();
  ASSERT_NE(cpp_read_main(r.reader, "m.c"), nullptr);
  // The accepted a.h.vch stands in for a.h, so the token a never appears. b.h is read as text
  // although b.h.vch exists too, because only the first include is probed.
  EXPECT_EQ(all_text(r.reader), "b ");
  EXPECT_EQ(pch_probes, 1);
  EXPECT_EQ(pch_read, "a.h.vch");
  cpp_finish_job(r.reader, nullptr);
  EXPECT_EQ(open_descriptors(), before);
}

TEST(IncludeFiles, ManyIncludesLeaveDescriptorsAsTheyWere) {
  testsupport::scratch_dir dir;
  cwd_guard here(dir.path());
  std::string text;
  for (int i = 0; i < 1000; ++i)
    text += i % 3 == 0 ? "#include \"nothere" + std::to_string(i) + ".h\"\n" : "#include \"h" + std::to_string(i % 7) + ".h\"\n";
  write_file("m.c", text);
  for (int i = 0; i < 7; ++i) write_file("h" + std::to_string(i) + ".h", "h\n");
  std::filesystem::create_directories("d.h");
  write_file("n.c", "#include \"d.h\"\n");
  int before = open_descriptors();
  {
    lexer_reader r;
    cpp_settings_of(r.reader)->deps_style = 1;
    // With this setting the missing headers are not reported, which is why the list of reports is
    // expected to stay empty.
    cpp_settings_of(r.reader)->deps_missing_files = 1;
    cpp_apply_settings(r.reader);
    ASSERT_NE(cpp_read_main(r.reader, "m.c"), nullptr);
    all_text(r.reader);
    EXPECT_TRUE(reports().empty());
    cpp_finish_job(r.reader, nullptr);
    EXPECT_EQ(open_descriptors(), before);
  }
  {
    lexer_reader r;
    cpp_apply_settings(r.reader);
    ASSERT_NE(cpp_read_main(r.reader, "n.c"), nullptr);
    all_text(r.reader);
    ASSERT_EQ(reports().size(), 1u);
    // A directory that matches the name is treated like a missing file. This reader has no
    // dependency settings, so the report does appear.
    EXPECT_EQ(reports()[0].text, "d.h: No such file or directory");
  }
  // The second reader is only destroyed, without cpp_finish_job, and must still leave no
  // descriptor open.
  EXPECT_EQ(open_descriptors(), before);
}

TEST(IncludeFiles, DefineTextForms) {
  // Until macro bodies exist a definition only has to run its directive without complaint.
  lexer_reader r;
  cpp_apply_settings(r.reader);
  // The forms tried are a bare name, a name with nothing after the equals sign, and a name with a
  // parameter list.
  cpp_define_text(r.reader, "A");
  cpp_define_text(r.reader, "B=");
  cpp_define_text(r.reader, "f(a)=a+1");
  cpp_undefine_text(r.reader, "A");
  cpp_install_builtins(r.reader, true);
  EXPECT_TRUE(reports().empty());
}

}  // namespace
