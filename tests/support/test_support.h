// Helpers shared by the test suites: scratch folders, test inputs made with
// the cross compilers and linkers, and running a built program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// A fresh folder under the temporary directory, removed with everything in
// it when the value goes.
class scratch_dir {
 public:
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir &) = delete;
  scratch_dir &operator=(const scratch_dir &) = delete;

  const std::string &path() const { return path_; }
  std::string file(std::string_view name) const;  // path of a file in it
  std::string write(std::string_view name, std::string_view contents) const;
  std::vector<std::string> names() const;  // what it holds, sorted

 private:
  std::string path_;
};

struct run_result {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// Where a run's standard output goes: captured, or a stream every write to
// which fails.
enum class output_kind { captured, full_device, closed };

struct run_options {
  std::string input;                         // standard input
  std::map<std::string, std::string> env;    // added to the environment
  std::vector<std::string> unset_env;        // removed from it
  std::string cwd;                           // working folder, if not empty
  std::string argv0;                         // argv[0] the program sees, if not empty
  output_kind standard_output = output_kind::captured;
  int time_limit = 0;  // seconds; a child still running then is killed (status 128 + 9)
};

// Runs argv[0] (a path, or a name looked up on PATH) with the rest as its
// arguments, capturing both output streams.
run_result run(const std::vector<std::string> &argv, const run_options &options = {});

// Path of a program of this project in the build tree's bin folder.
std::string program(std::string_view name);

// Runs a program of this project.
run_result run_program(std::string_view name, const std::vector<std::string> &args,
                       const run_options &options = {});

// A test name for a row of a parameterised table, made from the row's text: letters and
// digits kept, every other run of bytes one '_', cut to 40 bytes, after the row's index
// so that no two rows share a name.
std::string row_test_name(std::size_t index, std::string_view text);
std::string row_test_name(std::size_t index, const std::vector<std::string> &words);

// Runs the program with each argument list twice, standard output on
// /dev/full and then closed: every run must fail with one message on
// standard error, `message` followed by the system's reason.  The message
// is "PROGRAM: write error: " (the program's path) unless given.
void expect_failed_output(std::string_view name, const std::vector<std::vector<std::string>> &runs,
                          const run_options &options = {}, const std::string &message = "");

// A FIFO nobody writes to, in dir; its path.
std::string make_fifo(const scratch_dir &dir, std::string_view name);

// The special files a program must refuse, or read, without waiting: a FIFO
// with no writer and a folder made in dir, and /dev/zero.
struct special_files {
  std::string fifo;
  std::string folder;
  std::string zero = "/dev/zero";
};
special_files make_special_files(const scratch_dir &dir);

std::string read_file(const std::string &path);
void write_file(const std::string &path, std::string_view contents);

// Path of a committed test input under tests/inputs.
std::string input_path(std::string_view relative);

// Test inputs.  Each writes its output into dir and returns its path; a
// failing tool fails the current test (ADD_FAILURE) and returns "".
// A source is given as text; its file name's extension picks the language.
enum class target { elf_i386, mingw_i386 };

std::string compile(const scratch_dir &dir, target tgt, std::string_view source_name,
                    std::string_view source_text, const std::vector<std::string> &flags = {},
                    std::string_view object_name = "");

// ld.lld -m elf_i386 with the given arguments; output named out.
std::string link_elf(const scratch_dir &dir, std::string_view out, const std::vector<std::string> &args);

// lld-link /machine:x86 with the given arguments; output named out.
std::string link_pe(const scratch_dir &dir, std::string_view out, const std::vector<std::string> &args);

// Bytes written little- or big-endian into a growing buffer, for inputs built
// byte by byte.
struct byte_builder {
  std::string bytes;
  byte_builder &u8(unsigned v);
  byte_builder &u16le(unsigned v);
  byte_builder &u32le(unsigned long v);
  byte_builder &u16be(unsigned v);
  byte_builder &u32be(unsigned long v);
  byte_builder &text(std::string_view s);  // without a terminator
  byte_builder &zeros(std::size_t n);
  byte_builder &pad_to(std::size_t size, char fill = 0);
};

// The little-endian value of width (1 to 4) bytes at `at`.
uint32_t read_le(const std::string &bytes, std::size_t at, int width);

// Where each section header of a 32-bit little-endian ELF file starts, by
// section name, with its index in the table.
struct elf32_section_header {
  std::size_t index;
  std::size_t offset;
};
std::map<std::string, elf32_section_header> elf32_section_headers(const std::string &bytes);
// A section's bytes as stored; "" when the file has no such section.
std::string elf32_section_contents(const std::string &bytes, const std::string &name);

}  // namespace testsupport
