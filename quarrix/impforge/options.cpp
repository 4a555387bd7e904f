// The command line: the option table, the usage text and the settings.
#include <getopt.h>

#include <cstdlib>
#include <cstring>

#include "quarrix/impforge/impforge.h"
#include "quarrix/impforge/impforge_run.h"
#include "quarrix/tools/tool_helpers.h"
#include "utility/checked_alloc.h"
#include "utility/file_names.h"

namespace {

// Turns the command line into the settings held in impforge, which the other parts of the tool
// read. getopt_long maps long names through the option table to either a short letter or one of
// these values, and the switch in parse_builder_options acts on the result. The numbers start at
// 150, above the ASCII letters, so a long-only option can't be taken for a short one. A new option
// needs its table row, its case, its usage line and, if it has a letter, a place in the short
// option string.
enum long_only_option : int {
  OPTION_EXPORT_ALL = 150,
  OPTION_NO_EXPORT_ALL,
  OPTION_EXCLUDE_SYMS,
  OPTION_NO_DEFAULT_EXCLUDES,
  OPTION_ADD_STDCALL_UNDERSCORE,
  OPTION_NO_LEADING_UNDERSCORE,
  OPTION_LEADING_UNDERSCORE,
  OPTION_IDENTIFY_STRICT,
  OPTION_MCORE_ELF,
  OPTION_TEMP_PREFIX,
  OPTION_NUL_PREFIXED_TABLES,
};

// The null flag field makes getopt_long return the last column, which is what the switch tests.
// Two names can share a value, as "def" and "input-def" do with 'd'. getopt_long also accepts an
// unambiguous beginning, so "--verb" means "--verbose", and a new name can make an old
// abbreviation ambiguous. The row of zeros ends the table.
const option impforge_option_table[] = {
    {"no-delete", no_argument, nullptr, 'n'},
    {"dllname", required_argument, nullptr, 'D'},
    {"no-idata4", no_argument, nullptr, 'x'},
    {"no-idata5", no_argument, nullptr, 'c'},
    {"use-nul-prefixed-import-tables", no_argument, nullptr, OPTION_NUL_PREFIXED_TABLES},
    {"output-exp", required_argument, nullptr, 'e'},
    {"output-def", required_argument, nullptr, 'z'},
    {"export-all-symbols", no_argument, nullptr, OPTION_EXPORT_ALL},
    {"no-export-all-symbols", no_argument, nullptr, OPTION_NO_EXPORT_ALL},
    {"exclude-symbols", required_argument, nullptr, OPTION_EXCLUDE_SYMS},
    {"no-default-excludes", no_argument, nullptr, OPTION_NO_DEFAULT_EXCLUDES},
    {"output-lib", required_argument, nullptr, 'l'},
    {"def", required_argument, nullptr, 'd'},
    {"input-def", required_argument, nullptr, 'd'},
    {"add-underscore", no_argument, nullptr, 'U'},
    {"add-stdcall-underscore", no_argument, nullptr, OPTION_ADD_STDCALL_UNDERSCORE},
    {"no-leading-underscore", no_argument, nullptr, OPTION_NO_LEADING_UNDERSCORE},
    {"leading-underscore", no_argument, nullptr, OPTION_LEADING_UNDERSCORE},
    {"kill-at", no_argument, nullptr, 'k'},
    {"add-stdcall-alias", no_argument, nullptr, 'A'},
    {"ext-prefix-alias", required_argument, nullptr, 'p'},
    {"identify", required_argument, nullptr, 'I'},
    {"identify-strict", no_argument, nullptr, OPTION_IDENTIFY_STRICT},
    {"verbose", no_argument, nullptr, 'v'},
    {"version", no_argument, nullptr, 'V'},
    {"help", no_argument, nullptr, 'h'},
    {"machine", required_argument, nullptr, 'm'},
    {"add-indirect", no_argument, nullptr, 'a'},
    {"base-file", required_argument, nullptr, 'b'},
    {"kasm", required_argument, nullptr, 'S'},
    {"kasm-flags", required_argument, nullptr, 'f'},
    {"mcore-elf", required_argument, nullptr, OPTION_MCORE_ELF},
    {"compat-implib", no_argument, nullptr, 'C'},
    {"temp-prefix", required_argument, nullptr, OPTION_TEMP_PREFIX},
    {"output-delaylib", required_argument, nullptr, 'y'},
    {nullptr, 0, nullptr, 0},
};

// The first line continues the --machine line, which print_builder_usage prints itself because it
// contains a value known only at run time.
constexpr const char *usage_lines[] = {
    "        possible <machine>: arm[_interwork], i386, mcore[-elf]{-le|-be}, ppc, thumb",
    "   -e --output-exp <outname> Generate an export file.",
    "   -l --output-lib <outname> Generate an interface library.",
    "   -y --output-delaylib <outname> Create a delay-import library.",
    "   -a --add-indirect         Add dll indirects to export file.",
    "   -D --dllname <name>       Name of input dll to put into interface lib.",
    "   -d --input-def <deffile>  Name of .def file to be read in.",
    "   -z --output-def <deffile> Name of .def file to be created.",
    "      --export-all-symbols   Export all symbols to .def",
    "      --no-export-all-symbols  Only export listed symbols",
    "      --exclude-symbols <list> Don't export <list>",
    "      --no-default-excludes  Clear default exclude symbols",
    "   -b --base-file <basefile> Read linker generated base file.",
    "   -x --no-idata4            Don't generate idata$4 section.",
    "   -c --no-idata5            Don't generate idata$5 section.",
    "      --use-nul-prefixed-import-tables Use zero prefixed idata$4 and idata$5.",
    "   -U --add-underscore       Add underscores to all symbols in interface library.",
    "      --add-stdcall-underscore Add underscores to stdcall symbols in interface library.",
    "      --no-leading-underscore All symbols shouldn't be prefixed by an underscore.",
    "      --leading-underscore   All symbols should be prefixed by an underscore.",
    "   -k --kill-at              Kill @<n> from exported names.",
    "   -A --add-stdcall-alias    Add aliases without @<n>.",
    "   -p --ext-prefix-alias <prefix> Add aliases with <prefix>.",
    "   -S --kasm <name>            Use <name> for assembler.",
    "   -f --kasm-flags <flags>     Pass <flags> to the assembler.",
    "   -C --compat-implib        Create backward compatible import library.",
    "   -n --no-delete            Keep temp files (repeat for extra preservation).",
    "   -t --temp-prefix <prefix> Use <prefix> to construct temp file names.",
    "   -I --identify <implib>    Report the name of the DLL associated with <implib>.",
    "      --identify-strict      Causes --identify to report error when multiple DLLs.",
    "   -v --verbose              Be verbose.",
    "   -V --version              Display the program version.",
    "   -h --help                 Display this information.",
    "   @<file>                   Read options from <file>.",
};

void set_dll_name(const char *name) {
  const char *base = file_base_name_posix(name);
  // Getting the same pointer back means there was no folder part. For "out/foo.dll" the pointer
  // differs, so the user is told and only "foo.dll" is kept.
  if (base != name) tool_nonfatal("Path components stripped from dllname, '%s'.", name);
  impforge.dll_name = base;
}

}  // namespace

// Serves both as help, on stdout with status 0, and as the answer to a bad command line, on stderr
// with status 1; only the first gives the address for bug reports. It ends the program, and the
// switch in parse_builder_options relies on that where no break follows the call.
void print_builder_usage(FILE *stream, int status) {
  std::fprintf(stream, "Usage %s <option(s)> <object-file(s)>\n", tool_program_name);
  // Shows the value machine_name has at this moment, so an earlier -m on the same command line
  // appears here as the default.
  std::fprintf(stream, "   -m --machine <machine>    Create as DLL for <machine>.  [default: %s]\n",
               impforge.machine_name);
  for (const char *line : usage_lines) std::fprintf(stream, "%s\n", line);
  if (status == 0) std::fprintf(stream, "Report bugs to %s\n", tool_report_bugs_address);
  std::fflush(stream);
  exit_with_cleanup(status);
}

// Options are handled in the order given, so for a setting that is simply stored the last use
// wins. Most cases only record a value; opening the base file and the output .def happen during
// parsing, so their errors come before any input is read.
int parse_builder_options(int argc, char **argv) {
  int c;
  // A colon marks a letter that takes an argument, and this has to agree with the
  // required_argument rows of the table that return the same letter.
  while ((c = getopt_long(argc, argv, "m:e:l:y:aD:d:z:b:xp:cCuUkAS:f:nI:t:vVHh",
                          impforge_option_table, nullptr)) != -1) {
    switch (c) {
      // Counted and not just set: at 0 the stub objects are built in memory, at 1 they are files
      // noted as made, and from 2 on they are files that are not noted and so stay.
      case 'n': impforge.dontdeltemps++; break;
      case 'D': set_dll_name(optarg); break;
      case 'x': impforge.no_idata4 = true; break;
      case 'c': impforge.no_idata5 = true; break;
      case OPTION_NUL_PREFIXED_TABLES: impforge.nul_prefixed_tables = true; break;
      case 'e': impforge.exp_name = optarg; break;
      case 'z':
        open_def_output(optarg);
        break;
      case OPTION_EXPORT_ALL: impforge.export_all_symbols = true; break;
      // The positive and negative forms write the same setting, so "--export-all-symbols
      // --no-export-all-symbols" ends up off.
      case OPTION_NO_EXPORT_ALL: impforge.export_all_symbols = false; break;
      case OPTION_EXCLUDE_SYMS: add_exclude_symbols(optarg); break;
      // Only sets a flag, so its place relative to --exclude-symbols on the command line doesn't
      // change what is recorded here.
      case OPTION_NO_DEFAULT_EXCLUDES: impforge.no_default_excludes = true; break;
      case 'l': impforge.imp_name = optarg; break;
      case 'd': impforge.def_file = optarg; break;
      case 'U': impforge.add_underscore = true; break;
      case OPTION_ADD_STDCALL_UNDERSCORE: impforge.add_stdcall_underscore = true; break;
      // Stored as a number, with 0 and 1 as the explicit choices; as with the other pairs, the
      // later option decides.
      case OPTION_NO_LEADING_UNDERSCORE: impforge.leading_underscore = 0; break;
      case OPTION_LEADING_UNDERSCORE: impforge.leading_underscore = 1; break;
      case 'k': impforge.kill_at = true; break;
      case 'A': impforge.add_stdcall_alias = true; break;
      case 'p': impforge.ext_prefix_alias = optarg; break;
      case 'I': impforge.identify_name = optarg; break;
      case OPTION_IDENTIFY_STRICT: impforge.identify_strict = true; break;
      case 'v': impforge.verbose = true; break;
      // There is no break, so this case counts on tool_print_version ending the program; if it
      // returned, control would run on into the usage text.
      case 'V': tool_print_version("impforge");
      case 'h':
      case 'H': print_builder_usage(stdout, 0);
      case 'm': impforge.machine_name = optarg; break;
      case 'a': impforge.add_indirect = true; break;
      case 'b':
        // The setting holds the open stream and not the name, so a file that can't be opened stops
        // the run here.
        impforge.base_file = fopen_ordinary_file(optarg, "r");
        if (impforge.base_file == nullptr) tool_fatal("Unable to open base-file: %s", optarg);
        break;
      case 'S': impforge.kasm_program = optarg; break;
      case 'f': impforge.kasm_flags = optarg; break;
      case 'C': impforge.create_compat_implib = true; break;
      case 't':
      // The long option has its own value and the short one its letter, and both meet here.
      case OPTION_TEMP_PREFIX: impforge.temp_prefix = optarg; break;
      case 'y': impforge.delay_imp_name = optarg; break;
      // Accepted without effect, so a command line that has -u doesn't end in the usage error
      // below.
      case 'u': break;
      // getopt_long returns '?' for an unknown option or a missing argument, after printing its
      // own message.
      default: print_builder_usage(stderr, 1);
    }
  }
  // The index of the first argument that is not an option, where the caller finds the input files.
  // GNU getopt_long moves such arguments to the end of argv, so options may also follow file
  // names.
  return optind;
}
