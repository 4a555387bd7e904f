// Running pipelines of child processes: each stage's standard input, output
// and error joined by pipes or temporary files, exit statuses collected.
// Programs start only through exec with an argument vector, never a shell.
// The layer prints nothing itself except a child's exec-failure line;
// failures come back as constant texts plus an error number (0 when no
// system error applies).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>

// Init flags of a pipeline.
inline constexpr int PEX_TIME_CHILDREN = 1;
inline constexpr int PEX_PREFER_PIPES = 2;
inline constexpr int PEX_KEEP_TEMPS = 4;

// Run flags of a stage.
inline constexpr int PEX_FINAL_STAGE = 1;
inline constexpr int PEX_PATH_SEARCH = 2;
inline constexpr int PEX_OUTNAME_SUFFIX = 4;
inline constexpr int PEX_STDERR_TO_OUTPUT = 8;
inline constexpr int PEX_RAW_INPUT = 16;
inline constexpr int PEX_RAW_OUTPUT = 32;
inline constexpr int PEX_STDERR_TO_PIPE = 64;
inline constexpr int PEX_RAW_ERROR = 128;

// Flags of pexecute.
inline constexpr int PEXECUTE_START = 1;
inline constexpr int PEXECUTE_FINISH = 2;
inline constexpr int PEXECUTE_ON_PATH = 4;

struct pex_run_times {
  std::uint64_t user_seconds;
  std::uint64_t user_microseconds;
  std::uint64_t system_seconds;
  std::uint64_t system_microseconds;
};

struct pex_pipeline;

// The host's process operations; the raw (binary) flags matter only to hosts
// that tell text from binary files.
struct pex_host_ops {
  int (*open_input)(pex_pipeline *pipeline, const char *path, int raw);
  int (*open_output)(pex_pipeline *pipeline, const char *path, int raw);
  // Returns the child's id, or -1 with *error_text and *error_number set.
  pid_t (*start_child)(pex_pipeline *pipeline, int run_flags, const char *executable, char *const *argv,
                       char *const *env, int in, int out, int err, int close_in_child, const char **error_text,
                       int *error_number);
  int (*close_fd)(pex_pipeline *pipeline, int fd);
  // Waits for one child (after SIGTERM when kill_first); times may be null.
  int (*reap)(pex_pipeline *pipeline, pid_t pid, int *status, pex_run_times *times, int kill_first,
              const char **error_text, int *error_number);
  int (*make_pipe)(pex_pipeline *pipeline, int fds[2], int raw);
  std::FILE *(*stream_read)(pex_pipeline *pipeline, int fd, int raw);
  std::FILE *(*stream_write)(pex_pipeline *pipeline, int fd, int raw);
  void (*finish)(pex_pipeline *pipeline);  // may be null
};

extern const pex_host_ops pex_posix_ops;

struct pex_pipeline {
  int flags;
  char *program_name;  // owned copy, used in the child's failure line
  char *temp_base;     // owned copy or null
  int next_input;      // -1 once the final stage is added
  char *next_input_name;
  int next_input_name_owned;
  int error_pipe;
  int count;
  pid_t *children;
  int *statuses;  // made when first waited
  pex_run_times *times;
  int number_waited;
  std::FILE *input_stream;
  std::FILE *output_stream;
  std::FILE *error_stream;
  int remove_count;
  char **remove_files;
  const pex_host_ops *ops;
  void *host_data;
};

pex_pipeline *pex_new(int flags, const char *program_name, const char *temp_base);
pex_pipeline *pex_new_with_ops(int flags, const char *program_name, const char *temp_base,
                               const pex_host_ops *ops);

// Null on success, else a constant error text with *error_number set.
const char *pex_add_stage_env(pex_pipeline *pipeline, int run_flags, const char *executable, char *const *argv,
                              char *const *env, const char *output_name, const char *error_name,
                              int *error_number);
const char *pex_add_stage(pex_pipeline *pipeline, int run_flags, const char *executable, char *const *argv,
                          const char *output_name, const char *error_name, int *error_number);

// A write stream that becomes the first stage's input (a file the layer
// closes; a pipe the caller closes); null with errno EINVAL when a stage or
// another input came first.
std::FILE *pex_first_input_file(pex_pipeline *pipeline, int run_flags, const char *name);
std::FILE *pex_first_input_pipe(pex_pipeline *pipeline, int raw);

// Read streams owned by the pipeline (closed by pex_release); null when there
// is nothing to read.
std::FILE *pex_last_output_stream(pex_pipeline *pipeline, int raw);
std::FILE *pex_error_stream(pex_pipeline *pipeline, int raw);

// 1 with the wait statuses (or run times) of the first count stages, zeros
// past the stage count; 0 when waiting failed (or times were not recorded).
int pex_get_status(pex_pipeline *pipeline, int count, int *statuses);
int pex_get_run_times(pex_pipeline *pipeline, int count, pex_run_times *times);

// Closes what is open, ends and waits for children never waited for,
// removes the temporary files and frees the pipeline.  Null does nothing.
void pex_release(pex_pipeline *pipeline);

// Runs one program to completion: null with *status its wait status, else an
// error text with *error_number set.  The pipeline is released on every path.
const char *pex_run_one(int run_flags, const char *executable, char *const *argv, const char *program_name,
                        const char *output_name, const char *error_name, int *status, int *error_number);

// The one-call-per-stage interface over one process-wide pipeline: the
// stage number (1, 2, ...), or -1 with *message_format the error text,
// *message_argument null and errno the error number.
int pexecute(const char *program, char *const *argv, const char *program_name, const char *temp_base,
             const char **message_format, const char **message_argument, int flags);
// The stage number with *status its wait status, or -1.  Waiting for the
// last stage releases the pipeline.
int pwait(int stage, int *status, int flags);
// The process of a stage not yet waited for, or -1.
pid_t pexecute_child(int stage);

// The temporary directory followed by "cc" and six unique characters, as a
// new heap text; no file is made.
char *temp_base_name();
