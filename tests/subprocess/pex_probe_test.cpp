// The probe program: the wrappers' one-stage sequence and the old interface
// in a process of their own, over utility/ alone.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/test_support.h"

namespace {

// The arguments reach the probe as separate words, which lets a row hold spaces and quotes as they
// are.
testsupport::run_result probe(const std::vector<std::string> &args) {
  std::vector<std::string> argv{PEX_PROBE_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::run(argv);
}

TEST(SubprocessProbe, ModesGiveTheChildsResult) {
  struct row {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  // The rows for "one" expect the child's own result, so signal 15 gives 143; the pexecute row
  // expects 0, with the child's exit code 3 in the printed status. The text $x comes back
  // unexpanded because no shell stands between the probe and printf.
  const row rows[] = {
      {{"one", "/bin/sh", "-c", "exit 7"}, 7, "", ""},
      {{"one", "/no/such/tool"},
       255,
       "",
       "vorc-/no/such/tool: error trying to exec '/no/such/tool': execvp: No such file or directory\n"},
      {{"one", "sh", "-c", "kill -TERM $$"}, 128 + 15, "", ""},
      {{"one", "printf", "%s|", "a b", "'q'", "$x"}, 0, "a b|'q'|$x|", ""},
      {{"pexecute", "sh", "-c", "exit 3"}, 0, "status 0x300\n", ""},
      {{"pipe", "printf", "abc", "--", "tr", "a-z", "A-Z"}, 0, "ABC", ""},
      {{"pipe", "--pipes", "printf", "abc", "--", "tr", "a-z", "A-Z"}, 0, "ABC", ""},
  };
  for (const row &r : rows) {
    // Uses the first two words, so each row needs at least two.
    SCOPED_TRACE(r.args[0] + " " + r.args[1]);
    auto result = probe(r.args);
    EXPECT_EQ(result.status, r.status);
    EXPECT_EQ(result.out, r.out);
    EXPECT_EQ(result.err, r.err);
  }
}

TEST(SubprocessProbe, ReleaseOfASleepingChildReturnsAtOnce) {
  auto start = std::chrono::steady_clock::now();
  // The probe exits with 0 although its child was cut short, since it reports only whether the
  // start worked.
  auto result = probe({"release", "sleep", "100"});
  EXPECT_EQ(result.status, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// The probe links the layer without the object-file library.
TEST(SubprocessProbe, NamesNothingOfTheObjectFileLibrary) {
  auto result = testsupport::run_program("hdrscope", {"-s", PEX_PROBE_PATH});
  ASSERT_EQ(result.status, 0) << result.err;
  // Finding a name that must be there shows that the listing really holds symbols; without it, an
  // empty listing would pass the check below.
  EXPECT_NE(result.out.find("pex_add_stage"), std::string::npos);
  EXPECT_EQ(result.out.find("zob"), std::string::npos);
}

}  // namespace
