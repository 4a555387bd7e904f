// The general pipeline interface of the subprocess layer, over any table of
// host operations.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "utility/argv.h"
#include "utility/checked_alloc.h"
#include "utility/file_names.h"
#include "utility/subprocess/pex.h"

namespace {

char *copy_or_null(const char *text) { return text != nullptr ? strdup_or_exit(text) : nullptr; }

// The name is copied, so the caller keeps its own text. pex_release later removes each listed file
// and frees each copy.
void add_remove_file(pex_pipeline *pipeline, const char *name) {
  pipeline->remove_files = static_cast<char **>(realloc_or_exit(
      pipeline->remove_files, (static_cast<std::size_t>(pipeline->remove_count) + 1) * sizeof(char *)));
  pipeline->remove_files[pipeline->remove_count++] = strdup_or_exit(name);
}

// A unique file made from a base, which gets "XXXXXX" unless it already
// ends in it; the file is created and closed.  Null on failure.
char *temp_name_from_base(const char *base) {
  static const char unique_tail[] = "XXXXXX";
  std::size_t length = std::strlen(base);
  std::size_t tail = sizeof unique_tail - 1;
  // The length test comes first, so the pointer never lands before the start of a base shorter
  // than six characters. A base "/tmp/ab" becomes "/tmp/abXXXXXX", while "/tmp/abXXXXXX" is copied
  // as it stands. mkstemps then writes over the X's in place, which is why even a complete base
  // needs a heap copy.
  bool has_tail = length >= tail && std::strcmp(base + length - tail, unique_tail) == 0;
  char *name = has_tail ? strdup_or_exit(base) : concat_strings(base, unique_tail, nullptr);
  int fd = mkstemps(name, 0);
  if (fd < 0) {
    std::free(name);
    return nullptr;
  }
  // Only the name is kept. The empty file stays on disk to reserve it, and the host's open_output
  // opens it again for the stage.
  close(fd);
  return name;
}

// The name of a stage's temporary output (or of the first input file), as a
// new heap text.  Null when no file could be made.
char *temp_output_name(const char *base, int run_flags, const char *name) {
  if (name != nullptr) {
    // Without PEX_OUTNAME_SUFFIX the name is the whole path. With it, base "/tmp/x" and name ".s"
    // give "/tmp/x.s". Neither of these two cases makes a file; that is left to the later open.
    if ((run_flags & PEX_OUTNAME_SUFFIX) == 0) return strdup_or_exit(name);
    if (base != nullptr) return concat_strings(base, name, nullptr);
    return temp_file_create(name);
  }
  if (base == nullptr) return temp_file_create(nullptr);
  return temp_name_from_base(base);
}

// The null matters as much as the free: stage_input and pex_last_output_stream take a non-null
// name to mean that the previous stage's data lies in a file.
void clear_next_input_name(pex_pipeline *pipeline) {
  if (pipeline->next_input_name_owned) std::free(pipeline->next_input_name);
  pipeline->next_input_name = nullptr;
  pipeline->next_input_name_owned = 0;
}

// Waits for every child not yet waited for, in order; 0 when any wait failed.
int wait_children(pex_pipeline *pipeline, int kill_first, bool record_times, const char **error_text,
                  int *error_number) {
  bool timed = (pipeline->flags & PEX_TIME_CHILDREN) != 0;
  auto count = static_cast<std::size_t>(pipeline->count);
  if (pipeline->number_waited < pipeline->count) {
    // Growing the array keeps the statuses already collected. Only the slots from number_waited on
    // are new, and the loop sets each to zero before its wait.
    pipeline->statuses = static_cast<int *>(realloc_or_exit(pipeline->statuses, count * sizeof(int)));
    if (timed) {
      pipeline->times =
          static_cast<pex_run_times *>(realloc_or_exit(pipeline->times, count * sizeof(pex_run_times)));
    }
  }
  int ok = 1;
  for (int i = pipeline->number_waited; i < pipeline->count; i++) {
    pipeline->statuses[i] = 0;
    pex_run_times *times = nullptr;
    if (timed) {
      pipeline->times[i] = pex_run_times{};
      // pex_release passes record_times as false, so children it ends are reaped without times and
      // their entries stay zero.
      if (record_times) times = &pipeline->times[i];
    }
    // A failed wait does not end the loop, so the children after it are still reaped.
    if (pipeline->ops->reap(pipeline, pipeline->children[i], &pipeline->statuses[i], times, kill_first, error_text,
                            error_number) < 0) {
      ok = 0;
    }
  }
  // The mark moves past failed waits too, so no child is waited for twice; its id could belong to
  // another process by then.
  pipeline->number_waited = pipeline->count;
  return ok;
}

// Waits when some child has not been waited for; statuses collected for an
// earlier stage must not stand in for later ones.
int collect(pex_pipeline *pipeline) {
  // Stages may be added after a status was read. With one child waited for and three started, the
  // loop in wait_children runs over indexes 1 and 2 only.
  if (pipeline->number_waited == pipeline->count) return 1;
  const char *error_text = nullptr;
  int error_number = 0;
  return wait_children(pipeline, 0, true, &error_text, &error_number);
}

// A new pipeline has next_input 0, the process's own standard input. Choosing a file sets the name
// and the stream, choosing a pipe replaces next_input, and adding a stage raises count, so each of
// them rules out a further choice.
bool can_choose_first_input(const pex_pipeline *pipeline) {
  return pipeline->count == 0 && pipeline->next_input == 0 && pipeline->next_input_name == nullptr &&
         pipeline->input_stream == nullptr;
}

// The stream may be null, which closes the old one and empties the slot. A stream handed out
// earlier from the same slot is closed here, so the caller must be done with it.
void replace_stream(std::FILE **slot, std::FILE *stream) {
  if (*slot != nullptr) std::fclose(*slot);
  *slot = stream;
}

// The stage's standard input: the previous stage's temporary file, or the
// next input descriptor.  -1 with *error_text set on failure.
int stage_input(pex_pipeline *pipeline, int run_flags, const char **error_text, int *error_number) {
  if (pipeline->next_input_name != nullptr) {
    // With temporary files the stages run one after another: the file is complete only once the
    // stage writing it has ended.
    if (!wait_children(pipeline, 0, true, error_text, error_number)) return -1;
    int in = pipeline->ops->open_input(pipeline, pipeline->next_input_name, run_flags & PEX_RAW_INPUT);
    if (in < 0) {
      *error_number = errno;
      *error_text = "open temporary file";
      return -1;
    }
    // The name is no longer needed once the file is open. Removal works from the separate copy in
    // remove_files.
    clear_next_input_name(pipeline);
    return in;
  }
  int in = pipeline->next_input;
  if (in < 0) {
    *error_number = 0;
    *error_text = "pipeline already complete";
    return -1;
  }
  // The descriptor now belongs to this stage, whose start closes it; the
  // pipeline must not close it again.
  if (in != 0) pipeline->next_input = -1;
  return in;
}

// The stage's standard output.  -1 with *error_text set on failure.
int stage_output(pex_pipeline *pipeline, int run_flags, const char *output_name, const char **error_text,
                 int *error_number) {
  const pex_host_ops *ops = pipeline->ops;
  int raw = run_flags & PEX_RAW_OUTPUT;
  if ((run_flags & PEX_FINAL_STAGE) != 0) {
    // The -1 makes stage_input refuse a further stage and tells pex_last_output_stream that there
    // is nothing to read.
    pipeline->next_input = -1;
    if (output_name == nullptr) return 1;
    char *owned = nullptr;
    // Without a base the name stands alone rather than becoming empty.
    if ((run_flags & PEX_OUTNAME_SUFFIX) != 0 && pipeline->temp_base != nullptr) {
      owned = concat_strings(pipeline->temp_base, output_name, nullptr);
    }
    int out = ops->open_output(pipeline, owned != nullptr ? owned : output_name, raw);
    if (out < 0) {
      *error_number = errno;
      *error_text = "open temporary output file";
    }
    std::free(owned);
    return out;
  }
  if ((pipeline->flags & PEX_PREFER_PIPES) != 0) {
    int fds[2];
    if (ops->make_pipe(pipeline, fds, raw) < 0) {
      *error_number = errno;
      *error_text = "pipe";
      return -1;
    }
    // The read end is parked here until the next stage, pex_last_output_stream or pex_release
    // takes it. The write end goes to this stage's child.
    pipeline->next_input = fds[0];
    return fds[1];
  }
  char *name = temp_output_name(pipeline->temp_base, run_flags, output_name);
  if (name == nullptr) {
    *error_number = 0;
    *error_text = "could not create temporary file";
    return -1;
  }
  // Listing the file before it is opened means it is removed even when the open fails. Unless
  // PEX_KEEP_TEMPS is set, this holds for a plain name from the caller as well.
  if ((pipeline->flags & PEX_KEEP_TEMPS) == 0) add_remove_file(pipeline, name);
  pipeline->next_input_name = name;
  pipeline->next_input_name_owned = 1;
  int out = ops->open_output(pipeline, name, raw);
  if (out < 0) {
    *error_number = errno;
    *error_text = "open temporary output file";
  }
  return out;
}

// The stage's standard error.  -1 with *error_text set on failure.
int stage_error(pex_pipeline *pipeline, int run_flags, const char *error_name, const char **error_text,
                int *error_number) {
  if (error_name != nullptr && (run_flags & PEX_STDERR_TO_PIPE) != 0) {
    *error_number = 0;
    *error_text = "both ERRNAME and PEX_STDERR_TO_PIPE specified.";
    return -1;
  }
  // Only one error pipe can be pending. Once a stage has made one, each later stage is refused,
  // whatever its flags, until pex_error_stream takes the read end.
  if (pipeline->error_pipe >= 0) {
    *error_number = 0;
    *error_text = "PEX_STDERR_TO_PIPE used in the middle of pipeline";
    return -1;
  }
  if (error_name != nullptr) {
    int err = pipeline->ops->open_output(pipeline, error_name, run_flags & PEX_RAW_ERROR);
    if (err < 0) {
      *error_number = errno;
      *error_text = "open error file";
    }
    return err;
  }
  // 2 is the process's own standard error, which the child simply inherits.
  if ((run_flags & PEX_STDERR_TO_PIPE) == 0) return 2;
  int fds[2];
  if (pipeline->ops->make_pipe(pipeline, fds, run_flags & PEX_RAW_ERROR) < 0) {
    *error_number = errno;
    *error_text = "pipe";
    return -1;
  }
  pipeline->error_pipe = fds[0];
  return fds[1];
}

}  // namespace

pex_pipeline *pex_new_with_ops(int flags, const char *program_name, const char *temp_base,
                               const pex_host_ops *ops) {
  // The zeroed block already stands for no children, no streams and no files to remove. error_pipe
  // needs its own -1 below, because 0 counts as a pending pipe in stage_error.
  auto *pipeline = static_cast<pex_pipeline *>(calloc_or_exit(1, sizeof(pex_pipeline)));
  pipeline->flags = flags;
  pipeline->program_name = strdup_or_exit(program_name != nullptr ? program_name : "");
  pipeline->temp_base = copy_or_null(temp_base);
  pipeline->next_input = 0;
  pipeline->error_pipe = -1;
  pipeline->ops = ops;
  return pipeline;
}

pex_pipeline *pex_new(int flags, const char *program_name, const char *temp_base) {
  return pex_new_with_ops(flags, program_name, temp_base, &pex_posix_ops);
}

const char *pex_add_stage_env(pex_pipeline *pipeline, int run_flags, const char *executable, char *const *argv,
                              char *const *env, const char *output_name, const char *error_name,
                              int *error_number) {
  const char *error_text = nullptr;
  *error_number = 0;
  // Closing the stream flushes what the caller wrote, so it must come before stage_input opens the
  // same file. The slot is cleared before the result is checked, since a stream is gone even when
  // fclose fails. The caller must not use it after this call.
  if (pipeline->input_stream != nullptr) {
    int closed = std::fclose(pipeline->input_stream);
    pipeline->input_stream = nullptr;
    if (closed != 0) {
      *error_number = errno;
      return "closing pipeline input file";
    }
  }
  // The input has to be taken first: stage_output stores this stage's own result in next_input or
  // next_input_name, where the previous stage's result still stands.
  int in = stage_input(pipeline, run_flags, &error_text, error_number);
  if (in < 0) return error_text;
  int out = -1;
  int err = -1;
  out = stage_output(pipeline, run_flags, output_name, &error_text, error_number);
  if (out >= 0) err = stage_error(pipeline, run_flags, error_name, &error_text, error_number);
  if (out >= 0 && err >= 0) {
    // With pipes, next_input is now the read end meant for the next stage, which this child must
    // not keep. With temporary files it can still be 0, and closing that would take away the
    // child's standard input, hence -1.
    int close_in_child = (pipeline->flags & PEX_PREFER_PIPES) != 0 ? pipeline->next_input : -1;
    pid_t pid = pipeline->ops->start_child(pipeline, run_flags, executable, argv, env, in, out, err,
                                           close_in_child, &error_text, error_number);
    if (pid >= 0) {
      // A child is recorded only after a successful start, so count equals the number of children
      // and is also the new stage's number, counted from 1.
      pipeline->children = static_cast<pid_t *>(realloc_or_exit(
          pipeline->children, (static_cast<std::size_t>(pipeline->count) + 1) * sizeof(pid_t)));
      pipeline->children[pipeline->count++] = pid;
      return nullptr;
    }
  }
  // Descriptors 0, 1 and 2 here are the process's own, not opened for the stage, and stay open.
  if (in != 0) pipeline->ops->close_fd(pipeline, in);
  if (out >= 0 && out != 1) pipeline->ops->close_fd(pipeline, out);
  if (err >= 0 && err != 2) pipeline->ops->close_fd(pipeline, err);
  return error_text;
}

const char *pex_add_stage(pex_pipeline *pipeline, int run_flags, const char *executable, char *const *argv,
                          const char *output_name, const char *error_name, int *error_number) {
  // With a null environment the POSIX operations let the child inherit the environment of this
  // process.
  return pex_add_stage_env(pipeline, run_flags, executable, argv, nullptr, output_name, error_name, error_number);
}

std::FILE *pex_first_input_file(pex_pipeline *pipeline, int run_flags, const char *name) {
  if (!can_choose_first_input(pipeline)) {
    errno = EINVAL;
    return nullptr;
  }
  char *file_name = temp_output_name(pipeline->temp_base, run_flags, name);
  if (file_name == nullptr) return nullptr;
  std::FILE *stream = std::fopen(file_name, (run_flags & PEX_RAW_OUTPUT) != 0 ? "wb" : "w");
  if (stream == nullptr) {
    int saved = errno;
    std::free(file_name);
    errno = saved;
    return nullptr;
  }
  // A file the layer named is its own to remove; a name the caller chose
  // plainly stays.
  bool made_up = name == nullptr || (run_flags & PEX_OUTNAME_SUFFIX) != 0;
  if (made_up && (pipeline->flags & PEX_KEEP_TEMPS) == 0) add_remove_file(pipeline, file_name);
  // The stream stays the pipeline's to close, at the first added stage or in pex_release. The name
  // moves to next_input_name, where stage_input finds it.
  pipeline->input_stream = stream;
  pipeline->next_input_name = file_name;
  pipeline->next_input_name_owned = 1;
  return stream;
}

std::FILE *pex_first_input_pipe(pex_pipeline *pipeline, int raw) {
  if (!can_choose_first_input(pipeline) || (pipeline->flags & PEX_PREFER_PIPES) == 0) {
    errno = EINVAL;
    return nullptr;
  }
  int fds[2];
  if (pipeline->ops->make_pipe(pipeline, fds, raw) < 0) return nullptr;
  std::FILE *stream = pipeline->ops->stream_write(pipeline, fds[1], raw);
  if (stream == nullptr) {
    int saved = errno;
    pipeline->ops->close_fd(pipeline, fds[0]);
    pipeline->ops->close_fd(pipeline, fds[1]);
    errno = saved;
    return nullptr;
  }
  // The write stream is not recorded in the pipeline. The first stage sees the end of its input
  // only once the caller closes it, and writing more than a pipe holds before that stage is added
  // blocks, because nothing reads yet.
  pipeline->next_input = fds[0];
  return stream;
}

std::FILE *pex_last_output_stream(pex_pipeline *pipeline, int raw) {
  if (pipeline->next_input_name != nullptr) {
    const char *error_text = nullptr;
    int error_number = 0;
    // A file can be read whole only after its writer has ended, so this branch waits for the
    // children. The pipe branch below returns while they may still be running.
    if (!wait_children(pipeline, 0, true, &error_text, &error_number)) {
      errno = error_number;
      return nullptr;
    }
    std::FILE *stream = std::fopen(pipeline->next_input_name, raw ? "rb" : "r");
    clear_next_input_name(pipeline);
    replace_stream(&pipeline->output_stream, stream);
    return stream;
  }
  int fd = pipeline->next_input;
  // 0 means that no stage has left a pipe, and -1 that the final stage was added or the pipe was
  // already taken.
  if (fd <= 0) return nullptr;
  // The descriptor now belongs to the stream, whose fclose closes it; left in next_input, it would
  // be closed a second time by pex_release.
  pipeline->next_input = -1;
  std::FILE *stream = pipeline->ops->stream_read(pipeline, fd, raw);
  if (stream == nullptr) pipeline->ops->close_fd(pipeline, fd);
  replace_stream(&pipeline->output_stream, stream);
  return stream;
}

std::FILE *pex_error_stream(pex_pipeline *pipeline, int raw) {
  int fd = pipeline->error_pipe;
  if (fd < 0) return nullptr;
  // Clearing the field hands the descriptor to the stream and lets a later stage ask for an error
  // pipe again.
  pipeline->error_pipe = -1;
  std::FILE *stream = pipeline->ops->stream_read(pipeline, fd, raw);
  if (stream == nullptr) pipeline->ops->close_fd(pipeline, fd);
  replace_stream(&pipeline->error_stream, stream);
  return stream;
}

int pex_get_status(pex_pipeline *pipeline, int count, int *statuses) {
  // Output sent to a pipe should be read before this call: a child blocked on a full pipe does not
  // end, and the wait would not return.
  if (!collect(pipeline)) return 0;
  for (int i = 0; i < count; i++) statuses[i] = i < pipeline->count ? pipeline->statuses[i] : 0;
  return 1;
}

int pex_get_run_times(pex_pipeline *pipeline, int count, pex_run_times *times) {
  // The times array is made only under this flag, so without it there is nothing to copy from.
  if ((pipeline->flags & PEX_TIME_CHILDREN) == 0) return 0;
  if (!collect(pipeline)) return 0;
  for (int i = 0; i < count; i++) times[i] = i < pipeline->count ? pipeline->times[i] : pex_run_times{};
  return 1;
}

void pex_release(pex_pipeline *pipeline) {
  if (pipeline == nullptr) return;
  const pex_host_ops *ops = pipeline->ops;
  // The read ends are closed before the wait below, so a child blocked on writing to a full pipe
  // is released instead of holding up the wait.
  if (pipeline->next_input > 0) ops->close_fd(pipeline, pipeline->next_input);
  if (pipeline->error_pipe > 0) ops->close_fd(pipeline, pipeline->error_pipe);
  for (std::FILE *stream : {pipeline->input_stream, pipeline->output_stream, pipeline->error_stream}) {
    if (stream != nullptr) std::fclose(stream);
  }
  if (pipeline->number_waited < pipeline->count) {
    const char *error_text = nullptr;
    int error_number = 0;
    wait_children(pipeline, 1, false, &error_text, &error_number);
  }
  clear_next_input_name(pipeline);
  for (int i = 0; i < pipeline->remove_count; i++) {
    // Removal comes after the wait, when the stages that used these files have ended.
    std::remove(pipeline->remove_files[i]);
    std::free(pipeline->remove_files[i]);
  }
  std::free(pipeline->remove_files);
  // The hook runs while the pipeline and its child arrays still exist, but after the list of files
  // to remove has been freed.
  if (ops->finish != nullptr) ops->finish(pipeline);
  std::free(pipeline->children);
  std::free(pipeline->statuses);
  std::free(pipeline->times);
  std::free(pipeline->program_name);
  std::free(pipeline->temp_base);
  std::free(pipeline);
}
