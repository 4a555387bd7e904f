/*
 * Runs a program as a pipeline of one stage: start it, collect its status, release everything; the
 * returned texts are constants, so they outlive the released pipeline.
 */
#include "utility/subprocess/pex.h"

const char *pex_run_one(int run_flags, const char *executable, char *const *argv, const char *program_name,
                        const char *output_name, const char *error_name, int *status, int *error_number) {
  pex_pipeline *pipeline = pex_new(0, program_name, nullptr);
  const char *text =
      pex_add_stage(pipeline, run_flags, executable, argv, output_name, error_name, error_number);
  if (text == nullptr && !pex_get_status(pipeline, 1, status)) {
    *error_number = 0;
    text = "pex_get_status failed";
  }
  pex_release(pipeline);
  return text;
}
