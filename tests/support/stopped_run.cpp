#include "support/stopped_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace testsupport {

namespace {

// Fills the pipe through its write end until a write would wait.
void fill_pipe(int fd) {
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  std::string block(4096, 'x');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  while (write(fd, "x", 1) > 0) {
  }
  fcntl(fd, F_SETFL, flags);
}

// True while the process waits in write(2, ...): the first two fields of
// its current system call are the call's number and first argument.
bool waits_writing_to_stderr(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string number, first;
  in >> number >> first;
  return number == "1" && first == "0x2";
}

// True while the process is in open or openat.
bool waits_opening(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string number;
  in >> number;
  return number == "2" || number == "257";
}

int wait_status(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

std::set<std::string> folder_names(const std::string &path) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto &entry : std::filesystem::directory_iterator(path, error))
    names.insert(entry.path().filename().string());
  return names;
}

namespace {

// Starts the program, waits until `held` says it waits where the test wants
// it, and sends the signal.
stopped_run stop_run(std::string_view name, const std::vector<std::string> &args, const scratch_dir &dir,
                     int signal, int time_limit, bool full_error_pipe,
                     const std::function<bool(pid_t)> &held) {
  stopped_run result;
  std::set<std::string> before = folder_names(dir.path());
  int err_pipe[2];
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "cannot make a pipe";
    return result;
  }
  if (full_error_pipe) fill_pipe(err_pipe[1]);
  std::string path = program(name);
  std::vector<char *> argv{path.data()};
  std::vector<std::string> copies(args);
  for (std::string &a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err_pipe[1], 2);
    // The test's own dispositions must not reach the program.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(s, SIG_DFL);
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  close(err_pipe[1]);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(time_limit);
  while (std::chrono::steady_clock::now() < deadline) {
    if (held(pid)) {
      result.held = true;
      break;
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      close(err_pipe[0]);
      result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (result.held) {
    for (const std::string &n : folder_names(dir.path()))
      if (before.count(n) == 0) result.made.insert(n);
    kill(pid, signal);
  } else {
    kill(pid, SIGKILL);
  }
  // The read end stays open until the end: a closed pipe would stop the
  // program by SIGPIPE first.
  result.status = wait_status(pid);
  close(err_pipe[0]);
  return result;
}

}  // namespace

stopped_run stop_at_first_message(std::string_view name, const std::vector<std::string> &args,
                                  const scratch_dir &dir, int signal, int time_limit) {
  return stop_run(name, args, dir, signal, time_limit, true, waits_writing_to_stderr);
}

stopped_run stop_when_present(std::string_view name, const std::vector<std::string> &args,
                              const scratch_dir &dir, const std::string &marker, int signal,
                              int time_limit) {
  return stop_run(name, args, dir, signal, time_limit, false,
                  [&marker](pid_t) { return std::filesystem::exists(marker); });
}

stopped_run stop_while_opening(std::string_view name, const std::vector<std::string> &args,
                               const scratch_dir &dir, int signal, int time_limit) {
  // Seen there at several polls in a row: no passing open of a plain file.
  return stop_run(name, args, dir, signal, time_limit, false, [seen = 0](pid_t pid) mutable {
    seen = waits_opening(pid) ? seen + 1 : 0;
    return seen >= 4;
  });
}

run_result run_with_size_limit(std::string_view name, const std::vector<std::string> &args,
                               const scratch_dir &dir, int blocks) {
  std::vector<std::string> argv{"/bin/bash", "-c", "ulimit -f " + std::to_string(blocks) + " && exec \"$0\" \"$@\"",
                                program(name)};
  argv.insert(argv.end(), args.begin(), args.end());
  run_options options;
  options.cwd = dir.path();
  options.time_limit = 60;
  return run(argv, options);
}

}  // namespace testsupport
