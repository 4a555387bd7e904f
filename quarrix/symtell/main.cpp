// symtell: lists the symbols of object files and archive members.  This
// file holds the command line and the loop over the named files.
#include <getopt.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quarrix/symtell/symtell.h"
#include "quarrix/tools/tool_helpers.h"
#include "utility/argv.h"
#include "utility/demangle/demangle.h"

// Turns the command line into the shared symtell settings, then lists the named files one after
// another. Parsing has to be complete before the first listing, because the lister reads its
// settings from symtell and takes no options of its own. A file that cannot be listed is counted
// and the loop goes on, and the count becomes the exit status. The line number tables outlive the
// single files and are released once, after the last of them.
extern char **environ;

namespace {

// Exit statuses wrap at 256; a count of failures must not wrap to success.
constexpr int max_exit_status = 255;

// Values for options that have no letter. They start at 200, above the ASCII letters, so one
// switch can hold both kinds: 'v' is 118, while these run from 200 to 207.
enum long_only_option {
  OPTION_TARGET = 200,
  OPTION_PLUGIN,
  OPTION_SIZE_SORT,
  OPTION_DEFINED_ONLY,
  OPTION_NO_DEMANGLE,
  OPTION_SPECIAL_SYMS,
  OPTION_STATS,
  OPTION_SYNTHETIC,
};

// A colon marks a letter that needs an argument, so optarg is set for f, t and X. C has none: a
// style can be given only with the long form, and plain -C arrives with a null optarg.
const char short_options[] = "aABCDef:gHhlnopPrSst:uvVvX:";

// With a null third field, getopt_long returns the fourth. A long option that has a letter returns
// that letter and shares its case in parse_options. The row of zeros ends the table and has to
// stay last.
const option symtell_option_table[] = {
    {"debug-syms", no_argument, nullptr, 'a'},
    {"demangle", optional_argument, nullptr, 'C'},
    {"dynamic", no_argument, nullptr, 'D'},
    {"extern-only", no_argument, nullptr, 'g'},
    {"format", required_argument, nullptr, 'f'},
    {"help", no_argument, nullptr, 'h'},
    {"line-numbers", no_argument, nullptr, 'l'},
    {"no-cplus", no_argument, nullptr, OPTION_NO_DEMANGLE},
    {"no-demangle", no_argument, nullptr, OPTION_NO_DEMANGLE},
    {"no-sort", no_argument, nullptr, 'p'},
    {"numeric-sort", no_argument, nullptr, 'n'},
    {"plugin", required_argument, nullptr, OPTION_PLUGIN},
    {"portability", no_argument, nullptr, 'P'},
    {"print-armap", no_argument, nullptr, 's'},
    {"print-file-name", no_argument, nullptr, 'A'},
    {"print-size", no_argument, nullptr, 'S'},
    {"radix", required_argument, nullptr, 't'},
    {"reverse-sort", no_argument, nullptr, 'r'},
    {"size-sort", no_argument, nullptr, OPTION_SIZE_SORT},
    {"special-syms", no_argument, nullptr, OPTION_SPECIAL_SYMS},
    {"stats", no_argument, nullptr, OPTION_STATS},
    {"synthetic", no_argument, nullptr, OPTION_SYNTHETIC},
    {"target", required_argument, nullptr, OPTION_TARGET},
    {"defined-only", no_argument, nullptr, OPTION_DEFINED_ONLY},
    {"undefined-only", no_argument, nullptr, 'u'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// The options that pick the order; the last one given wins.
struct sort_option {
  int option;
  symtell_sort_order order;
};
constexpr sort_option sort_options[] = {
    {'n', SORT_NUMERIC},
    {'v', SORT_NUMERIC},
    {'p', SORT_NONE},
    {OPTION_SIZE_SORT, SORT_BY_SIZE},
};

// Answers whether the option was one that picks an order, so that parse_options can skip its
// switch. Each call overwrites the one before: -n -p leaves SORT_NONE. Reversing is a separate
// setting and survives a change of order.
bool set_sort_order(int option) {
  for (const sort_option &row : sort_options) {
    if (row.option == option) {
      symtell.sort_order = row.order;
      return true;
    }
  }
  return false;
}

constexpr const char *usage_text =
    "  -a, --debug-syms       Display debugger-only symbols\n"
    "  -A, --print-file-name  Print name of the input file before every symbol\n"
    "  -B                     Same as --format=bsd\n"
    "  -C, --demangle[=STYLE] Decode low-level symbol names into user-level names\n"
    "                          The STYLE, if specified, can be `auto' (the default),\n"
    "                          `wox', `lucid', `arm', `hp', `edg', `wox-v3', `java'\n"
    "                          or `qada'\n"
    "      --no-demangle      Do not demangle low-level symbol names\n"
    "  -D, --dynamic          Display dynamic symbols instead of normal symbols\n"
    "      --defined-only     Display only defined symbols\n"
    "  -e                     (ignored)\n"
    "  -f, --format=FORMAT    Use the output format FORMAT.  FORMAT can be `bsd',\n"
    "                           `sysv' or `posix'.  The default is `bsd'\n"
    "  -g, --extern-only      Display only external symbols\n"
    "  -l, --line-numbers     Use debugging information to find a filename and\n"
    "                           line number for each symbol\n"
    "  -n, --numeric-sort     Sort symbols numerically by address\n"
    "  -o                     Same as -A\n"
    "  -p, --no-sort          Do not sort the symbols\n"
    "  -P, --portability      Same as --format=posix\n"
    "  -r, --reverse-sort     Reverse the sense of the sort\n"
    "  -S, --print-size       Print size of defined symbols\n"
    "  -s, --print-armap      Include index for symbols from archive members\n"
    "      --size-sort        Sort symbols by size\n"
    "      --special-syms     Include special symbols in the output\n"
    "      --synthetic        Display synthetic symbols as well\n"
    "  -t, --radix=RADIX      Use RADIX for printing symbol values\n"
    "      --target=ZOBNAME   Specify the target object format as ZOBNAME\n"
    "  -u, --undefined-only   Display only undefined symbols\n"
    "  -X 32_64               (ignored)\n"
    "  @FILE                  Read options from FILE\n"
    "  -h, --help             Display this information\n"
    "  -V, --version          Display this program's version number\n"
    "\n";

// Help that was asked for comes with stdout and status 0, a wrong option with stderr and status 1.
// The address for reports is printed only for the former.
[[noreturn]] void show_symbol_lister_usage(FILE *stream, int status) {
  std::fprintf(stream, "Usage: %s [option(s)] [file(s)]\n", tool_program_name);
  std::fputs(" List symbols in [file(s)] (a.out by default).\n", stream);
  std::fputs(" The options are:\n", stream);
  std::fputs(usage_text, stream);
  tool_list_supported_targets(tool_program_name, stream);
  if (status == 0) std::fprintf(stream, "Report bugs to %s.\n", tool_report_bugs_address);
  std::fflush(stream);
  std::exit(status);
}

void choose_output_format(const char *name) {
  if (!select_output_format(name)) tool_fatal("%s: invalid output format", name);
}

// A null style turns demangling on and leaves the current style as it is. A later --no-demangle
// turns it off again but does not reset the style.
void set_demangling(const char *style_name) {
  symtell.demangle = 1;
  if (style_name == nullptr) return;
  demangle_style style = demangle_style_by_name(style_name);
  if (style == DEMANGLE_STYLE_UNKNOWN) tool_fatal("unknown demangling style `%s'", style_name);
  demangle_set_style(style);
}

void parse_options(int argc, char **argv) {
  int c;
  // getopt_long moves operands behind the options as it goes, so after the loop they start at
  // optind. For "symtell a.o -n b.o" optind ends at 2, with a.o and b.o from there on.
  while ((c = getopt_long(argc, argv, short_options, symtell_option_table, nullptr)) != EOF) {
    if (set_sort_order(c)) continue;
    switch (c) {
      case 'a': symtell.debug_syms = 1; break;
      case 'A':
      case 'o': symtell.print_file_name = 1; break;
      case 'B': choose_output_format("bsd"); break;
      case 'C': set_demangling(optarg); break;
      case OPTION_NO_DEMANGLE: symtell.demangle = 0; break;
      case 'D': symtell.dynamic = 1; break;
      case 'e': break;
      case 'f': choose_output_format(optarg); break;
      case 'g': symtell.extern_only = 1; break;
      case 'h':
      // Needs no break, since the usage function does not return.
      case 'H': show_symbol_lister_usage(stdout, 0);
      case 'l': symtell.line_numbers = 1; break;
      case 'P': choose_output_format("posix"); break;
      case 'r': symtell.reverse = 1; break;
      case 'S': symtell.print_size = 1; break;
      case 's': symtell.print_armap = 1; break;
      case 't':
        // Only the first character of the argument picks the radix.
        if (!set_radix(optarg[0])) tool_fatal("%s: invalid radix", optarg);
        break;
      case 'u': symtell.undefined_only = 1; break;
      // Only noted here and acted on after the loop, so a wrong option later on the line still
      // ends in the usage text.
      case 'V': symtell.show_version = 1; break;
      case 'X':
        if (std::strcmp(optarg, "32_64") != 0) tool_fatal("Only -X 32_64 is supported");
        break;
      case OPTION_TARGET: symtell.target = optarg; break;
      case OPTION_PLUGIN: tool_fatal("sorry - this program has been built without plugin support\n");
      case OPTION_DEFINED_ONLY: symtell.defined_only = 1; break;
      case OPTION_SPECIAL_SYMS: symtell.special_syms = 1; break;
      case OPTION_STATS: symtell.stats = 1; break;
      case OPTION_SYNTHETIC: symtell.synthetic = 1; break;
      default: show_symbol_lister_usage(stderr, 1);
    }
  }
}

// Answers the number of files that failed; with no operand, a.out is the one file. Names are shown
// per file only when there are several: first 2 and argc 4 mean two files and set
// filename_per_file, first 2 and argc 3 do not.
int list_files(int first, int argc, char **argv) {
  if (first == argc) return list_symbols_in_file("a.out") ? 0 : 1;
  if (argc - first > 1) symtell.filename_per_file = 1;
  int failures = 0;
  for (int i = first; i < argc; i++)
    if (!list_symbols_in_file(argv[i])) failures++;
  return failures;
}

}  // namespace

int main(int argc, char **argv) {
  // One thread only: a long listing need not lock the stream per call.
  __fsetlocking(stdout, FSETLOCKING_BYCALLER);
  // tool_start_program may put another vector in place of argv. The original pointer is kept to
  // tell whether there is one to free at the end.
  char **given_argv = argv;
  tool_start_program(&argc, &argv);
  // The name order follows the collation of the environment.
  std::setlocale(LC_COLLATE, "");

  parse_options(argc, argv);
  if (symtell.show_version) tool_print_version("symtell");
  // The two filters leave nothing between them: ordering by size drops undefined symbols and
  // undefined_only drops all others. The test waits until all options are read, as they may come
  // in either order.
  if (symtell.sort_order == SORT_BY_SIZE && symtell.undefined_only) {
    tool_nonfatal("Using the --size-sort and --undefined-only options together");
    tool_nonfatal("will produce no output, since undefined symbols have no size.");
    if (argv != given_argv) argv_free(argv);
    return 0;
  }

  int failures = list_files(optind, argc, argv);
  release_line_number_tables();
  // Freed only after the listing, because symtell.target and the file names point into the vector.
  if (argv != given_argv) argv_free(argv);
  if (symtell.stats) {
    // The distance from a static variable to the program break roughly covers static data and the
    // heap grown through the break. Blocks that the allocator mapped separately are not in it.
    auto *brk = static_cast<char *>(sbrk(0));
    tool_nonfatal("data size %ld", static_cast<long>(brk - reinterpret_cast<char *>(&environ)));
  }
  // With 256 failures the status is 255, where 256 itself would reach the parent as 0.
  return failures < max_exit_status ? failures : max_exit_status;
}
