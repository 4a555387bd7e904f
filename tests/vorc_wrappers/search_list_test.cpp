/*
 * Checks a list of directory prefixes and the file look-up over it. A colon-separated text or an
 * environment variable is split into entries kept in order, each ending in a slash, and the
 * look-up joins them with a name until a file allows the wanted access. Lists start as {nullptr,
 * 0} and can be filled again after free_search_list. Tracing is a global switch, so the test that
 * turns it on turns it off again.
 */
#include "vorc/wrapper/search_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

std::vector<std::string> prefixes(const prefix_search_list &list) {
  std::vector<std::string> out;
  for (const prefix_search_entry *e = list.first; e != nullptr; e = e->next) out.emplace_back(e->prefix);
  return out;
}

// The look-up returns an allocated path or null; both can go to free. mode is an access mode such
// as R_OK or X_OK.
std::string found(const prefix_search_list &list, const std::string &name, int mode) {
  char *path = search_prefix_list(&list, name.c_str(), mode);
  std::string text = path != nullptr ? path : "(none)";
  std::free(path);
  return text;
}

TEST(VorcSearchList, SplittingGivesEveryElementAFinalSlash) {
  struct row {
    const char *text;
    std::vector<std::string> prefixes;
    int longest;
  };
  // An empty element stands for the current directory and becomes "./", also at the end or when
  // the whole text is empty. longest includes the final slash: "/opt/tools/bin/" has 15
  // characters.
  const row rows[] = {
      {"a::b/", {"a/", "./", "b/"}, 2},
      {"", {"./"}, 2},
      {"/usr/bin:/opt/tools/bin:", {"/usr/bin/", "/opt/tools/bin/", "./"}, 15},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.text);
    prefix_search_list list = {nullptr, 0};
    split_search_path(r.text, &list);
    EXPECT_EQ(prefixes(list), r.prefixes);
    EXPECT_EQ(list.longest, r.longest);
    free_search_list(&list);
    EXPECT_EQ(list.first, nullptr);
  }

  prefix_search_list list = {nullptr, 0};
  unsetenv("VORC_TEST_UNSET_VARIABLE");
  // An unset variable adds nothing, unlike an empty text, which adds "./".
  search_path_from_env("VORC_TEST_UNSET_VARIABLE", &list);
  EXPECT_EQ(list.first, nullptr);
}

TEST(VorcSearchList, LookUpSkipsDirectoriesAndNeverJoinsAnAbsoluteName) {
  testsupport::scratch_dir dir;
  std::filesystem::create_directories(dir.file("a/prog"));
  std::filesystem::create_directories(dir.file("b"));
  std::filesystem::create_directories(dir.file("c"));
  dir.write("b/prog", "#!/bin/sh\n");
  dir.write("c/prog", "#!/bin/sh\n");
  // Only this copy gets the execute bits. A search for X_OK therefore has to pass both a and b,
  // while one for R_OK stops at b.
  chmod(dir.file("c/prog").c_str(), 0755);
  std::filesystem::create_directories(dir.file("abs"));
  dir.write("abs/file", "x");

  prefix_search_list list = {nullptr, 0};
  split_search_path((dir.file("a") + ":" + dir.file("b") + ":" + dir.file("c")).c_str(), &list);
  // a/prog is a directory, b/prog is not executable.
  EXPECT_EQ(found(list, "prog", X_OK), dir.file("c/prog"));
  EXPECT_EQ(found(list, "prog", R_OK), dir.file("b/prog"));
  EXPECT_EQ(found(list, "missing", R_OK), "(none)");
  free_search_list(&list);

  // The prefix joined to the absolute name would name a file that exists.
  append_search_prefix(&list, (dir.path() + "/").c_str());
  EXPECT_EQ(found(list, "/abs/file", R_OK), "(none)");
  // An absolute name is tried as it stands, so it is found although the list holds only another
  // prefix.
  EXPECT_EQ(found(list, dir.file("abs/file"), R_OK), dir.file("abs/file"));
  free_search_list(&list);
}

TEST(VorcSearchList, TraceTexts) {
  prefix_search_list list = {nullptr, 0};
  prefix_search_list empty = {nullptr, 0};
  set_search_trace(true);
  // Capturing starts before the split because the split writes trace lines too.
  testing::internal::CaptureStderr();
  split_search_path("a:", &list);
  char *hit = search_prefix_list(&list, "/bin/sh", X_OK);
  char *miss = search_prefix_list(&list, "/no/such/file", R_OK);
  // An empty list has its own message, different from the one for an absolute name that is not
  // found.
  char *none = search_prefix_list(&empty, "x", R_OK);
  std::string trace = testing::internal::GetCapturedStderr();
  // Turned off before the checks, so a failing one cannot leave tracing on for later tests.
  set_search_trace(false);
  EXPECT_STREQ(hit, "/bin/sh");
  EXPECT_EQ(miss, nullptr);
  EXPECT_EQ(none, nullptr);
  std::free(hit);
  free_search_list(&list);
  EXPECT_EQ(trace,
            "Convert string 'a:' into prefixes, separator = ':'\n"
            "  - add prefix: a/\n"
            "  - add prefix: ./\n"
            "Looking for '/bin/sh'\n"
            "  - found: absolute path\n"
            "Looking for '/no/such/file'\n"
            "  - failed to locate using absolute path\n"
            "Looking for 'x'\n"
            "  - failed: no entries in prefix list\n");
}

}  // namespace
