// The command line: linkherd's own options, and the routing of every other
// word to the import-library builder or the compiler driver by position.
#include <getopt.h>

#include <cstdio>
#include <cstring>

#include "quarrix/linkherd/linkherd.h"
#include "quarrix/tool_banner/tool_banner.h"
#include "utility/sibling_program.h"

namespace {

// Splits the command line between linkherd, the builder and the driver. getopt walks the words in
// order; mark records by position who receives a word, and take_setting stores the values of
// linkherd's own options in the shared settings. Words start out as the driver's and lose that
// mark when a code outside stays_with_driver claims them, so what getopt does not recognise passes
// on. Codes without a letter start at 200, clear of the letter codes, and is_builder_option tests
// a range of them, so their order matters.
enum linkherd_option : int {
  OPTION_QUIET = 'q',
  OPTION_VERBOSE = 'v',
  OPTION_VERSION = 200,
  OPTION_IMPLIB,
  OPTION_DRY_RUN,
  OPTION_DRIVER_NAME,
  OPTION_DRIVER_FLAGS,
  OPTION_BUILDER_NAME,
  OPTION_IMAGE_BASE,
  OPTION_TARGET,
  OPTION_NO_LEADING_UNDERSCORE,
  OPTION_LEADING_UNDERSCORE,
  OPTION_DLLNAME,
  OPTION_OUTPUT_EXP,
  OPTION_EXPORT_ALL,
  OPTION_DEF,
  OPTION_BASE_FILE,
  // Passed to the builder only.
  OPTION_NO_IDATA4,
  OPTION_NO_IDATA5,
  OPTION_OUTPUT_DEF,
  OPTION_NO_EXPORT_ALL,
  OPTION_EXCLUDE_SYMBOLS,
  OPTION_NO_DEFAULT_EXCLUDES,
  OPTION_ADD_STDCALL_ALIAS,
  OPTION_MACHINE,
  OPTION_ADD_INDIRECT,
  OPTION_KASM,
  OPTION_KILLAT,
  OPTION_ADD_UNDERSCORE,
};

// The null third field makes getopt return the fourth one as the code. --implib and --output-lib
// share a code and so act alike. getopt also accepts unambiguous abbreviations, so a new name can
// make a shortened form that used to work ambiguous. The row of nulls ends the table.
const option linkherd_option_table[] = {
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"version", no_argument, nullptr, OPTION_VERSION},
    {"implib", required_argument, nullptr, OPTION_IMPLIB},
    {"output-lib", required_argument, nullptr, OPTION_IMPLIB},
    {"dry-run", no_argument, nullptr, OPTION_DRY_RUN},
    {"driver-name", required_argument, nullptr, OPTION_DRIVER_NAME},
    {"driver-flags", required_argument, nullptr, OPTION_DRIVER_FLAGS},
    {"impforge-name", required_argument, nullptr, OPTION_BUILDER_NAME},
    {"entry", required_argument, nullptr, 'e'},
    {"image-base", required_argument, nullptr, OPTION_IMAGE_BASE},
    {"target", required_argument, nullptr, OPTION_TARGET},
    {"no-leading-underscore", no_argument, nullptr, OPTION_NO_LEADING_UNDERSCORE},
    {"leading-underscore", no_argument, nullptr, OPTION_LEADING_UNDERSCORE},
    {"no-delete", no_argument, nullptr, 'n'},
    {"dllname", required_argument, nullptr, OPTION_DLLNAME},
    {"output-exp", required_argument, nullptr, OPTION_OUTPUT_EXP},
    {"export-all-symbols", no_argument, nullptr, OPTION_EXPORT_ALL},
    {"def", required_argument, nullptr, OPTION_DEF},
    {"base-file", required_argument, nullptr, OPTION_BASE_FILE},
    {"help", no_argument, nullptr, 'h'},
    {"no-idata4", no_argument, nullptr, OPTION_NO_IDATA4},
    {"no-idata5", no_argument, nullptr, OPTION_NO_IDATA5},
    {"output-def", required_argument, nullptr, OPTION_OUTPUT_DEF},
    {"no-export-all-symbols", no_argument, nullptr, OPTION_NO_EXPORT_ALL},
    {"exclude-symbols", required_argument, nullptr, OPTION_EXCLUDE_SYMBOLS},
    {"no-default-excludes", no_argument, nullptr, OPTION_NO_DEFAULT_EXCLUDES},
    {"add-underscore", no_argument, nullptr, 'U'},
    {"killat", no_argument, nullptr, 'k'},
    {"add-stdcall-alias", no_argument, nullptr, 'A'},
    {"machine", required_argument, nullptr, OPTION_MACHINE},
    {"add-indirect", no_argument, nullptr, OPTION_ADD_INDIRECT},
    {"kasm", required_argument, nullptr, OPTION_KASM},
    {nullptr, 0, nullptr, 0},
};

// The range covers the enumerators from OPTION_NO_IDATA4 to OPTION_ADD_UNDERSCORE; a new option
// that goes to the builder as typed belongs between them. Options such as --def or --output-exp
// are absent because run_linkherd writes them out again itself. 'n' is both handed on and kept as
// a setting.
bool is_builder_option(int code) {
  return (code >= OPTION_NO_IDATA4 && code <= OPTION_ADD_UNDERSCORE) || code == 'U' || code == 'k' ||
         code == 'A' || code == 'n';
}

// '?' is getopt's answer to a word it does not know. The three letters are known to getopt, yet
// their words remain with the driver as typed.
bool stays_with_driver(int code) { return code == 'l' || code == 'L' || code == 'I' || code == '?'; }

// The program search takes a plain two-argument callback, and verbose_note, being variadic, cannot
// be passed directly.
void candidate_note(const char *format, const char *candidate) { verbose_note(format, candidate); }

// Marks only move one way: to_builder is set and to_driver is cleared, neither is undone. In a
// cluster of letters one claiming letter is therefore enough to take the word from the driver. A
// position past the last word is ignored.
void mark(size_t position, int code) {
  if (position >= linkherd.words.size()) return;
  if (is_builder_option(code)) linkherd.to_builder[position] = true;
  if (!stays_with_driver(code)) linkherd.to_driver[position] = false;
}

// Runs once per option in command-line order, so the last of several wins: "-v -q" ends up quiet.
// The const char pointers refer to the argument vector itself, while the std::string fields hold
// copies. Codes without a setting here fall to the default, having been dealt with by mark.
void take_setting(int code, const char *argument) {
  switch (code) {
    case 'q': linkherd.verbose = false; break;
    case 'v': linkherd.verbose = true; break;
    case OPTION_VERSION: tool_print_version("linkherd");
    case OPTION_IMPLIB: linkherd.implib_name = argument; break;
    case OPTION_DRY_RUN: linkherd.dry_run = true; break;
    case OPTION_DRIVER_NAME: linkherd.driver_name = argument; break;
    case OPTION_DRIVER_FLAGS: linkherd.driver_flags = argument; break;
    case OPTION_BUILDER_NAME: linkherd.builder_name = argument; break;
    case 'e': linkherd.entry_point = argument; break;
    case OPTION_IMAGE_BASE: linkherd.image_base = argument; break;
    // The word itself is not handed on; run_linkherd uses it only to choose the flags, the entry
    // point and the underscore.
    case OPTION_TARGET: linkherd.target = argument; break;
    case OPTION_NO_LEADING_UNDERSCORE: linkherd.leading_underscore = 0; break;
    case OPTION_LEADING_UNDERSCORE: linkherd.leading_underscore = 1; break;
    case 'n': linkherd.keep_temporaries = true; break;
    case OPTION_DLLNAME: linkherd.dll_name = argument; break;
    // made_up stays false for a name given here, as for --def and --base-file, so the clean-up
    // keeps the file.
    case OPTION_OUTPUT_EXP: linkherd.exp_file.name = argument; break;
    case OPTION_EXPORT_ALL: linkherd.export_all = true; break;
    case OPTION_DEF: linkherd.def_file.name = argument; break;
    case OPTION_BASE_FILE: linkherd.base_file.name = argument; break;
    // Declared noreturn, hence no break.
    case 'h': print_linkherd_usage();
    case 'o': linkherd.output_name = argument; break;
    default: break;
  }
}

// What the usage shows before any search has run: found without notes.
std::string usage_program_name(const std::string &given, const char *name) {
  // -h acts as soon as it is met, so a --driver-name placed before it is shown, while one placed
  // after it has not been read yet.
  return given.empty() ? find_sibling_program(tool_program_name, name, nullptr) : given;
}

}  // namespace

// Reports the candidates it tries through candidate_note, which stays silent without -v;
// run_linkherd calls it after parsing for that reason.
std::string find_tool_program(const char *name) {
  return find_sibling_program(tool_program_name, name, candidate_note);
}

void print_linkherd_usage() {
  const char *p = tool_program_name;
  std::printf("Usage %s <option(s)> <object-file(s)>\n", p);
  std::printf("  Generic options:\n");
  std::printf("   @<file>                Read options from <file>\n");
  std::printf("   --quiet, -q            Work quietly\n");
  std::printf("   --verbose, -v          Verbose\n");
  std::printf("   --version              Print linkherd version\n");
  std::printf("   --implib <outname>     Synonym for --output-lib\n");
  std::printf("  Options for %s:\n", p);
  std::printf("   --driver-name <driver> Defaults to \"%s\"\n",
              usage_program_name(linkherd.driver_name, "vorc").c_str());
  std::printf("   --driver-flags <flags> Override default trelk flags\n");
  std::printf("   --impforge-name <impforge> Defaults to \"%s\"\n",
              usage_program_name(linkherd.builder_name, "impforge").c_str());
  std::fputs("   --entry <entry>        Specify alternate DLL entry point\n"
             "   --image-base <base>    Specify image base address\n"
             "   --target <machine>     i386-cygwin32 or i386-mingw32\n"
             "   --dry-run              Show what needs to be run\n"
             "   --mno-cygwin           Create Mingw DLL\n"
             "  Options passed to IMPFORGE:\n"
             "   --machine <machine>\n"
             "   --output-exp <outname> Generate export file.\n"
             "   --output-lib <outname> Generate input library.\n"
             "   --add-indirect         Add dll indirects to export file.\n"
             "   --dllname <name>       Name of input dll to put into output lib.\n"
             "   --def <deffile>        Name input .def file\n"
             "   --output-def <deffile> Name output .def file\n"
             "   --export-all-symbols     Export all symbols to .def\n"
             "   --no-export-all-symbols  Only export .drectve symbols\n"
             "   --exclude-symbols <list> Exclude <list> from .def\n"
             "   --no-default-excludes    Zap default exclude symbols\n"
             "   --base-file <basefile> Read linker generated base file\n"
             "   --no-idata4           Don't generate idata$4 section\n"
             "   --no-idata5           Don't generate idata$5 section\n"
             "   -U                     Add underscores to .lib\n"
             "   -k                     Kill @<n> from exported names\n"
             "   --add-stdcall-alias    Add aliases without @<n>\n"
             "   --kasm <name>            Use <name> for assembler\n"
             "   --nodelete             Keep temp files.\n"
             "   --no-leading-underscore  Entrypoint without underscore\n"
             "   --leading-underscore     Entrypoint with underscore.\n"
             "  Rest are passed unmodified to the language driver\n"
             "\n\n",
             stdout);
  std::printf("Report bugs to %s\n", tool_report_bugs_address);
  std::fflush(stdout);
  std::exit(0);
}

// Must run before run_linkherd reads any setting. The three vectors get one slot per argument and
// stay the same length, since mark and add_marked_words index them together. argc must be at least
// 1 because slot 0 is written.
void parse_linkherd_options(int argc, char **argv) {
  // These are copies, so rewriting a word below leaves argv untouched.
  linkherd.words.assign(argv, argv + argc);
  linkherd.to_builder.assign(static_cast<size_t>(argc), false);
  linkherd.to_driver.assign(static_cast<size_t>(argc), true);
  // Position 0 is the program itself.
  linkherd.to_driver[0] = false;
  // Words getopt does not know are meant for the driver, so it must not complain about them.
  opterr = 0;
  // A leading '-' hands back the other words in place: nothing is reordered.
  for (;;) {
    int before = optind;
    int code = getopt_long_only(argc, argv, "-nkAqve:Uho:l:L:I:", linkherd_option_table, nullptr);
    if (code == -1) break;
    // Code 1 is a word that is no option, such as an object file; it keeps its starting marks and
    // goes to the driver.
    if (code == 1) continue;
    // The words consumed: the option's, and its argument's when getopt took
    // the next word for it.
    for (int position = before; position < optind; position++) mark(static_cast<size_t>(position), code);
    // Inside a cluster getopt does not advance until the last letter. For "-kU", 'k' comes back
    // with optind unmoved and is marked here; 'U' then moves it on and is marked by the loop
    // above.
    if (optind == before) mark(static_cast<size_t>(optind), code);
    if (code == 'k') {
      // The builder knows only -k and --kill-at, not --killat.
      for (int position = before; position < optind; position++) {
        std::string &word = linkherd.words[static_cast<size_t>(position)];
        // "--k" catches --killat and its abbreviations, "-ki" the single-dash forms. Testing for
        // "-ki" rather than "-k" leaves a cluster such as "-kk" whole.
        if (word.rfind("--k", 0) == 0 || word.rfind("-ki", 0) == 0) word = "-k";
      }
    }
    take_setting(code, optarg);
  }
}
