/*
 * Gives the test program a temporary folder of its own, along with the counts and text helpers its
 * tests share. The environment object is registered before main runs; googletest then sets up the
 * folder and TMPDIR ahead of the first test and removes the folder after the last. The folder's
 * name is empty until then, so the functions that use it belong inside tests.
 */
#include "pex_test_env.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>

namespace pex_test {

namespace fs = std::filesystem;

namespace {

std::string folder;

class temp_environment : public testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pextest.XXXXXX").string();
    // mkdtemp writes the real name over the X's in place, so pattern names the new folder from
    // here on.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder = pattern + "/";
    setenv("TMPDIR", pattern.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

// googletest takes ownership of the object and deletes it.
[[maybe_unused]] testing::Environment *const registered = testing::AddGlobalTestEnvironment(new temp_environment);

}  // namespace

const std::string &temp_folder() { return folder; }

int temp_file_count() {
  int n = 0;
  std::error_code ec;
  for (const auto &entry : fs::directory_iterator(folder, ec)) {
    if (entry.is_regular_file(ec)) n++;
  }
  return n;
}

int open_descriptor_count() {
  int n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/self/fd", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    n++;
  }
  return n - 1;  // the iterator's own descriptor
}

std::vector<char *> vector_of(std::vector<std::string> &words) {
  std::vector<char *> v;
  for (auto &w : words) v.push_back(w.data());
  v.push_back(nullptr);
  return v;
}

std::string read_all(std::FILE *stream) {
  std::string text;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, n);
  return text;
}

}  // namespace pex_test
