// Host executables and libraries read in place with every display of the
// section, segment, dynamic, symbol and version steps; skipped where the
// machine has none.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

TEST(HostFiles, EveryDisplayRunsCleanly) {
  // Libraries sit in a per-architecture folder whose name varies, so look
  // for them in every folder under the library directories.
  std::vector<std::string> candidates{"/bin/ls", "/usr/bin/env", "/lib64/ld-linux-x86-64.so.2"};
  for (const char *top : {"/lib", "/usr/lib"}) {
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(top, ec)) {
      if (!entry.is_directory(ec)) continue;
      for (const char *lib : {"libc.so.6", "libstdc++.so.6", "libz.so.1"}) {
        std::string path = (entry.path() / lib).string();
        if (std::filesystem::exists(path, ec)) candidates.push_back(path);
      }
    }
  }
  int seen = 0;
  for (const std::string &path : candidates) {
    std::error_code ec;
    std::filesystem::path real = std::filesystem::canonical(path, ec);
    if (ec || !std::filesystem::is_regular_file(real)) continue;
    std::string head = testsupport::read_file(real.string()).substr(0, 4);
    if (head != "\177ELF") continue;
    seen++;
    for (const std::vector<std::string> &options :
         {std::vector<std::string>{"-a", "-W"}, {"-a", "-t"}, {"-D", "-s", "-I"}, {"--dyn-syms", "-V", "-g"}}) {
      std::vector<std::string> args = options;
      args.push_back(real.string());
      auto r = testsupport::run_program("hdrscope", args);
      EXPECT_EQ(r.status, 0) << path << " " << options[0];
      EXPECT_EQ(r.err, "") << path << " " << options[0];
      EXPECT_NE(r.out, "") << path << " " << options[0];
    }
  }
  if (seen == 0) GTEST_SKIP() << "no host ELF files here";
}

}  // namespace
