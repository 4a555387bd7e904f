// One DLL build: the names chosen, the two option texts composed, the
// builder and driver runs in their fixed order, and the clean-up.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quarrix/linkherd/linkherd.h"
#include "quarrix/tool_banner/tool_banner.h"
#include "utility/argv.h"
#include "utility/checked_alloc.h"
#include "utility/file_names.h"
#include "utility/subprocess/growable_string.h"
#include "utility/subprocess/pex.h"

// Builds one DLL through up to six child runs that share the settings object below. run_linkherd
// has the options parsed into it, settles the missing names, and composes one option text for the
// builder and one for the driver, which the later runs copy. Without a definition file the builder
// first writes one; then driver and builder alternate: link, exports, link, exports, final link.
// run_or_exit ends the process at the first failed run, after the made-up files are dealt with.
linkherd_settings linkherd;

namespace {

// The @12 is the 32-bit stdcall mark for three four-byte arguments. The list travels as one
// comma-separated word, and only when --export-all is passed to the definitions run.
constexpr const char *export_all_excludes = "_cygwin_dll_entry@12,DllMainCRTStartup@12,DllMain@12,DllEntryPoint@12";

// The length test has to come first: for a text shorter than the suffix the subtraction would wrap
// around.
bool ends_with(const std::string &text, const char *suffix) {
  size_t n = std::strlen(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// Both separators count, so "out\bin/foo.dll" gives "foo.dll"; a name that ends in a separator
// gives an empty string.
std::string after_last_separator(const std::string &name) {
  size_t at = name.find_last_of("/\\");
  return at == std::string::npos ? name : name.substr(at + 1);
}

// A made-up file name: in the temporary folder (the current one with -n),
// created here and now so that nobody else can plant it.  A dry run makes
// nothing and only shows a name.
void make_up_file(run_file *file, const char *suffix) {
  char *base = temp_base_name();
  std::string name = base;
  std::free(base);
  if (linkherd.keep_temporaries) name = after_last_separator(name);
  if (linkherd.dry_run) {
    // made_up stays false here, so remove_file later passes over a name that was merely shown.
    file->name = name + suffix;
    return;
  }
  // mkstemps wants six X just ahead of the suffix, so the last six characters of the base give way
  // to them: "/tmp/ccAbCdEf" with ".def" becomes "/tmp/ccXXXXXX.def". The base must have at least
  // six characters.
  std::string pattern = name.substr(0, name.size() - 6) + "XXXXXX" + suffix;
  std::vector<char> text(pattern.begin(), pattern.end());
  text.push_back('\0');
  sigset_t saved_mask;
  // The signals are held so that a stop cannot fall between creating the file and noting it, which
  // would leave the file behind.
  tool_hold_stopping_signals(&saved_mask);
  int fd = mkstemps(text.data(), static_cast<int>(std::strlen(suffix)));
  // The calls that follow may change errno, so the value from mkstemps is kept and put back for
  // the message.
  int make_error = errno;
  if (fd >= 0 && !linkherd.keep_temporaries) tool_note_made(text.data());
  tool_release_stopping_signals(&saved_mask);
  errno = make_error;
  if (fd < 0) {
    driver_message("cannot create %s: %s", pattern.c_str(), error_text(errno));
    std::exit(1);
  }
  close(fd);
  file->name = text.data();
  file->made_up = true;
}

// Names given by the user have made_up false and are left alone. With -n the file stays too, and
// -v says where it is.
void remove_file(const run_file &file, const char *kind) {
  if (!file.made_up) return;
  if (linkherd.keep_temporaries) {
    verbose_note("Keeping temporary %s file %s", kind, file.name.c_str());
    return;
  }
  verbose_note("Deleting temporary %s file %s", kind, file.name.c_str());
  unlink(file.name.c_str());
  tool_forget_made(file.name.c_str());
}

// Leaves through exit in success and failure alike, so run_linkherd never returns to main.
[[noreturn]] void remove_temp_files_and_exit(int status) {
  remove_file(linkherd.base_file, "base");
  remove_file(linkherd.exp_file, "exp");
  remove_file(linkherd.def_file, "def");
  std::exit(status);
}

// Takes over the command: its text is released before a failure can end the process, and the
// caller must assign a new one before using the variable again.
void run_or_exit(const std::string &program, command_line *command) {
  int failed = run_tool_command(program, *command);
  command_delete(command);
  if (failed != 0) remove_temp_files_and_exit(1);
}

// marks runs parallel to linkherd.words, one flag per position. With objects_only, words not
// ending in .a or .o are dropped, so driver options such as -lfoo do not reach the builder.
void add_marked_words(command_line *command, const std::vector<bool> &marks, bool objects_only) {
  for (size_t i = 0; i < linkherd.words.size(); i++) {
    if (!marks[i]) continue;
    const std::string &w = linkherd.words[i];
    if (objects_only && !(w.size() >= 2 && (ends_with(w, ".a") || ends_with(w, ".o")))) continue;
    command_add_word(command, w);
  }
}

// " " and the options when there are any.
void add_driver_options(command_line *command, const command_line &options) {
  if (options.text->length == 0) return;
  growable_string_append_char(command->text, ' ');
  command_append(command, options);
}

// "--base-file B --output-exp E", each name quoted as needed.
void add_builder_files(command_line *command, const std::string &base_file, const std::string &exp_file) {
  command_add_joined(command, "", "--base-file");
  command_add_word(command, base_file);
  command_add_word(command, "--output-exp");
  command_add_word(command, exp_file);
}

}  // namespace

// Gives 1 for cygwin, 2 for mingw and 0 for anything else; default_entry_point and the default
// driver flags rely on these numbers.
int system_kind(const char *target) {
  if (std::strstr(target, "cygwin") != nullptr) return 1;
  if (std::strstr(target, "mingw") != nullptr) return 2;
  return 0;
}

// Gives 3 for arm, 2 for 64-bit x86, 1 for i386 to i686 and 0 for the rest. "i686-pc-mingw32"
// passes the last test with '6' followed by "86".
int processor_kind(const char *target) {
  if (std::strncmp(target, "arm", 3) == 0) return 3;
  if (std::strncmp(target, "x86_64", 6) == 0 || std::strncmp(target, "athlon64", 8) == 0 ||
      std::strncmp(target, "amd64", 5) == 0)
    return 2;
  if (target[0] == 'i' && target[1] >= '3' && target[1] <= '6' && std::strncmp(target + 2, "86", 2) == 0)
    return 1;
  return 0;
}

// System 1, processor 1 with underscore gives "__cygwin_dll_entry@12"; system 2, processor 2
// without gives "DllMainCRTStartup". An unknown processor is treated like 32-bit x86 and gets the
// @12.
std::string default_entry_point(int system, int processor, bool underscore) {
  std::string entry = underscore ? "_" : "";
  entry += system == 1 ? "_cygwin_dll_entry" : system == 2 ? "DllMainCRTStartup" : "DllMain";
  if (processor == 0 || processor == 1) entry += "@12";
  return entry;
}

// Hashes the name so that different DLLs tend to get different bases, while the same name gets the
// same one again. The extra turn at i == length mixes in the length. The mask leaves bases from
// 0x60000000 to 0x6ffc0000 in steps of 0x40000: "a" hashes to 0xc9a064 and gives 0x60640000.
unsigned long image_base_for(const char *name) {
  unsigned long h = 0;
  size_t length = std::strlen(name);
  for (size_t i = 0; i <= length; i++) {
    unsigned long c = i < length ? static_cast<unsigned char>(name[i]) : length;
    h = h + c * 0x20001;
    h = h ^ (h >> 2);
  }
  return ((h << 16) & 0x0ffc0000) | 0x60000000;
}

int run_linkherd(int argc, char **argv) {
  setlocale(LC_MESSAGES, "");
  setlocale(LC_CTYPE, "");
  // Set before parsing, because the usage text and the program search read it.
  tool_program_name = argv[0];
  char **received = argv;
  argv_expand_response_files(&argc, &argv);
  parse_linkherd_options(argc, argv);

  if (linkherd.dll_name.empty()) {
    if (linkherd.output_name == nullptr) {
      driver_message("Must provide at least one of -o or --dllname options");
      std::exit(1);
    }
    linkherd.dll_name = after_last_separator(linkherd.output_name);
  }
  std::string output = linkherd.output_name != nullptr ? linkherd.output_name : linkherd.dll_name;
  // Searched once -v is known, so that the search's notes can be shown.
  if (linkherd.driver_name.empty()) linkherd.driver_name = find_tool_program("vorc");
  if (linkherd.builder_name.empty()) linkherd.builder_name = find_tool_program("impforge");

  bool def_given = !linkherd.def_file.name.empty();
  if (!def_given) {
    make_up_file(&linkherd.def_file, ".def");
    driver_message("no export definition file provided.\nCreating one, but that may not be what you want");
  }

  int system = system_kind(linkherd.target);
  int processor = processor_kind(linkherd.target);
  // -1 means neither underscore option was given; 32-bit x86 and unknown processors then get the
  // underscore.
  if (linkherd.leading_underscore == -1) linkherd.leading_underscore = processor <= 1 ? 1 : 0;

  command_line builder = command_new();
  if (linkherd.verbose) command_add_word(&builder, "-v");
  command_add_word(&builder, "--dllname");
  command_add_word(&builder, linkherd.dll_name);
  add_marked_words(&builder, linkherd.to_builder, false);

  command_line driver = command_new();
  if (linkherd.driver_flags != nullptr)
    command_add_text(&driver, linkherd.driver_flags);
  else
    command_add_text(&driver, system == 1 ? "-Wl,--dll -nostartfiles" : system == 2 ? "-mdll" : "-Wl,--dll");
  command_add_word(&driver, "-o");
  command_add_word(&driver, output);
  command_add_word(&driver, linkherd.leading_underscore ? "--leading-underscore" : "--no-leading-underscore");

  std::string entry = linkherd.entry_point != nullptr && linkherd.entry_point[0] != '\0'
                          ? linkherd.entry_point
                          : default_entry_point(system, processor, linkherd.leading_underscore != 0);
  command_add_word(&driver, "-Wl,-e," + entry);
  // One leading underscore comes off, so "_DllMainCRTStartup@12" is excluded as
  // "DllMainCRTStartup@12", the spelling export_all_excludes uses.
  command_add_word(&builder, "--exclude-symbol=" + (entry[0] == '_' ? entry.substr(1) : entry));

  std::string base;
  if (linkherd.image_base != nullptr && linkherd.image_base[0] != '\0') {
    base = linkherd.image_base;
  } else {
    char text[32];
    std::snprintf(text, sizeof text, "0x%.8lX", image_base_for(output.c_str()));
    base = text;
  }
  command_add_word(&driver, "-Wl,--image-base," + base);
  if (linkherd.verbose) command_add_word(&driver, "-v");
  add_marked_words(&driver, linkherd.to_driver, false);

  if (!def_given) {
    command_line definitions = command_new();
    command_append(&definitions, builder);
    if (linkherd.export_all) {
      command_add_word(&definitions, "--export-all");
      command_add_word(&definitions, std::string("--exclude-symbol=") + export_all_excludes);
    }
    command_add_word(&definitions, "--output-def");
    command_add_word(&definitions, linkherd.def_file.name);
    // The objects and archives meant for the driver are also what the builder scans for symbols to
    // export.
    add_marked_words(&definitions, linkherd.to_driver, true);
    run_or_exit(linkherd.builder_name, &definitions);
  }
  // Added only now: the definitions run copied the builder text above and must not read the file
  // it is about to write.
  command_add_word(&builder, "--def");
  command_add_word(&builder, linkherd.def_file.name);
  if (linkherd.verbose) {
    std::fprintf(stderr, "IMPFORGE name    : %s\n", linkherd.builder_name.c_str());
    std::fprintf(stderr, "IMPFORGE options : %s\n", builder.text->text);
    std::fprintf(stderr, "DRIVER name     : %s\n", linkherd.driver_name.c_str());
    std::fprintf(stderr, "DRIVER options  : %s\n", driver.text->text);
  }

  if (linkherd.base_file.name.empty()) make_up_file(&linkherd.base_file, ".base");
  const std::string &base_file = linkherd.base_file.name;

  // Until the last link the DLL is a first pass's: a stop takes a new one.
  struct stat status;
  // lstat does not follow links, so even a dangling link counts as existing output and is not
  // noted for removal.
  bool new_output = !linkherd.dry_run && lstat(output.c_str(), &status) != 0;
  if (new_output) tool_note_made(output.c_str());
  command_line run = command_new();
  command_add_joined(&run, "-Wl,--base-file,", base_file);
  add_driver_options(&run, driver);
  run_or_exit(linkherd.driver_name, &run);

  if (linkherd.exp_file.name.empty()) {
    // "foo.dll" gives "foo.exp"; without a dot rfind returns npos and the whole name is kept
    // before ".exp".
    size_t dot = linkherd.dll_name.rfind('.');
    linkherd.exp_file.name = linkherd.dll_name.substr(0, dot) + ".exp";
    linkherd.exp_file.made_up = !linkherd.dry_run;
    if (linkherd.exp_file.made_up && !linkherd.keep_temporaries)
      tool_note_made(linkherd.exp_file.name.c_str());
  }
  const std::string &exp_file = linkherd.exp_file.name;

  run = command_new();
  add_builder_files(&run, base_file, exp_file);
  add_driver_options(&run, builder);
  run_or_exit(linkherd.builder_name, &run);

  // Linking the exports in can move what the base file records, so this link writes it afresh and
  // the next builder run makes the exports again from it.
  run = command_new();
  command_add_joined(&run, "-Wl,--base-file,", base_file);
  command_add_word(&run, exp_file);
  add_driver_options(&run, driver);
  run_or_exit(linkherd.driver_name, &run);

  run = command_new();
  add_builder_files(&run, base_file, exp_file);
  add_driver_options(&run, builder);
  if (linkherd.implib_name != nullptr) {
    command_add_word(&run, "--output-lib");
    command_add_word(&run, linkherd.implib_name);
  }
  run_or_exit(linkherd.builder_name, &run);

  // The last link takes the final exports and asks for no base file.
  run = command_new();
  command_add_joined(&run, "", exp_file);
  add_driver_options(&run, driver);
  run_or_exit(linkherd.driver_name, &run);
  if (new_output) tool_forget_made(output.c_str());

  command_delete(&builder);
  command_delete(&driver);
  // Several settings are pointers into the expanded vector, so it may be freed only after the last
  // run has used them.
  if (argv != received) argv_free(argv);
  remove_temp_files_and_exit(0);
}
