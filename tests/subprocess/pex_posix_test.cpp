// The POSIX host operations: the retry schedule (through the seam, never in
// real time), both ways of creating a child, the exec-failure line and a
// given environment.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "pex_test_env.h"
#include "support/test_support.h"
#include "utility/subprocess/pex.h"
#include "utility/subprocess/pex_posix_seam.h"

// POSIX leaves it to the program to declare this variable.
extern char **environ;

namespace {

using pex_test::read_all;
using pex_test::vector_of;

// Filled by the replacement functions below and reset in SetUp, so each test sees only its own
// attempts and pauses.
std::vector<unsigned> pauses;
int attempts = 0;
int succeed_on = 0;  // attempt number that forks for real; 0: none

// Takes the place of the layer's process creation. EAGAIN is the failure that the layer answers
// with another attempt. The real start uses fork because a vfork child must not return from the
// function that called vfork, and this one returns to the layer.
pid_t failing_create() {
  attempts++;
  if (attempts == succeed_on) return fork();
  errno = EAGAIN;
  return -1;
}

// Only notes the length, so a full schedule of 1 + 2 + 4 + 8 seconds costs the test no time.
void record_pause(unsigned seconds) { pauses.push_back(seconds); }

// Swaps both functions in the layer's global seam for each test. The old state is saved before the
// change and put back in TearDown, which googletest also runs after a failed assertion, so later
// tests create real processes again.
class SubprocessRetry : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = pex_posix_seam_state;
    pauses.clear();
    attempts = 0;
    succeed_on = 0;
    pex_posix_seam_state.create_process = failing_create;
    pex_posix_seam_state.pause = record_pause;
  }
  void TearDown() override { pex_posix_seam_state = saved_; }
  pex_posix_seam saved_{};
};

// Each of the four attempts is followed by a pause, the last one too, and the pauses double from 1
// to 8 seconds. After that the add gives up with the errno of the attempt, and the stage is not
// counted.
TEST_F(SubprocessRetry, FourPausesThenTheCreationFailure) {
  std::vector<std::string> words{"true"};
  auto argv = vector_of(words);
  pex_pipeline *pipeline = pex_new(0, "retry", nullptr);
  int error_number = 0;
  EXPECT_STREQ(pex_add_stage(pipeline, PEX_FINAL_STAGE | PEX_PATH_SEARCH, "true", argv.data(), nullptr, nullptr,
                             &error_number),
               "vfork");
  EXPECT_EQ(error_number, EAGAIN);
  EXPECT_EQ(attempts, 4);
  EXPECT_EQ(pauses, (std::vector<unsigned>{1, 2, 4, 8}));
  EXPECT_EQ(pipeline->count, 0);
  pex_release(pipeline);
}

// Attempts 1 and 2 fail and are followed by pauses of 1 and 2 seconds; attempt 3 forks. Exit code
// 4 then shows that the child it made really ran the command.
TEST_F(SubprocessRetry, ALaterAttemptStartsTheChild) {
  succeed_on = 3;
  std::vector<std::string> words{"sh", "-c", "exit 4"};
  auto argv = vector_of(words);
  pex_pipeline *pipeline = pex_new(0, "retry", nullptr);
  int error_number = 0;
  ASSERT_EQ(pex_add_stage(pipeline, PEX_FINAL_STAGE | PEX_PATH_SEARCH, "sh", argv.data(), nullptr, nullptr,
                          &error_number),
            nullptr);
  EXPECT_EQ(pauses, (std::vector<unsigned>{1, 2}));
  int status = -1;
  ASSERT_EQ(pex_get_status(pipeline, 1, &status), 1);
  EXPECT_EQ(WEXITSTATUS(status), 4);
  pex_release(pipeline);
}

// Each creation path, fork and vfork, runs the same child code.
class SubprocessCreation : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    saved_ = pex_posix_seam_state;
    // The seam is global, so the choice holds for every pipeline made in the test until TearDown
    // puts the old state back.
    pex_posix_seam_state.use_fork = GetParam();
  }
  void TearDown() override { pex_posix_seam_state = saved_; }
  pex_posix_seam saved_{};
};

// First a working pipeline, then a program that does not exist. In the second case the parent's
// add still succeeds, because the child finds the error: it writes the line to its standard error
// and exits with 255.
TEST_P(SubprocessCreation, PipelineRunsAndExecFailureIsReported) {
  std::vector<std::string> first{"printf", "abc"};
  std::vector<std::string> second{"tr", "a-z", "A-Z"};
  auto first_argv = vector_of(first);
  auto second_argv = vector_of(second);
  pex_pipeline *pipeline = pex_new(PEX_PREFER_PIPES, "creation", nullptr);
  int error_number = 0;
  ASSERT_EQ(pex_add_stage(pipeline, PEX_PATH_SEARCH, "printf", first_argv.data(), nullptr, nullptr, &error_number),
            nullptr);
  ASSERT_EQ(pex_add_stage(pipeline, PEX_PATH_SEARCH, "tr", second_argv.data(), nullptr, nullptr, &error_number),
            nullptr);
  std::FILE *output = pex_last_output_stream(pipeline, 0);
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(read_all(output), "ABC");
  pex_release(pipeline);

  testsupport::scratch_dir dir;
  std::string err_file = dir.file("err");
  std::vector<std::string> missing{"/no/such/tool", "x"};
  auto missing_argv = vector_of(missing);
  // The pipeline's name becomes the prefix of the child's message. No path search is asked for
  // below, so the message names execv, not execvp.
  pipeline = pex_new(0, "vorc-probe", nullptr);
  ASSERT_EQ(pex_add_stage(pipeline, PEX_FINAL_STAGE, "/no/such/tool", missing_argv.data(), nullptr,
                          err_file.c_str(), &error_number),
            nullptr);
  int status = -1;
  ASSERT_EQ(pex_get_status(pipeline, 1, &status), 1);
  pex_release(pipeline);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_EQ(testsupport::read_file(err_file),
            "vorc-probe: error trying to exec '/no/such/tool': execv: No such file or directory\n");
}

// The child must see the value while this process keeps its own environment. A vfork child shares
// the parent's memory, so a change the child made to environ could show here; the pointer is
// therefore compared as well as the variable looked up.
TEST_P(SubprocessCreation, AGivenEnvironmentReachesOnlyTheChild) {
  char **environment_before = environ;
  std::vector<std::string> words{"sh", "-c", "printf '%s' \"$PEX_PROBE_VALUE\""};
  auto argv = vector_of(words);
  std::vector<std::string> env_words{"PEX_PROBE_VALUE=42", "PATH=/usr/bin:/bin"};
  auto env = vector_of(env_words);
  // Covers a start with a path search, where "sh" is enough, and one without, which needs the full
  // path.
  for (int run_flags : {PEX_PATH_SEARCH, 0}) {
    pex_pipeline *pipeline = pex_new(PEX_PREFER_PIPES, "env", nullptr);
    int error_number = 0;
    const char *program = run_flags != 0 ? "sh" : "/bin/sh";
    ASSERT_EQ(pex_add_stage_env(pipeline, run_flags, program, argv.data(), env.data(), nullptr, nullptr,
                                &error_number),
              nullptr);
    std::FILE *output = pex_last_output_stream(pipeline, 0);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(read_all(output), "42");
    pex_release(pipeline);
  }
  EXPECT_EQ(environ, environment_before);
  EXPECT_EQ(std::getenv("PEX_PROBE_VALUE"), nullptr);
}

// Runs each test of the suite twice and names the runs after the way the child is created, so a
// failure tells which path broke.
INSTANTIATE_TEST_SUITE_P(Subprocess, SubprocessCreation, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool> &info) { return info.param ? "fork" : "vfork"; });

}  // namespace
