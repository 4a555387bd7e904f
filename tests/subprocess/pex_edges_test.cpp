// The layer's edge cases, one row each.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "pex_test_env.h"
#include "support/test_support.h"
#include "utility/subprocess/pex.h"

namespace {

using pex_test::temp_file_count;
using pex_test::temp_folder;
using pex_test::vector_of;

// Reaps through the POSIX operation and keeps the last status it saw.
int last_reaped_status = -1;
// Passes the arguments and the result through unchanged, so a pipeline using it still really waits
// for its child; the copy is taken after the call because that is when the status has been filled
// in.
int recording_reap(pex_pipeline *pipeline, pid_t pid, int *status, pex_run_times *times, int kill_first,
                   const char **error_text, int *error_number) {
  int result = pex_posix_ops.reap(pipeline, pid, status, times, kill_first, error_text, error_number);
  last_reaped_status = *status;
  return result;
}

// Starts from a copy of the whole POSIX table, so reap alone differs and pex_posix_ops itself
// stays as it was for the other tests.
pex_host_ops recording_ops() {
  pex_host_ops ops = pex_posix_ops;
  ops.reap = recording_reap;
  return ops;
}

// Runs the probe program as a process of its own, with its path as argv[0] and args after it. A
// check that needs its own input or its own TMPDIR goes through here, since the layer asks for the
// temporary directory once per process.
testsupport::run_result probe(const std::vector<std::string> &args, const testsupport::run_options &options = {}) {
  std::vector<std::string> argv{PEX_PROBE_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::run(argv, options);
}

// The old interface keeps one pipeline in progress between calls, so the order of the calls below
// is what is being checked: start, refused start, refused waits, real wait, then calls with
// nothing in progress.
void second_start_and_bad_stage_numbers() {
  std::vector<std::string> words{"/bin/true"};
  auto argv = vector_of(words);
  const char *format = nullptr;
  // Set to a text so that the null expected after the refused start shows the call wrote it.
  const char *argument = "x";
  // PEXECUTE_FINISH is not passed, yet the stage can still be waited for by its number, 1.
  ASSERT_EQ(pexecute("/bin/true", argv.data(), "edge", nullptr, &format, &argument, PEXECUTE_START), 1);
  EXPECT_EQ(pexecute("/bin/true", argv.data(), "edge", nullptr, &format, &argument, PEXECUTE_START), -1);
  EXPECT_STREQ(format, "pexecute already in progress");
  EXPECT_EQ(argument, nullptr);
  int status = -1;
  // Stage numbers count from 1 and one stage was started, so 0 and 2 lie just outside the range on
  // either side. Neither refusal may drop the pipeline, or the wait for stage 1 would fail too.
  EXPECT_EQ(pwait(0, &status, 0), -1);
  EXPECT_EQ(pwait(2, &status, 0), -1);
  EXPECT_EQ(pwait(1, &status, 0), 1);
  EXPECT_EQ(status, 0);
  // The last wait released the pipeline.
  EXPECT_EQ(pwait(1, &status, 0), -1);
  // Without PEXECUTE_START the call asks to join a pipeline in progress, and none is left.
  EXPECT_EQ(pexecute("/bin/true", argv.data(), "edge", nullptr, &format, &argument, 0), -1);
  EXPECT_STREQ(format, "pexecute not in progress");
}

// A lone stage should use the caller's own three streams. The shell line touches each of them: it
// reads "in", echoes it to standard output and writes "err" to standard error. The probe prints
// the raw status after its wait, so that line comes last in the output.
void one_stage_inherits_and_makes_no_file() {
  testsupport::scratch_dir tmp;
  testsupport::run_options options;
  options.input = "in\n";
  options.env["TMPDIR"] = tmp.path();
  auto r = probe({"pexecute", "sh", "-c", "read x; echo \"out $x\"; echo err >&2"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "out in\nstatus 0x0\n");
  EXPECT_EQ(r.err, "err\n");
  // The probe ran with TMPDIR on this folder, so a temporary file left behind by the stage would
  // show up here.
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));

  // The same claim for a call made in this process, by counting files in the test folder before
  // and after.
  int before = temp_file_count();
  std::vector<std::string> words{"true"};
  auto argv = vector_of(words);
  const char *format = nullptr;
  const char *argument = nullptr;
  int stage = pexecute("true", argv.data(), "edge", nullptr, &format, &argument, 7);
  ASSERT_EQ(stage, 1);
  int status = -1;
  EXPECT_EQ(pwait(stage, &status, 0), 1);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(temp_file_count(), before);
}

// The failure happens in the child, after it was created, so pexecute itself succeeds and the
// probe goes on to print a status. The child exits with 255, which a raw wait status holds in its
// second byte: 255 << 8 is 0xff00.
void missing_program() {
  auto r = probe({"pexecute", "nope"});
  EXPECT_EQ(r.err, "pex_probe: error trying to exec 'nope': execvp: No such file or directory\n");
  EXPECT_EQ(r.out, "status 0xff00\n");
}

// Releasing a pipeline must not wait for a child to end by itself. The child would sleep for 100
// seconds; the recording table shows how it ended, because after the release the pipeline can no
// longer be asked.
void release_terminates_unwaited_children() {
  pex_host_ops ops = recording_ops();
  pex_pipeline *pipeline = pex_new_with_ops(0, "edge", nullptr, &ops);
  std::vector<std::string> words{"sleep", "100"};
  auto argv = vector_of(words);
  int error_number = 0;
  ASSERT_EQ(pex_add_stage(pipeline, PEX_FINAL_STAGE | PEX_PATH_SEARCH, "sleep", argv.data(), nullptr, nullptr,
                          &error_number),
            nullptr);
  // Cleared so that a status left by an earlier reap cannot pass for this one.
  last_reaped_status = -1;
  auto start = std::chrono::steady_clock::now();
  pex_release(pipeline);
  // The bound is far below the 100 seconds of sleep, so it holds only if the child was ended
  // early.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  ASSERT_TRUE(WIFSIGNALED(last_reaped_status));
  EXPECT_EQ(WTERMSIG(last_reaped_status), SIGTERM);
}

// The temporary output of a stage that is not final, kept so its name shows.
std::string temp_output_of(const std::string &base) {
  // PEX_KEEP_TEMPS lets the file outlive pex_release, so callers can still check that the returned
  // name exists.
  pex_pipeline *pipeline = pex_new(PEX_KEEP_TEMPS, "edge", base.c_str());
  std::vector<std::string> words{"/bin/true"};
  auto argv = vector_of(words);
  int error_number = 0;
  EXPECT_EQ(pex_add_stage(pipeline, 0, "/bin/true", argv.data(), nullptr, nullptr, &error_number), nullptr);
  // Copied before the release, which ends the life of the pipeline that holds the name. An absent
  // name becomes "" and fails the callers' length checks.
  std::string name = pipeline->next_input_name != nullptr ? pipeline->next_input_name : "";
  pex_release(pipeline);
  return name;
}

// A base that ends in XXXXXX has those six characters replaced, so its length stays the same; any
// other base gets six characters added. "ccAbXXXXXX" keeps its 10 characters, while "x" grows to
// 7.
void temporary_bases() {
  testsupport::scratch_dir dir;
  std::string given = temp_output_of(dir.file("ccAbXXXXXX"));
  EXPECT_EQ(given.size(), dir.file("ccAbXXXXXX").size());
  EXPECT_EQ(given.rfind(dir.file("ccAb"), 0), 0u) << given;
  EXPECT_EQ(given.find("XXXXXX"), std::string::npos) << given;
  EXPECT_TRUE(std::filesystem::exists(given));

  std::string plain = temp_output_of(dir.file("x"));
  EXPECT_EQ(plain.size(), dir.file("x").size() + 6);
  EXPECT_EQ(plain.rfind(dir.file("x"), 0), 0u) << plain;
  EXPECT_TRUE(std::filesystem::exists(plain));
}

// Each refusal here breaks a rule of the layer, not a system call, so it must come with error
// number 0. The variable is given -1 first to make that 0 visible.
void stage_error_texts() {
  std::vector<std::string> words{"/bin/true"};
  auto argv = vector_of(words);
  int error_number = -1;

  pex_pipeline *pipeline = pex_new(PEX_PREFER_PIPES, "edge", nullptr);
  // Accepted at this point, since the stage might still be the last. The conflict appears only
  // when another stage follows, so the error text comes from the second call.
  ASSERT_EQ(pex_add_stage(pipeline, PEX_STDERR_TO_PIPE, "/bin/true", argv.data(), nullptr, nullptr, &error_number),
            nullptr);
  EXPECT_STREQ(pex_add_stage(pipeline, PEX_FINAL_STAGE, "/bin/true", argv.data(), nullptr, nullptr, &error_number),
               "PEX_STDERR_TO_PIPE used in the middle of pipeline");
  EXPECT_EQ(error_number, 0);
  pex_release(pipeline);

  pipeline = pex_new(0, "edge", nullptr);
  error_number = -1;
  EXPECT_STREQ(pex_add_stage(pipeline, PEX_FINAL_STAGE | PEX_STDERR_TO_PIPE, "/bin/true", argv.data(), nullptr,
                             "/dev/null", &error_number),
               "both ERRNAME and PEX_STDERR_TO_PIPE specified.");
  EXPECT_EQ(error_number, 0);
  pex_release(pipeline);

  // PEX_FINAL_STAGE closes the pipeline to further stages, even when the first one started without
  // trouble.
  pipeline = pex_new(0, "edge", nullptr);
  ASSERT_EQ(pex_add_stage(pipeline, PEX_FINAL_STAGE, "/bin/true", argv.data(), nullptr, nullptr, &error_number),
            nullptr);
  error_number = -1;
  EXPECT_STREQ(pex_add_stage(pipeline, PEX_FINAL_STAGE, "/bin/true", argv.data(), nullptr, nullptr, &error_number),
               "pipeline already complete");
  EXPECT_EQ(error_number, 0);
  pex_release(pipeline);
}

// The function only makes up a name: the count and the existence check show that no file is
// created. The caller owns the text and frees it with free, hence the copy first.
void temp_base_name_makes_nothing() {
  int before = temp_file_count();
  char *name = temp_base_name();
  std::string text = name;
  std::free(name);
  // The 8 characters after the folder are "cc" and six more.
  EXPECT_EQ(text.size(), temp_folder().size() + 8);
  EXPECT_EQ(text.rfind(temp_folder() + "cc", 0), 0u) << text;
  EXPECT_EQ(temp_file_count(), before);
  EXPECT_FALSE(std::filesystem::exists(text));
}

TEST(SubprocessEdges, EachEdgeOfTheLayer) {
  struct row {
    const char *name;
    std::function<void()> check;
  };
  // A failed ASSERT returns from its own check function only, so the loop still runs the remaining
  // rows; the trace tells which row a failure belongs to.
  const row rows[] = {
      {"second PEXECUTE_START, pwait out of range", second_start_and_bad_stage_numbers},
      {"one-stage pexecute inherits and makes no file", one_stage_inherits_and_makes_no_file},
      {"missing program", missing_program},
      {"release terminates unwaited children", release_terminates_unwaited_children},
      {"temporary bases", temporary_bases},
      {"stage error texts", stage_error_texts},
      {"temp_base_name", temp_base_name_makes_nothing},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    r.check();
  }
}

}  // namespace
