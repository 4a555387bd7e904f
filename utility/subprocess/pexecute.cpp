// The one-call-per-stage interface over one process-wide pipeline, and the
// temporary base names callers hand to the layer.
#include <cerrno>
#include <cstdlib>

#include "utility/argv.h"
#include "utility/checked_alloc.h"
#include "utility/file_names.h"
#include "utility/subprocess/pex.h"

namespace {

// A null pipeline means that no run is in progress. pexecute sets it under PEXECUTE_START and
// pwait clears it. Nothing here locks it, so calls must not overlap between threads.
struct pexecute_state {
  pex_pipeline *pipeline;
};

pexecute_state state = {nullptr};

int fail(const char *text, const char **message_format, const char **message_argument) {
  *message_format = text;
  *message_argument = nullptr;
  return -1;
}

}  // namespace

int pexecute(const char *program, char *const *argv, const char *program_name, const char *temp_base,
             const char **message_format, const char **message_argument, int flags) {
  if ((flags & PEXECUTE_START) != 0) {
    if (state.pipeline != nullptr) return fail("pexecute already in progress", message_format, message_argument);
    state.pipeline = pex_new(PEX_PREFER_PIPES, program_name, temp_base);
  } else if (state.pipeline == nullptr) {
    return fail("pexecute not in progress", message_format, message_argument);
  }
  // Without PEXECUTE_FINISH the stage writes to a pipe for the next call to read; with it, the
  // stage writes to the process's standard output.
  int run_flags = ((flags & PEXECUTE_FINISH) != 0 ? PEX_FINAL_STAGE : 0) |
                  ((flags & PEXECUTE_ON_PATH) != 0 ? PEX_PATH_SEARCH : 0);
  int error_number = 0;
  const char *text = pex_add_stage(state.pipeline, run_flags, program, argv, nullptr, nullptr, &error_number);
  if (text != nullptr) {
    fail(text, message_format, message_argument);
    errno = error_number;
    return -1;
  }
  return state.pipeline->count;
}

int pwait(int stage, int *status, int) {
  pex_pipeline *pipeline = state.pipeline;
  if (pipeline == nullptr || stage < 1 || stage > pipeline->count) return -1;
  int count = pipeline->count;
  int one = 0;
  // A single stage uses the local variable, so only longer pipelines need a heap array, which is
  // freed below.
  int *statuses = count == 1 ? &one : static_cast<int *>(malloc_or_exit(static_cast<std::size_t>(count) * sizeof(int)));
  // This waits for all the stages started so far, not just the one asked for.
  int collected = pex_get_status(pipeline, count, statuses);
  if (collected && status != nullptr) *status = statuses[stage - 1];
  if (statuses != &one) std::free(statuses);
  if (!collected) return -1;
  // Earlier stages must be asked for first: after pwait(3) on three stages the pipeline is gone,
  // and pwait(1) returns -1.
  if (stage == count) {
    pex_release(pipeline);
    state.pipeline = nullptr;
  }
  return stage;
}

pid_t pexecute_child(int stage) {
  pex_pipeline *pipeline = state.pipeline;
  if (pipeline == nullptr || stage < 1 || stage > pipeline->count) return -1;
  // Stages count from 1 and the array from 0, so stage 3 is children[2].
  return pipeline->children[stage - 1];
}

char *temp_base_name() {
  char *name = concat_strings(temp_directory(), "ccXXXXXX", nullptr);
  // The C library marks failure with an empty name rather than null.
  if (mktemp(name) == nullptr || name[0] == 0) std::abort();
  return name;
}
