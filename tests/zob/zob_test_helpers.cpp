#include "zob_test_helpers.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace zobtest {

slot_calls &calls() {
  static slot_calls c;
  return c;
}

namespace {

bool write_out(zob *) {
  calls().write_out++;
  return calls().write_out_result;
}

bool release_on_close(zob *) {
  calls().release_on_close++;
  return calls().release_result;
}

bool make_empty(zob *) { return true; }
// Null together with the wrong-format error is how a recogniser says that the bytes are not its
// own.
const zob_target *not_this_format(zob *) {
  zob_set_error(zob_err_wrong_format);
  return nullptr;
}

}  // namespace

const zob_target *test_target(uint32_t object_flag_mask) {
  // One vector per mask, kept for the life of the process.
  static zob_target targets[4];
  // masks[i] belongs to targets[i], so asking for the same mask again returns the same pointer.
  static uint32_t masks[4];
  static int used = 0;
  for (int i = 0; i < used; i++)
    if (masks[i] == object_flag_mask) return &targets[i];
  zob_target &t = targets[used];
  masks[used++] = object_flag_mask;
  // Slots not assigned below stay null.
  t = zob_target{};
  t.target_name = "test-little";
  t.flavour = zob_flavour_unknown;
  t.data_byte_order = zob_endian_little;
  t.header_byte_order = zob_endian_little;
  t.object_flag_mask = object_flag_mask;
  t.data_get16 = t.header_get16 = zob_get_le16;
  t.data_put16 = t.header_put16 = zob_put_le16;
  t.data_get32 = t.header_get32 = zob_get_le32;
  t.data_put32 = t.header_put32 = zob_put_le32;
  t.data_get64 = t.header_get64 = zob_get_le64;
  t.data_put64 = t.header_put64 = zob_put_le64;
  for (int i = 0; i < ZOB_FORMAT_COUNT; i++) {
    t.recognize[i] = not_this_format;
    t.make_empty[i] = make_empty;
    t.write_out[i] = write_out;
  }
  t.release_on_close = release_on_close;
  return &t;
}

std::string capture_stderr(const std::function<void()> &fn) {
  // Flushing before each switch keeps earlier text out of the capture and captured text out of the
  // real stream. Redirecting the descriptor, not the FILE, also catches direct writes to
  // descriptor 2.
  fflush(stderr);
  FILE *tmp = tmpfile();
  int saved = dup(2);
  dup2(fileno(tmp), 2);
  fn();
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string out;
  rewind(tmp);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, tmp)) > 0) out.append(buf, n);
  fclose(tmp);
  return out;
}

std::string memory_contents(const zob *z) {
  auto *mem = static_cast<const zob_memory_buffer *>(z->stream);
  return std::string(reinterpret_cast<const char *>(mem->data), mem->size);
}

int open_fd_count() {
  int count = 0;
  DIR *dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (dirent *entry = readdir(dir))
    if (entry->d_name[0] != '.') count++;
  closedir(dir);
  // The listing includes the descriptor opendir itself holds, so one is taken off.
  return count - 1;  // the directory itself
}

}  // namespace zobtest

#include <sys/wait.h>

namespace zobtest {

child_result run_in_child(const std::function<int()> &fn) {
  child_result result;
  // Text still buffered at the fork would be copied into the child and printed twice.
  fflush(stdout);
  fflush(stderr);
  // Opened before the fork so that both processes share it; the parent rewinds it after the child
  // has ended.
  FILE *tmp = tmpfile();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fileno(tmp), 2);
    int status = fn();
    fflush(stdout);
    fflush(stderr);
    // _exit skips the exit handlers and stream flushing inherited from the parent, which is why
    // the streams are flushed by hand first.
    _exit(status);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status))
    result.status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.status = 128 + WTERMSIG(status);
  rewind(tmp);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, tmp)) > 0) result.err.append(buf, n);
  fclose(tmp);
  return result;
}

}  // namespace zobtest
