/*
 * Makes scratch folders, compiles and links test inputs, runs programs as child processes and
 * takes apart the bytes they leave. Children started here all go through run, which forks,
 * redirects the standard streams and collects output and status; run_program and the compile and
 * link helpers only build its argument list. Set-up trouble is recorded with ADD_FAILURE and the
 * helper still returns, so a caller can go on with an empty path or a default result. The ELF
 * helpers read their fields through read_le, which throws when a field lies past the end.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <csignal>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace testsupport {

namespace fs = std::filesystem;

scratch_dir::scratch_dir() {
  std::string pattern = (fs::temp_directory_path() / "zobtest.XXXXXX").string();
  // mkdtemp replaces the X's in place, so afterwards pattern holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  }
  path_ = pattern;
}

// Errors go to ec throughout, because an exception leaving a destructor would end the whole test
// program.
scratch_dir::~scratch_dir() {
  std::error_code ec;
  // Permission changes made by a test must not stop the clean-up.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // The iterator yields a folder before it descends, so rights added here are in place when
    // increment opens it. Links are left out because both calls follow them, and a folder outside
    // the scratch tree could have its mode changed.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(path_, ec);
}

std::string scratch_dir::file(std::string_view name) const { return path_ + "/" + std::string(name); }

std::string scratch_dir::write(std::string_view name, std::string_view contents) const {
  std::string p = file(name);
  write_file(p, contents);
  return p;
}

std::vector<std::string> scratch_dir::names() const {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(path_))
    names.push_back(entry.path().filename().string());
  // The order of directory iteration is unspecified; sorting lets tests compare the list directly.
  std::sort(names.begin(), names.end());
  return names;
}

// A file that cannot be opened gives "", the same as an empty one.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string &path, std::string_view contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!out) {
    ADD_FAILURE() << "cannot write " << path;
  }
}

std::string input_path(std::string_view relative) {
  return std::string(ZOB_TEST_INPUT_DIR) + "/" + std::string(relative);
}

// The result contains a slash, so execvp takes it as a path and does not search PATH.
std::string program(std::string_view name) { return std::string(ZOB_TEST_BIN_DIR) + "/" + std::string(name); }

// The '_' is written in front of the next kept character, not when the gap is met, so trailing
// punctuation adds nothing. Index 3 with "-O srec" gives "3_O_srec".
std::string row_test_name(std::size_t index, std::string_view text) {
  std::string name = std::to_string(index);
  bool gap = true;
  for (char c : text) {
    if (name.size() >= 40) break;
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (keep && gap) name += '_';
    if (keep) name += c;
    gap = !keep;
  }
  return name;
}

std::string row_test_name(std::size_t index, const std::vector<std::string> &words) {
  std::string text;
  for (const std::string &word : words) text += word + " ";
  return row_test_name(index, text);
}

namespace {

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Runs in the child between fork and exec. It leaves by _exit so that the parent's exit handlers
// and buffered output are not run a second time; 126 means the set-up failed, 127 that the program
// could not be executed. The pipes are close-on-exec but dup2's copies are not, so of the pipe
// ends the program inherits only those on 0, 1 and 2.
[[noreturn]] void exec_child(const std::vector<std::string> &argv, const run_options &options, int in_fd,
                             int out_fd, int err_fd) {
  // An ignored signal stays ignored across exec, and run ignores SIGPIPE in the parent.
  signal(SIGPIPE, SIG_DFL);
  dup2(in_fd, 0);
  dup2(out_fd, 1);
  dup2(err_fd, 2);
  // Both cases take descriptor 1 off the pipe, so the parent sees its end and result.out stays
  // empty.
  if (options.standard_output == output_kind::full_device) {
    int full = open("/dev/full", O_WRONLY);
    if (full < 0 || dup2(full, 1) < 0) _exit(126);
    close(full);
  } else if (options.standard_output == output_kind::closed) {
    close(1);
  }
  // Removal comes first: a name in both lists ends up set.
  for (const auto &name : options.unset_env) unsetenv(name.c_str());
  for (const auto &[name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
  std::vector<char *> args;
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  // The program is still found by its own path, whatever argv[0] says.
  if (!options.argv0.empty()) args[0] = const_cast<char *>(options.argv0.c_str());
  // The lookup happens after the environment and folder changes, so a PATH given in options.env
  // counts and a relative path with a slash starts from options.cwd.
  execvp(argv[0].c_str(), args.data());
  _exit(127);
}

}  // namespace

// The loop ends when both outputs reach their end, not when the child exits, so a descendant that
// keeps one open prolongs the run up to the time limit. With a limit of 0 it waits as long as it
// takes.
run_result run(const std::vector<std::string> &argv, const run_options &options) {
  run_result result;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (argv.empty() || pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
      pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "cannot start a program";
    return result;
  }
  // A program may exit before it reads all its input: the write then fails
  // instead of ending the test.  The child gets the default back.
  signal(SIGPIPE, SIG_IGN);
  pid_t pid = fork();
  if (pid == 0) exec_child(argv, options, in_pipe[0], out_pipe[1], err_pipe[1]);
  // While the parent held its own write ends, the output pipes would never report their end; while
  // it held the read end of standard input, a write to a child that has gone would not fail.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // Poll promises only some room. A blocking write of a large input could stall here while the
  // child stalls on output nobody drains.
  set_nonblocking(in_pipe[1]);

  // Feed standard input and drain both outputs together so that no pipe fills.
  std::size_t fed = 0;
  int in_fd = in_pipe[1];
  if (options.input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  char buf[65536];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.time_limit);
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    int wait_ms = -1;
    if (options.time_limit > 0) {
      // Whole milliseconds only: a remainder below 1 ms counts as expired. Output gathered before
      // the kill is kept.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        kill(pid, SIGKILL);
        break;
      }
      wait_ms = static_cast<int>(left.count());
    }
    // An interrupted poll leaves every revents at 0, so the round does nothing and the time left
    // is worked out afresh.
    if (poll(fds, n, wait_ms) < 0 && errno != EINTR) break;
    for (int i = 0; i < n; i++) {
      // Hang-ups and errors are reported here too; the read or write below then turns them into a
      // close.
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        ssize_t w = write(in_fd, options.input.data() + fed, options.input.size() - fed);
        if (w > 0) fed += static_cast<std::size_t>(w);
        // A failed write means the child stopped reading, which is no fault: the rest of the input
        // is dropped. Otherwise fed moves on; if 65536 of 100000 bytes are taken, the next write
        // offers 34464.
        if (w < 0 || fed == options.input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        (fds[i].fd == out_fd ? result.out : result.err).append(buf, static_cast<std::size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        close(fds[i].fd);
        (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  // Must come before waitpid: a child that closed its outputs but still reads standard input would
  // otherwise never see its end, and both sides would wait.
  for (int fd : {in_fd, out_fd, err_fd})
    if (fd >= 0) close(fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

run_result run_program(std::string_view name, const std::vector<std::string> &args, const run_options &options) {
  std::vector<std::string> argv{program(name)};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, options);
}

void expect_failed_output(std::string_view name, const std::vector<std::vector<std::string>> &runs,
                          const run_options &options, const std::string &message) {
  std::string expected = message.empty() ? program(name) + ": write error: " : message;
  const struct {
    output_kind kind;
    int error;
  } outputs[] = {{output_kind::full_device, ENOSPC}, {output_kind::closed, EBADF}};
  for (const auto &args : runs) {
    for (const auto &output : outputs) {
      run_options changed = options;
      changed.standard_output = output.kind;
      // Replaces the caller's limit, so a program that hangs on a failed write cannot hang the
      // suite.
      changed.time_limit = 30;
      run_result r = run_program(name, args, changed);
      std::string line = expected + std::strerror(output.error) + "\n";
      std::string shown = args.empty() ? "" : args[0];
      EXPECT_NE(r.status, 0) << name << " " << shown << " " << std::strerror(output.error);
      std::size_t at = r.err.find(line);
      EXPECT_NE(at, std::string::npos) << name << " " << shown << ": " << r.err;
      // Searches for the message without its reason, so a second report counts even when it gives
      // another error.
      if (at != std::string::npos)
        EXPECT_EQ(r.err.find(expected, at + line.size()), std::string::npos) << "reported twice: " << r.err;
    }
  }
}

std::string make_fifo(const scratch_dir &dir, std::string_view name) {
  std::string path = dir.file(name);
  if (mkfifo(path.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo: " << std::strerror(errno);
  return path;
}

// The names are fixed, so a second call on the same folder fails with both already present.
special_files make_special_files(const scratch_dir &dir) {
  special_files files;
  files.fifo = make_fifo(dir, "fifo");
  files.folder = dir.file("folder");
  if (mkdir(files.folder.c_str(), 0755) != 0) ADD_FAILURE() << "mkdir: " << std::strerror(errno);
  return files;
}

namespace {

// Returns output only on exit status 0. A tool that is not installed shows up as status 127 from
// exec_child.
std::string run_tool(const std::vector<std::string> &argv, const std::string &output) {
  run_result r = run(argv);
  if (r.status != 0) {
    std::string line;
    for (const auto &a : argv) line += a + " ";
    ADD_FAILURE() << line << "failed with status " << r.status << ":\n" << r.err;
    return "";
  }
  return output;
}

}  // namespace

std::string compile(const scratch_dir &dir, target tgt, std::string_view source_name, std::string_view source_text,
                    const std::vector<std::string> &flags, std::string_view object_name) {
  std::string source = dir.write(source_name, source_text);
  std::string object(object_name);
  // "e.c" becomes "e.o" for ELF and "e.obj" for mingw; a name without a dot is kept whole before
  // the extension.
  if (object.empty()) {
    object = std::string(source_name.substr(0, source_name.rfind('.'))) + (tgt == target::elf_i386 ? ".o" : ".obj");
  }
  std::string out = dir.file(object);
  std::vector<std::string> argv{"clang", tgt == target::elf_i386 ? "--target=i686-linux" : "--target=i686-w64-mingw32",
                                "-c", "-o", out};
  // Flags go before the source because some, such as -x, affect only the inputs after them.
  argv.insert(argv.end(), flags.begin(), flags.end());
  argv.push_back(source);
  return run_tool(argv, out);
}

// The linker runs in the test's own working folder, not in dir, so inputs in args need full paths
// such as compile returns.
std::string link_elf(const scratch_dir &dir, std::string_view out, const std::vector<std::string> &args) {
  std::string path = dir.file(out);
  std::vector<std::string> argv{"ld.lld", "-m", "elf_i386", "-o", path};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_tool(argv, path);
}

std::string link_pe(const scratch_dir &dir, std::string_view out, const std::vector<std::string> &args) {
  std::string path = dir.file(out);
  std::vector<std::string> argv{"lld-link", "/machine:x86", "/out:" + path};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_tool(argv, path);
}

// Works from the highest byte down: 34 12 with width 2 gives 0x12, then 0x1234. The cast to
// uint8_t keeps bytes from 0x80 up from being sign-extended.
uint32_t read_le(const std::string &bytes, std::size_t at, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; i--) value = (value << 8) | static_cast<uint8_t>(bytes.at(at + i));
  return value;
}

std::map<std::string, elf32_section_header> elf32_section_headers(const std::string &bytes) {
  std::map<std::string, elf32_section_header> headers;
  uint32_t table = read_le(bytes, 32, 4);
  uint32_t entry_size = read_le(bytes, 46, 2);
  uint32_t count = read_le(bytes, 48, 2);
  // Finds the section holding the names by its index: with the table at 1000, entries of 40 bytes
  // and index 5, its file offset is read at 1000 + 200 + 16 = 1216.
  uint32_t names = read_le(bytes, table + read_le(bytes, 50, 2) * entry_size + 16, 4);
  // Entry 0 is the reserved null section. When two sections share a name, the later one replaces
  // the earlier.
  for (uint32_t i = 1; i < count; i++) {
    std::size_t header = table + i * entry_size;
    headers[bytes.c_str() + names + read_le(bytes, header, 4)] = {i, header};
  }
  return headers;
}

std::string elf32_section_contents(const std::string &bytes, const std::string &name) {
  auto headers = elf32_section_headers(bytes);
  auto found = headers.find(name);
  if (found == headers.end()) return "";
  uint32_t offset = read_le(bytes, found->second.offset + 16, 4);
  uint32_t size = read_le(bytes, found->second.offset + 20, 4);
  // substr shortens a section that runs past the end of the file and throws if it starts beyond
  // it.
  return bytes.substr(offset, size);
}

// Keeps the low 8 bits, so the wider writers can pass shifted values unmasked; returning *this
// allows chaining.
byte_builder &byte_builder::u8(unsigned v) {
  bytes.push_back(static_cast<char>(v & 0xff));
  return *this;
}
byte_builder &byte_builder::u16le(unsigned v) { return u8(v).u8(v >> 8); }
// 0x12345678 is stored as 78 56 34 12; bits above the 32nd are dropped where unsigned long is
// wider.
byte_builder &byte_builder::u32le(unsigned long v) {
  return u16le(static_cast<unsigned>(v & 0xffff)).u16le(static_cast<unsigned>(v >> 16));
}
byte_builder &byte_builder::u16be(unsigned v) { return u8(v >> 8).u8(v); }
byte_builder &byte_builder::u32be(unsigned long v) {
  return u16be(static_cast<unsigned>(v >> 16)).u16be(static_cast<unsigned>(v & 0xffff));
}
byte_builder &byte_builder::text(std::string_view s) {
  bytes.append(s);
  return *this;
}
byte_builder &byte_builder::zeros(std::size_t n) {
  bytes.append(n, '\0');
  return *this;
}
// size is the total length wanted, not the amount to add: 5 bytes padded to 8 gain 3, and a longer
// buffer is left alone.
byte_builder &byte_builder::pad_to(std::size_t size, char fill) {
  if (bytes.size() < size) bytes.append(size - bytes.size(), fill);
  return *this;
}

}  // namespace testsupport
