// One run of the import-library builder, step by step.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quarrix/file_replace/file_replace.h"
#include "quarrix/impforge/impforge.h"
#include "quarrix/impforge/impforge_backend.h"
#include "quarrix/impforge/impforge_run.h"
#include "quarrix/scanner_input/scanner_input.h"
#include "quarrix/tools/tool_helpers.h"
#include "utility/argv.h"
#include "utility/checked_alloc.h"
#include "utility/file_names.h"
#include "utility/sibling_program.h"

namespace {

void candidate_note(const char *format, const char *candidate) { builder_note(format, candidate); }

void drop_def_temporary() {
  unlink(impforge.output_def_temporary);
  tool_forget_made(impforge.output_def_temporary);
  std::free(impforge.output_def_temporary);
  impforge.output_def_temporary = nullptr;
}

// The .def output is made when the options are read and written last: a run
// that ends before then leaves no file claiming to be it.  A temporary goes;
// a file opened under its own name goes only when it is regular, so that a
// device named as the output stays.
void discard_unwritten_def_output() {
  FILE *out = impforge.output_def;
  if (out == nullptr) return;
  struct stat status;
  bool regular = fstat(fileno(out), &status) == 0 && S_ISREG(status.st_mode);
  std::fclose(out);
  impforge.output_def = nullptr;
  if (impforge.output_def_temporary != nullptr)
    drop_def_temporary();
  else if (regular)
    unlink(impforge.output_def_name);
}

[[noreturn]] void def_output_not_created(const char *name, int error) {
  tool_fatal("Can't create .def file: %s: %s", name, error_text(error));
}

// An existing file that could not be opened for writing fails now, as it
// did when it was opened under its own name, and stays untouched.
void check_def_output_writable(const char *name, const struct stat &status) {
  if (S_ISDIR(status.st_mode)) def_output_not_created(name, EISDIR);
  int fd = open(name, O_WRONLY | O_NONBLOCK);
  if (fd < 0) def_output_not_created(name, errno);
  close(fd);
}

// A run that ends early leaves no half-built library, no unwritten .def
// output and, unless asked to keep them, none of the temporaries it made.
void remove_temporaries_at_exit() {
  if (impforge.library_temporary != nullptr) unlink(impforge.library_temporary);
  discard_unwritten_def_output();
  if (impforge.dontdeltemps == 0) remove_created_temp_files();
  // What is left: the stubs of a library cut short (those -n keeps are not
  // noted).
  tool_remove_made();
}

}  // namespace

// A regular (or new) .def output is written beside its name and put in place
// last, so that an input named as the output is read whole first and a failed
// run leaves the old file as it was.  A device or FIFO has nothing to keep and
// no folder to write beside it: it is opened under its own name.
void open_def_output(const char *name) {
  discard_unwritten_def_output();
  impforge.output_def_name = name;
  struct stat status;
  bool exists = stat(name, &status) == 0;
  if (exists && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
    impforge.output_def = std::fopen(name, "w");
    if (impforge.output_def == nullptr) def_output_not_created(name, errno);
    return;
  }
  if (exists) check_def_output_writable(name, status);
  impforge.output_def_temporary = tool_make_temp_file_name(name);
  if (impforge.output_def_temporary == nullptr) def_output_not_created(name, errno);
  impforge.output_def = std::fopen(impforge.output_def_temporary, "w");
  if (impforge.output_def == nullptr) def_output_not_created(name, errno);
}

int put_output_in_place(char **temporary, const char *name) {
  struct stat status;
  if (stat(name, &status) != 0) {
    // A new file, named or made through a dangling link, gets the mode a
    // newly created file would.
    mode_t mask = umask(0);
    umask(mask);
    chmod(*temporary, 0666 & ~mask);
  }
  int result = replace_output_file(*temporary, name, false);
  std::free(*temporary);
  *temporary = nullptr;
  return result;
}

void choose_temp_prefix() {
  if (impforge.temp_prefix != nullptr) return;
  std::string prefix = "d";
  for (unsigned long pid = static_cast<unsigned long>(getpid()); pid != 0; pid /= 26)
    prefix += static_cast<char>('a' + pid % 26);
  impforge.temp_prefix = strdup_or_exit(prefix.c_str());
}

void choose_machine() {
  impforge.machine = impforge_find_machine(impforge.machine_name);
  if (impforge.machine < 0) tool_fatal("Machine '%s' not supported", impforge.machine_name);
  impforge.is_64bit = std::strcmp(impforge.machine_name, "i386:x86-64") == 0;
}

void choose_leading_underscore() {
  if (impforge.leading_underscore != -1) return;
  bool big_endian = false;
  int leading = 0;
  const char *arch = nullptr;
  const char *target = impforge_machine_table[impforge.machine].object_target;
  if (zob_target_info(target, nullptr, &big_endian, &leading, &arch) != nullptr)
    impforge.leading_underscore = leading != 0 ? 1 : 0;
}

void choose_assembler(const char *program_name) {
  if (impforge.kasm_program != nullptr) return;
  impforge.kasm_program = strdup_or_exit(find_sibling_program(program_name, "kasm", candidate_note).c_str());
}

void read_def_file() {
  if (impforge.def_file == nullptr) return;
  // A FIFO is read as a stream, but not waited on when it has no writer.
  FILE *stream = fopen_without_waiting(impforge.def_file, "r");
  if (stream == nullptr) tool_fatal("Can't open def file: %s", impforge.def_file);
  builder_note("Processing def file: %s", impforge.def_file);
  yy_set_input(stream);
  // Exports after a syntax error would be missing from every output, so a
  // file that does not parse whole ends the run before anything is built.
  if (def_parse() != 0) exit_with_cleanup(1);
  builder_note("Processed def file");
}

namespace {

// A .def file cut short by a full disk is a failed run.  The writer's last
// call flushed it, so errno still tells why a write failed.
void write_and_close_def_output() {
  FILE *out = impforge.output_def;
  errno = 0;
  write_def_output();
  int error = errno;
  bool failed = std::ferror(out) != 0;
  errno = 0;
  if (std::fclose(out) != 0 && !failed) {
    failed = true;
    error = errno;
  }
  impforge.output_def = nullptr;
  if (!failed) {
    if (impforge.output_def_temporary != nullptr &&
        put_output_in_place(&impforge.output_def_temporary, impforge.output_def_name) != 0)
      impforge.failed = true;
    return;
  }
  if (error != 0)
    tool_nonfatal("%s: write error: %s", impforge.output_def_name, error_text(error));
  else
    tool_nonfatal("%s: write error", impforge.output_def_name);
  impforge.failed = true;
  if (impforge.output_def_temporary != nullptr) drop_def_temporary();
}

}  // namespace

void build_outputs() {
  const impforge_machine &row = impforge_machine_table[impforge.machine];
  if (impforge.exp_name != nullptr) generate_export_object();
  if (impforge.imp_name != nullptr) gen_lib_file(0);
  if (impforge.delay_imp_name != nullptr) {
    if (row.delay_stub == nullptr) {
      tool_nonfatal("Warning, machine type (%d) not supported for delayimport.", impforge.machine);
      impforge.failed = true;
    } else {
      impforge.kill_at = true;
      impforge.imp_name = impforge.delay_imp_name;
      gen_lib_file(1);
    }
  }
}

int run_builder(int argc, char **argv) {
  setlocale(LC_MESSAGES, "");
  setlocale(LC_CTYPE, "");
  tool_program_name = argv[0];
  impforge.received_argc = argc;
  impforge.received_argv = argv_duplicate(argv);
  char **received = argv;
  argv_expand_response_files(&argc, &argv);
  zob_library_init();
  exit_cleanup_hook = remove_temporaries_at_exit;
  tool_guard_made_files();

  int first_file = parse_builder_options(argc, argv);
  choose_temp_prefix();
  choose_machine();
  choose_leading_underscore();
  if (impforge.dll_name == nullptr && impforge.exp_name != nullptr) {
    std::string guess = std::string(file_base_name_posix(impforge.exp_name)) + ".dll";
    impforge.dll_name = strdup_or_exit(guess.c_str());
    impforge.dll_name_guessed = true;
  }
  choose_assembler(argv[0]);
  if (impforge.export_all_symbols && !impforge.no_default_excludes)
    add_exclude_symbols("DllMain@12,DllEntryPoint@0,impure_ptr");
  read_def_file();
  for (int i = first_file; i < argc; i++) scan_input_file(argv[i]);
  process_exports();
  build_outputs();
  if (impforge.output_def != nullptr) write_and_close_def_output();
  if (impforge.identify_name != nullptr) identify_dll_for_implib();
  std::fflush(stdout);
  if (argv != received) argv_free(argv);
  return impforge.failed ? 1 : 0;
}
