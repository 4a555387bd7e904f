/*
 * Checks how an installation directory is worked out from the place of the running program. A path
 * is split into components, those shared by the configured bin and target directories are dropped,
 * and one "../" for each remaining bin component leads from the program's directory to the target.
 * relocate_prefix first looks up bare names on PATH and follows links, while
 * relocate_prefix_keep_links takes the path as given. A null result means that the configured
 * directory stands.
 */
#include "vorc/wrapper/relocate_prefix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

// Takes ownership of the text and frees it. A null result becomes "(none)", so it can be compared
// like any other.
std::string text_of(char *text) {
  std::string s = text != nullptr ? text : "(none)";
  std::free(text);
  return s;
}

// PATH set for one test and put back afterwards.
class path_setting {
 public:
  explicit path_setting(const std::string &value) {
    const char *old = std::getenv("PATH");
    had_ = old != nullptr;
    // The old value is copied because setenv may invalidate the pointer from getenv. had_ keeps an
    // unset PATH apart from an empty one, so the destructor restores the right state.
    if (had_) old_ = old;
    setenv("PATH", value.c_str(), 1);
  }
  ~path_setting() {
    if (had_) {
      setenv("PATH", old_.c_str(), 1);
    } else {
      unsetenv("PATH");
    }
  }

 private:
  bool had_ = false;
  std::string old_;
};

// relocate_prefix resolves links, and the scratch folder may itself lie behind one, so the
// expected text has to be resolved too. The path must exist, or canonical throws.
std::string real(const std::string &path) { return std::filesystem::canonical(path).string(); }

TEST(VorcRelocate, ComponentsKeepTheirSlashes) {
  struct row {
    const char *path;
    std::vector<std::string> components;
  };
  // Each component keeps all the slashes after it, so joining the components gives the original
  // text back.
  const row rows[] = {
      {"/usr//lib/x", {"/", "usr//", "lib/", "x"}},
      {"a/b/", {"a/", "b/"}},
      {"plain", {"plain"}},
      {"", {}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.path);
    // Starts at a value no split can yield, so a count left unset would fail the check.
    int count = -1;
    char **components = split_path_components(r.path, &count);
    std::vector<std::string> got;
    for (char **c = components; *c != nullptr; c++) got.emplace_back(*c);
    EXPECT_EQ(got, r.components);
    EXPECT_EQ(count, static_cast<int>(r.components.size()));
    free_path_components(components);
  }
  free_path_components(nullptr);
  EXPECT_EQ(text_of(copy_prefix("abcdef", 3)), "abc");
}

TEST(VorcRelocate, ConfiguredDirectoriesMoveWithTheProgram) {
  struct row {
    const char *name;
    const char *program;
    const char *bin_dir;
    const char *dir;
    const char *result;
  };
  // In the first row "/", "usr/" and "local/" are shared and "bin/" remains, giving one "../"
  // before "lib/vorc/". In the third only "/" is shared, so three components remain and three
  // "../" follow. In the last the first components "usr/" and "/" already differ, and there is no
  // relative way.
  const row rows[] = {
      {"moved installation", "/opt/tc/bin/vorc-symtell", "/usr/local/bin/", "/usr/local/lib/vorc/",
       "/opt/tc/bin/../lib/vorc/"},
      {"in the configured bin directory", "/usr/local/bin/vorc-symtell", "/usr/local/bin/", "/usr/local/lib/vorc/",
       "(none)"},
      {"roots sharing only /", "/home/u/tc/bin/w", "/usr/local/bin/", "/opt/vorc/lib/",
       "/home/u/tc/bin/../../../opt/vorc/lib/"},
      {"deeper program directory", "/a/b/c/d/bin/w", "/usr/bin/", "/usr/libexec/vorc/",
       "/a/b/c/d/bin/../libexec/vorc/"},
      {"directories sharing nothing", "/opt/tc/bin/w", "usr/bin/", "/usr/lib/", "(none)"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(text_of(relocate_prefix_keep_links(r.program, r.bin_dir, r.dir)), r.result);
    // None of these programs exists, so resolving keeps the path.
    EXPECT_EQ(text_of(relocate_prefix(r.program, r.bin_dir, r.dir)), r.result);
  }
  EXPECT_EQ(text_of(relocate_prefix(nullptr, "/usr/bin/", "/usr/lib/")), "(none)");
}

TEST(VorcRelocate, BareNamesAreFoundThroughPath) {
  testsupport::scratch_dir dir;
  std::filesystem::create_directories(dir.file("tc/bin"));
  dir.write("tc/bin/wrapper", "#!/bin/sh\n");
  chmod(dir.file("tc/bin/wrapper").c_str(), 0755);
  {
    // The folder that does not exist comes first, so the search has to go on past it.
    path_setting path("/nonexistent:" + dir.file("tc/bin"));
    EXPECT_EQ(text_of(relocate_prefix("wrapper", "/usr/local/bin/", "/usr/local/lib/vorc/")),
              real(dir.file("tc/bin")) + "/../lib/vorc/");
    // Not on PATH: the place is unknown, so the configured one stands.
    EXPECT_EQ(text_of(relocate_prefix("vorc-not-anywhere", "/usr/local/bin/", "/usr/local/lib/vorc/")), "(none)");
  }
  // A relative path that cannot be resolved has no absolute place either.
  EXPECT_EQ(text_of(relocate_prefix("no/such/bin/wrapper", "/usr/local/bin/", "/usr/local/lib/vorc/")), "(none)");
}

// The target lies in "sbin" and the link in "bin", so the result shows which of the two was used
// as the starting point.
TEST(VorcRelocate, LinksAreFollowedToTheirTarget) {
  testsupport::scratch_dir dir;
  std::filesystem::create_directories(dir.file("real/sbin"));
  std::filesystem::create_directories(dir.file("link/bin"));
  dir.write("real/sbin/wrapper", "#!/bin/sh\n");
  std::filesystem::create_symlink(dir.file("real/sbin/wrapper"), dir.file("link/bin/wrapper"));
  EXPECT_EQ(text_of(relocate_prefix(dir.file("link/bin/wrapper").c_str(), "/usr/local/bin/", "/usr/local/lib/vorc/")),
            real(dir.file("real/sbin")) + "/../lib/vorc/");
  EXPECT_EQ(text_of(relocate_prefix_keep_links(dir.file("link/bin/wrapper").c_str(), "/usr/local/bin/",
                                               "/usr/local/lib/vorc/")),
            dir.file("link/bin") + "/../lib/vorc/");
}

}  // namespace
