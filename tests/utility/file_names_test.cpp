/*
 * Tests path comparison and hashing, base names, path resolution, the cached working and temporary
 * directories, temporary files and process exit. The two directory lookups keep their first answer
 * for the life of the process, so each case gets a forked child with its own environment, and the
 * child reports through standard error. Small exit codes from the child tell a failed setup step
 * from a wrong answer. File system cases work inside a scratch directory made for the test.
 */
#include "utility/file_names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "support/test_support.h"

namespace {

using utility_test::run_in_child;

// A comparison function promises the sign of its result and not its size, so results are reduced
// to -1, 0 or 1.
int sign(int v) { return (v > 0) - (v < 0); }

TEST(FileNames, Compare) {
  struct row {
    const char *a, *b;
    int expect;
  };
  // Comparison is exact here: case counts, and '/' sorts before the backslash as a different
  // character. The 0xff row shows that bytes compare as unsigned, since a signed char would put it
  // before 'a'.
  const row rows[] = {
      {"abc", "abc", 0}, {"a", "b", -1},   {"b", "a", 1},       {"A", "a", -1},
      {"/", "\\", -1},   {"ab", "abc", -1}, {"\xff", "a", 1},    {"dir/x", "dir\\x", -1},
  };
  for (const row &r : rows) {
    EXPECT_EQ(sign(path_compare(r.a, r.b)), r.expect) << r.a << " " << r.b;
    EXPECT_EQ(path_equal(r.a, r.b), r.expect == 0) << r.a << " " << r.b;
  }
  EXPECT_EQ(path_compare_n("abcX", "abcY", 3), 0);
  EXPECT_LT(path_compare_n("abcX", "abcY", 4), 0);
}

TEST(FileNames, Hash) {
  EXPECT_EQ(path_hash(""), 0u);
  // One character contributes its code less 113, so 'a' gives -16, which wraps to 4294967280 in 32
  // bits.
  EXPECT_EQ(path_hash("a"), static_cast<std::uint32_t>(97 - 113));
  // The hash folds case and both slashes although path_compare does not. Equal paths therefore
  // still hash alike, and some unequal paths share a hash.
  EXPECT_EQ(path_hash("Dir\\Sub/FILE.C"), path_hash("dir/sub\\file.c"));
  EXPECT_EQ(path_hash("Dir\\Sub/FILE.C"), path_hash("dir/sub/file.c"));
  EXPECT_NE(path_hash("dir/a"), path_hash("dir/b"));
  // Only ASCII letters fold.
  EXPECT_NE(path_hash("\xc4"), path_hash("\xe4"));
}

TEST(FileNames, BaseNames) {
  struct row {
    const char *path;
    const char *posix;
    const char *dos;
  };
  // On this platform the plain function follows the POSIX rules, where a backslash or a colon is
  // part of the name. The DOS form also skips a drive prefix, but just for a letter, so "1:name"
  // stays whole.
  const row rows[] = {
      {"dir/file.c", "file.c", "file.c"},
      {"dir/", "", ""},
      {"file.c", "file.c", "file.c"},
      {"/", "", ""},
      {"", "", ""},
      {"c:\\dir\\file.c", "c:\\dir\\file.c", "file.c"},
      {"C:name", "C:name", "name"},
      {"a/b\\c", "b\\c", "c"},
      {"1:name", "1:name", "1:name"},
  };
  for (const row &r : rows) {
    EXPECT_STREQ(file_base_name(r.path), r.posix) << r.path;
    EXPECT_STREQ(file_base_name_posix(r.path), r.posix) << r.path;
    EXPECT_STREQ(file_base_name_dos(r.path), r.dos) << r.path;
  }
  const char *p = "x/y";
  // The result points into the argument, so it is not to be freed and lasts as long as the path
  // does.
  EXPECT_EQ(file_base_name(p), p + 2);
}

TEST(FileNames, ResolvedPathCopy) {
  testsupport::scratch_dir dir;
  std::string target = dir.write("target", "t");
  ASSERT_EQ(symlink(target.c_str(), dir.file("link").c_str()), 0);
  // The scratch directory may itself be reached through a symbolic link, so the expected path
  // starts from its resolved form.
  char *real_dir = realpath(dir.path().c_str(), nullptr);
  std::string expected = std::string(real_dir) + "/target";
  std::free(real_dir);
  char *resolved = resolved_path_copy(dir.file("link").c_str());
  EXPECT_EQ(std::string(resolved), expected);
  std::free(resolved);
  // A path that cannot be resolved comes back as a copy of the text given, which the caller frees
  // just the same.
  std::string missing = dir.file("missing/x");
  char *copy = resolved_path_copy(missing.c_str());
  EXPECT_EQ(std::string(copy), missing);
  std::free(copy);
}

// The working directory is found once per process, so each case runs in a
// child of its own and reports what it found on standard error.
std::string working_directory_in_child(const std::string &cwd, const std::optional<std::string> &pwd,
                                       int *status = nullptr) {
  auto r = run_in_child([&] {
    if (chdir(cwd.c_str()) != 0) std::_Exit(3);
    if (pwd) {
      setenv("PWD", pwd->c_str(), 1);
    } else {
      unsetenv("PWD");
    }
    const char *first = working_directory();
    if (chdir("/") != 0) std::_Exit(3);  // the kept answer does not follow
    const char *second = working_directory();
    // Comparing the pointers shows that the second call returned the kept string and did not build
    // a new one.
    if (first != second) std::_Exit(4);
    std::fputs(first != nullptr ? first : "(null)", stderr);
  });
  if (status != nullptr) *status = r.status;
  return r.err;
}

TEST(FileNames, WorkingDirectory) {
  testsupport::scratch_dir dir;
  ASSERT_EQ(mkdir(dir.file("real").c_str(), 0755), 0);
  ASSERT_EQ(symlink(dir.file("real").c_str(), dir.file("alias").c_str()), 0);
  char *real = realpath(dir.file("real").c_str(), nullptr);
  std::string real_path = real;
  std::free(real);
  struct row {
    const char *what;
    std::optional<std::string> pwd;
    std::string expect;
  };
  // PWD is used when it names the current directory, even through a link, so the alias is returned
  // unresolved. In the other rows the answer is the real path.
  const row rows[] = {
      {"PWD through a symbolic link", dir.file("alias"), dir.file("alias")},
      {"PWD elsewhere", std::string("/"), real_path},
      {"relative PWD", std::string("real"), real_path},
      {"PWD missing", std::string("/nonexistent/dir"), real_path},
      {"no PWD", std::nullopt, real_path},
  };
  for (const row &r : rows) {
    int status = -1;
    EXPECT_EQ(working_directory_in_child(dir.file("real"), r.pwd, &status), r.expect) << r.what;
    EXPECT_EQ(status, 0) << r.what;
  }
}

TEST(FileNames, WorkingDirectoryFailureIsKept) {
  testsupport::scratch_dir dir;
  std::string gone = dir.file("gone");
  ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
  auto r = run_in_child([&] {
    // Removing the directory while standing in it leaves the process without a valid working
    // directory, so the lookup fails with ENOENT.
    if (chdir(gone.c_str()) != 0 || rmdir(gone.c_str()) != 0) std::_Exit(3);
    unsetenv("PWD");
    errno = 0;
    if (working_directory() != nullptr || errno != ENOENT) std::_Exit(4);
    if (chdir("/") != 0) std::_Exit(3);
    // From "/" a new lookup would succeed, so a null result proves that the failure was kept.
    // Clearing errno first shows that the second call sets it again.
    errno = 0;
    if (working_directory() != nullptr || errno != ENOENT) std::_Exit(5);
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

std::string temp_directory_in_child(const std::map<std::string, std::string> &env) {
  auto r = run_in_child([&] {
    // The child inherits the environment of the test run, so these are cleared before a row's own
    // values are set.
    for (const char *name : {"TMPDIR", "TMP", "TEMP"}) unsetenv(name);
    for (const auto &[name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    const char *first = temp_directory();
    // Later changes of the environment do not move it.
    setenv("TMPDIR", "/", 1);
    if (temp_directory() != first) std::_Exit(4);
    std::fputs(first, stderr);
  });
  // A failed child turns into text that no row expects, so the comparison in the caller reports
  // it.
  return r.status == 0 ? r.err : "status " + std::to_string(r.status);
}

TEST(TempFiles, DirectoryOrder) {
  testsupport::scratch_dir dir;
  std::string a = dir.path() + "/a", b = dir.path() + "/b", c = dir.path() + "/c";
  for (const std::string &d : {a, b, c}) ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
  const std::string bad = "/nonexistent/tmp";
  std::string plain_file = dir.write("plain", "");
  // With every permission bit set, the plain file passes a check of access rights and has to be
  // rejected for not being a directory.
  ASSERT_EQ(chmod(plain_file.c_str(), 0777), 0);
  struct row {
    const char *what;
    std::map<std::string, std::string> env;
    std::string expect;
  };
  // The first variable naming a usable directory wins, empty values are passed over, and /tmp is
  // the last resort. A slash is added to the result so that file names can be appended directly.
  const row rows[] = {
      {"TMPDIR first", {{"TMPDIR", a}, {"TMP", b}, {"TEMP", c}}, a + "/"},
      {"then TMP", {{"TMPDIR", bad}, {"TMP", b}, {"TEMP", c}}, b + "/"},
      {"then TEMP", {{"TMPDIR", bad}, {"TEMP", c}}, c + "/"},
      {"unusable TEMP", {{"TMPDIR", bad}, {"TMP", bad}, {"TEMP", bad}}, "/tmp/"},
      {"empty values", {{"TMPDIR", ""}, {"TMP", ""}, {"TEMP", c}}, c + "/"},
      {"not a directory", {{"TMPDIR", plain_file}, {"TMP", b}}, b + "/"},
      {"nothing set", {}, "/tmp/"},
  };
  for (const row &r : rows) EXPECT_EQ(temp_directory_in_child(r.env), r.expect) << r.what;
}

TEST(TempFiles, CreateMakesEmptyFilesWithTheSuffix) {
  testsupport::scratch_dir dir;
  auto r = run_in_child([&] {
    setenv("TMPDIR", dir.path().c_str(), 1);
    // The cast gives the list one element type, as a bare nullptr would keep it from being
    // deduced. A null suffix must act like an empty one.
    for (const char *suffix : {".o", "", static_cast<const char *>(nullptr), ".o"}) {
      char *name = temp_file_create(suffix);
      std::fprintf(stderr, "%s\n", name);
      std::free(name);
    }
  });
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> names;
  for (std::size_t start = 0, end; (end = r.err.find('\n', start)) != std::string::npos; start = end + 1) {
    names.push_back(r.err.substr(start, end - start));
  }
  ASSERT_EQ(names.size(), 4u);
  const char *suffixes[] = {".o", "", "", ".o"};
  std::string prefix = dir.path() + "/cc";
  for (std::size_t i = 0; i < names.size(); i++) {
    const std::string &n = names[i];
    EXPECT_EQ(n.compare(0, prefix.size(), prefix), 0) << n;
    // Between the "cc" prefix and the suffix there are exactly 6 characters, the part that varies
    // from file to file.
    EXPECT_EQ(n.size(), prefix.size() + 6 + std::strlen(suffixes[i])) << n;
    EXPECT_EQ(n.substr(prefix.size() + 6), suffixes[i]) << n;
    struct stat st;
    ASSERT_EQ(stat(n.c_str(), &st), 0) << n;
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    // The file is readable and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // These two asked for the same suffix, so the names can differ just in the varying part.
  EXPECT_NE(names[0], names[3]);
}

TEST(TempFiles, CreateInADirectoryThatWentAwayEndsTheProcess) {
  testsupport::scratch_dir dir;
  std::string gone = dir.file("gone");
  ASSERT_EQ(mkdir(gone.c_str(), 0700), 0);
  auto r = run_in_child([&] {
    setenv("TMPDIR", gone.c_str(), 1);
    // This call fixes the choice while the directory still exists. Without it, the later lookup
    // would find TMPDIR unusable and move on to another directory.
    temp_directory();
    rmdir(gone.c_str());
    temp_file_create(".s");
    std::_Exit(0);
  });
  // The process ends through abort, which run_in_child reports as 128 plus the signal number.
  EXPECT_EQ(r.status, 128 + SIGABRT);
  EXPECT_EQ(r.err, "Cannot create temporary file in " + gone + "/: " + std::strerror(ENOENT) + "\n");
}

TEST(TempFiles, UnlinkRegularFile) {
  testsupport::scratch_dir dir;
  std::string file = dir.write("file", "x");
  std::string target = dir.write("target", "keep");
  std::string subdir = dir.file("sub");
  ASSERT_EQ(mkdir(subdir.c_str(), 0755), 0);
  std::string link_to_file = dir.file("link-file"), link_to_dir = dir.file("link-dir");
  std::string dangling = dir.file("dangling"), fifo = dir.file("fifo");
  ASSERT_EQ(symlink(target.c_str(), link_to_file.c_str()), 0);
  ASSERT_EQ(symlink(subdir.c_str(), link_to_dir.c_str()), 0);
  ASSERT_EQ(symlink(dir.file("nothing").c_str(), dangling.c_str()), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct row {
    std::string path;
    int result;
    bool gone;
  };
  // Symbolic links are removed whatever they point at, even a directory or nothing. A directory
  // and a fifo are refused with 1, and a missing path also gives 1.
  const row rows[] = {
      {file, 0, true},          {subdir, 1, false},  {link_to_file, 0, true}, {link_to_dir, 0, true},
      {dangling, 0, true},      {fifo, 1, false},    {dir.file("missing"), 1, true},
  };
  for (const row &r : rows) {
    EXPECT_EQ(unlink_regular_file(r.path.c_str()), r.result) << r.path;
    struct stat st;
    // lstat looks at the link itself, whereas stat would follow it and report on the target.
    EXPECT_EQ(lstat(r.path.c_str(), &st) != 0, r.gone) << r.path;
  }
  // Removing the links left what they pointed at.
  EXPECT_EQ(testsupport::read_file(target), "keep");
  struct stat st;
  EXPECT_EQ(stat(subdir.c_str(), &st), 0);
}

TEST(Exit, RunsTheHookThenEnds) {
  auto r = run_in_child([] {
    exit_cleanup_hook = [] { std::fputs("hook\n", stderr); };
    exit_with_cleanup(7);
  });
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.err, "hook\n");
  // The hook was set in the first child's memory and ended with it, so this child exits without
  // one and prints nothing.
  r = run_in_child([] { exit_with_cleanup(3); });
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "");
}

}  // namespace
