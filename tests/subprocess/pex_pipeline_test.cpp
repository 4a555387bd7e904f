// Pipelines of real programs: pipes and temporary files between stages, the
// first input and the read streams, run times, and what a run leaves open.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>

#include "pex_test_env.h"
#include "support/test_support.h"
#include "utility/subprocess/pex.h"

namespace {

using pex_test::read_all;
using pex_test::temp_file_count;
using pex_test::vector_of;

// Keeps a stage's words together with the pointer vector the layer wants. The members are
// initialised in the order they are declared, so words must stay ahead of argv, which points into
// its strings. A copy would still point into the original's strings, so pass it by reference.
struct stage_words {
  std::vector<std::string> words;
  std::vector<char *> argv;
  explicit stage_words(std::vector<std::string> w) : words(std::move(w)), argv(vector_of(words)) {}
  const char *program() const { return words[0].c_str(); }
  char *const *vector() const { return argv.data(); }
};

// Adds a stage and fails the test on an error text.
void add(pex_pipeline *pipeline, int run_flags, const stage_words &stage, const char *output_name = nullptr,
         const char *error_name = nullptr) {
  // The path search is added for every stage, so tests can name programs plainly, such as "tr".
  int error_number = 0;
  const char *text = pex_add_stage(pipeline, run_flags | PEX_PATH_SEARCH, stage.program(), stage.vector(),
                                   output_name, error_name, &error_number);
  // The message is put together only when the check fails, and then text is not null.
  EXPECT_EQ(text, nullptr) << text << ": " << error_number;
}

// Runs the same two stages in both modes and expects the same result; only the number of temporary
// files in between may differ.
TEST(SubprocessPipeline, TwoStagesThroughAPipeOrATemporaryFile) {
  stage_words printf_abc({"printf", "abc"});
  stage_words upper({"tr", "a-z", "A-Z"});
  for (int flags : {PEX_PREFER_PIPES, 0}) {
    SCOPED_TRACE(flags == 0 ? "temporary file" : "pipe");
    int before = temp_file_count();
    pex_pipeline *pipeline = pex_new(flags, "pipeline", nullptr);
    add(pipeline, 0, printf_abc);
    add(pipeline, 0, upper);
    // Neither stage is marked final, so without pipes the output of each goes to a temporary file,
    // which makes two.
    EXPECT_EQ(temp_file_count(), before + (flags == 0 ? 2 : 0));
    std::FILE *output = pex_last_output_stream(pipeline, 0);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(read_all(output), "ABC");
    // One slot more than there are stages: the spare one must be set to 0, not left at -1.
    int statuses[3] = {-1, -1, -1};
    EXPECT_EQ(pex_get_status(pipeline, 3, statuses), 1);
    EXPECT_EQ(statuses[0], 0);
    EXPECT_EQ(statuses[1], 0);
    EXPECT_EQ(statuses[2], 0);
    pex_release(pipeline);
    // The temporary files live as long as the pipeline, and the release removes them.
    EXPECT_EQ(temp_file_count(), before);
  }
}

// A status collected for an earlier stage (the wait before a temporary file
// is read) must not stand in for the later stages.
TEST(SubprocessPipeline, StatusesAfterAnEarlierWaitCoverEveryStage) {
  // The two stages exit with different codes, so a status that is repeated or put in the wrong
  // slot shows. The second reads its input to the end before it exits.
  stage_words first({"sh", "-c", "exit 2"});
  stage_words second({"sh", "-c", "cat >/dev/null; exit 5"});
  pex_pipeline *pipeline = pex_new(0, "pipeline", nullptr);
  add(pipeline, 0, first);
  add(pipeline, 0, second);
  int statuses[2] = {-1, -1};
  ASSERT_EQ(pex_get_status(pipeline, 2, statuses), 1);
  EXPECT_EQ(WEXITSTATUS(statuses[0]), 2);
  EXPECT_EQ(WEXITSTATUS(statuses[1]), 5);
  pex_release(pipeline);
}

// The two ways of feeding the first stage differ in order: a pipe is written after the stage has
// been added, a file before it.
TEST(SubprocessPipeline, FirstInputThroughAPipeOrAFile) {
  stage_words upper({"tr", "a-z", "A-Z"});
  int before = temp_file_count();

  pex_pipeline *pipeline = pex_new(PEX_PREFER_PIPES, "pipeline", nullptr);
  std::FILE *input = pex_first_input_pipe(pipeline, 0);
  ASSERT_NE(input, nullptr);
  add(pipeline, 0, upper);
  std::fputs("piped", input);
  // The reader sees the end of its input only once this end is closed; without it tr would go on
  // waiting, and so would read_all below.
  std::fclose(input);
  std::FILE *output = pex_last_output_stream(pipeline, 0);
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(read_all(output), "PIPED");
  pex_release(pipeline);

  pipeline = pex_new(0, "pipeline", nullptr);
  input = pex_first_input_file(pipeline, 0, nullptr);
  ASSERT_NE(input, nullptr);
  // The test does not close or flush this stream. The few bytes may still sit in its buffer, so
  // adding the stage has to get them into the file before the child reads it.
  std::fputs("filed", input);
  add(pipeline, 0, upper);
  output = pex_last_output_stream(pipeline, 0);
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(read_all(output), "FILED");
  pex_release(pipeline);
  EXPECT_EQ(temp_file_count(), before);
}

// Three refusals, each with a null stream and EINVAL: a pipe on a pipeline made without
// PEX_PREFER_PIPES, a file once a stage exists, and a second pipe after the first. Clearing errno
// before each call proves that the call set it.
TEST(SubprocessPipeline, FirstInputOnlyBeforeTheFirstStage) {
  stage_words truth({"true"});
  pex_pipeline *pipeline = pex_new(0, "pipeline", nullptr);
  errno = 0;
  EXPECT_EQ(pex_first_input_pipe(pipeline, 0), nullptr);
  EXPECT_EQ(errno, EINVAL);
  add(pipeline, 0, truth);
  errno = 0;
  EXPECT_EQ(pex_first_input_file(pipeline, 0, nullptr), nullptr);
  EXPECT_EQ(errno, EINVAL);
  pex_release(pipeline);

  pipeline = pex_new(PEX_PREFER_PIPES, "pipeline", nullptr);
  std::FILE *input = pex_first_input_pipe(pipeline, 0);
  ASSERT_NE(input, nullptr);
  errno = 0;
  EXPECT_EQ(pex_first_input_pipe(pipeline, 0), nullptr);
  EXPECT_EQ(errno, EINVAL);
  std::fclose(input);
  pex_release(pipeline);
}

// One shell line writes to both streams, and each block sends standard error somewhere else: to a
// pipe, into the output, and to a named file.
TEST(SubprocessPipeline, ErrorStreamAndErrorJoinedToOutput) {
  testsupport::scratch_dir dir;
  stage_words noisy({"sh", "-c", "echo out; echo oops >&2"});

  pex_pipeline *pipeline = pex_new(0, "pipeline", nullptr);
  std::string out_file = dir.file("out");
  add(pipeline, PEX_FINAL_STAGE | PEX_STDERR_TO_PIPE, noisy, out_file.c_str());
  std::FILE *errors = pex_error_stream(pipeline, 0);
  ASSERT_NE(errors, nullptr);
  // The shell writes "out" before "oops", so once the error stream has ended the output file is
  // complete and can be checked after the release.
  EXPECT_EQ(read_all(errors), "oops\n");
  // The stream is handed out once; asking again gives null.
  EXPECT_EQ(pex_error_stream(pipeline, 0), nullptr);
  pex_release(pipeline);
  EXPECT_EQ(testsupport::read_file(out_file), "out\n");

  pipeline = pex_new(PEX_PREFER_PIPES, "pipeline", nullptr);
  add(pipeline, PEX_STDERR_TO_OUTPUT, noisy);
  std::FILE *output = pex_last_output_stream(pipeline, 0);
  ASSERT_NE(output, nullptr);
  // Both streams share one pipe here, so the lines arrive in the order the shell wrote them.
  EXPECT_EQ(read_all(output), "out\noops\n");
  pex_release(pipeline);

  pipeline = pex_new(0, "pipeline", nullptr);
  std::string err_file = dir.file("err");
  add(pipeline, PEX_FINAL_STAGE, noisy, out_file.c_str(), err_file.c_str());
  int status = -1;
  // Waits for the child before the release, which would otherwise terminate it, perhaps before it
  // had written its files.
  EXPECT_EQ(pex_get_status(pipeline, 1, &status), 1);
  pex_release(pipeline);
  EXPECT_EQ(testsupport::read_file(err_file), "oops\n");
}

// With PEX_OUTNAME_SUFFIX the output name is added to the pipeline's base: "run-" and "out.txt"
// give run-out.txt in the scratch folder.
TEST(SubprocessPipeline, OutputNameSuffixJoinsTheBase) {
  testsupport::scratch_dir dir;
  std::string base = dir.file("run-");
  stage_words hello({"printf", "hi"});
  pex_pipeline *pipeline = pex_new(0, "pipeline", base.c_str());
  add(pipeline, PEX_FINAL_STAGE | PEX_OUTNAME_SUFFIX, hello, "out.txt");
  int status = -1;
  EXPECT_EQ(pex_get_status(pipeline, 1, &status), 1);
  pex_release(pipeline);
  EXPECT_EQ(testsupport::read_file(dir.file("run-out.txt")), "hi");
}

TEST(SubprocessPipeline, RunTimesOnlyWhenRecorded) {
  // The loop is there to burn enough processor time for the total below to be more than zero.
  stage_words busy({"sh", "-c", "i=0; while [ $i -lt 200000 ]; do i=$((i+1)); done"});
  pex_pipeline *pipeline = pex_new(PEX_TIME_CHILDREN, "pipeline", nullptr);
  add(pipeline, PEX_FINAL_STAGE, busy);
  pex_run_times times[2];
  // Asks for two entries with one stage, so the second must come back zeroed.
  ASSERT_EQ(pex_get_run_times(pipeline, 2, times), 1);
  // Everything is summed in microseconds, because a short run may have whole seconds of 0 and may
  // spend its time on either the user or the system side.
  std::uint64_t used = times[0].user_seconds * 1000000 + times[0].user_microseconds + times[0].system_seconds * 1000000 +
                       times[0].system_microseconds;
  EXPECT_GT(used, 0u);
  // The microseconds are only the part below a full second.
  EXPECT_LT(times[0].user_microseconds, 1000000u);
  EXPECT_EQ(times[1].user_seconds + times[1].user_microseconds, 0u);
  pex_release(pipeline);

  pipeline = pex_new(0, "pipeline", nullptr);
  stage_words truth({"true"});
  add(pipeline, PEX_FINAL_STAGE, truth);
  // Times must be asked for when the pipeline is made; without PEX_TIME_CHILDREN the call answers
  // 0.
  EXPECT_EQ(pex_get_run_times(pipeline, 1, times), 0);
  pex_release(pipeline);
}

// Two hundred runs, some with failing stages, leave the same descriptors and
// temporary files as before.
TEST(SubprocessPipeline, RepeatedRunsLeaveNothingOpen) {
  stage_words printf_abc({"printf", "abc"});
  stage_words upper({"tr", "a-z", "A-Z"});
  stage_words missing({"/no/such/program"});
  // Both counts are taken before the first pipeline, so what is left over by any of the 200 runs
  // adds up to a difference at the end.
  int descriptors = pex_test::open_descriptor_count();
  int files = temp_file_count();
  for (int i = 0; i < 200; i++) {
    // Parity picks the mode, and the remainders by 3 and 5 pick the failures, so they meet in
    // different mixes: run 0 uses pipes with both failures, run 15 temporary files with both, run
    // 1 temporary files with neither.
    int flags = i % 2 == 0 ? PEX_PREFER_PIPES : 0;
    pex_pipeline *pipeline = pex_new(flags, "pipeline", nullptr);
    add(pipeline, i % 3 == 0 ? PEX_STDERR_TO_PIPE : 0, printf_abc);
    int error_number = 0;
    if (i % 3 == 0) {
      // The first stage sent its standard error to a pipe, so a second is refused. The release
      // then has to clean up a pipeline with one child started and never waited for.
      EXPECT_NE(pex_add_stage(pipeline, 0, upper.program(), upper.vector(), nullptr, nullptr, &error_number), nullptr);
    } else {
      add(pipeline, 0, upper);
      std::FILE *output = pex_last_output_stream(pipeline, 0);
      ASSERT_NE(output, nullptr);
      EXPECT_EQ(read_all(output), "ABC");
    }
    if (i % 5 == 0) {
      pex_pipeline *failing = pex_new(flags, "pipeline", nullptr);
      // Catches the child's message about the missing program, which would otherwise land in the
      // test's own output.
      std::string err_file = pex_test::temp_folder() + "missing.err";
      add(failing, 0, missing, nullptr, err_file.c_str());
      add(failing, PEX_FINAL_STAGE, upper, "/dev/null");
      // Refused because the stage before was final; the pipeline must still give its statuses
      // afterwards.
      EXPECT_NE(pex_add_stage(failing, 0, upper.program(), upper.vector(), nullptr, nullptr, &error_number), nullptr);
      int statuses[2];
      EXPECT_EQ(pex_get_status(failing, 2, statuses), 1);
      // A program that cannot be run does not make the add fail; it shows as exit code 255 from
      // the child.
      EXPECT_EQ(WEXITSTATUS(statuses[0]), 255);
      pex_release(failing);
      // The file was named by the test, so the test removes it; if it stayed, the file count at
      // the end would be one too high.
      std::remove(err_file.c_str());
    }
    pex_release(pipeline);
  }
  EXPECT_EQ(pex_test::open_descriptor_count(), descriptors);
  EXPECT_EQ(temp_file_count(), files);
}

}  // namespace
