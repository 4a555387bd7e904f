// pinpos: turns addresses in an executable or object into source file
// names and line numbers, from the command line or one per line of
// standard input.  This file holds the command line and start-up.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>

#include "quarrix/pinpos/pinpos.h"
#include "quarrix/tools/tool_helpers.h"
#include "utility/argv.h"
#include "utility/demangle/demangle.h"

namespace {

// Fills the shared `pinpos` state from the command line and passes one file to
// pinpos_process_file, whose result becomes the exit status. Options are parsed first, because
// getopt_long leaves optind at the first word that is not an option, and the words from there on
// are the addresses. Those words are not converted here; the state only points at them, so the
// argument vector has to outlive the translation. Help requests and unknown options end the
// process inside the parsing.
const char short_options[] = "ab:Ce:sfHhij:pVv";

const option long_options[] = {
    {"addresses", no_argument, nullptr, 'a'},
    {"basenames", no_argument, nullptr, 's'},
    {"demangle", optional_argument, nullptr, 'C'},
    {"exe", required_argument, nullptr, 'e'},
    {"functions", no_argument, nullptr, 'f'},
    {"inlines", no_argument, nullptr, 'i'},
    {"pretty-print", no_argument, nullptr, 'p'},
    {"section", required_argument, nullptr, 'j'},
    {"target", required_argument, nullptr, 'b'},
    {"help", no_argument, nullptr, 'H'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

constexpr const char *option_help =
    " The options are:\n"
    "  @<file>                Read options from <file>\n"
    "  -a --addresses         Show addresses\n"
    "  -b --target=<zobname>  Set the binary file format\n"
    "  -e --exe=<executable>  Set the input file name (default is a.out)\n"
    "  -i --inlines           Unwind inlined functions\n"
    "  -j --section=<name>    Read section-relative offsets instead of addresses\n"
    "  -p --pretty-print      Make the output easier to read for humans\n"
    "  -s --basenames         Strip directory names\n"
    "  -f --functions         Show function names\n"
    "  -C --demangle[=style]  Demangle function names\n"
    "  -h --help              Display this information\n"
    "  -v --version           Display the program's version\n"
    "\n";

// Ends the process with the given status. The bug-report line appears only for status 0, so a
// usage text caused by a bad option leaves it out.
[[noreturn]] void show_pinpos_usage(FILE *stream, int status) {
  fprintf(stream, "Usage: %s [option(s)] [addr(s)]\n", tool_program_name);
  fputs(" Convert addresses into line number/file name pairs.\n", stream);
  fputs(" If no addresses are specified on the command line, they will be read from stdin\n",
        stream);
  fputs(option_help, stream);
  tool_list_supported_targets(tool_program_name, stream);
  if (status == 0) fprintf(stream, "Report bugs to %s\n", tool_report_bugs_address);
  fflush(stream);
  exit(status);
}

void parse_options(int argc, char **argv) {
  int c;
  while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != EOF) {
    switch (c) {
      case 'a':
        pinpos.addresses = true;
        break;
      case 'b':
        // Like the executable and section names, this keeps a pointer into the argument strings
        // and not a copy.
        pinpos.target = optarg;
        break;
      case 'C':
        pinpos.demangle = true;
        // The style is optional and has to be attached, as in `--demangle=gnu`. With a space
        // between them, `gnu` stays behind as an address operand. The short -C has no colon in
        // short_options and so takes no style.
        if (optarg != nullptr) {
          demangle_style style = demangle_style_by_name(optarg);
          if (style == DEMANGLE_STYLE_UNKNOWN) tool_fatal("unknown demangling style `%s'", optarg);
          demangle_set_style(style);
        }
        break;
      case 'e':
        pinpos.executable = optarg;
        break;
      case 's':
        pinpos.basenames = true;
        break;
      case 'f':
        pinpos.functions = true;
        break;
      case 'i':
        pinpos.inlines = true;
        break;
      case 'j':
        pinpos.section_name = optarg;
        break;
      case 'p':
        pinpos.pretty_print = true;
        break;
      case 'v':
      case 'V':
        tool_print_version("pinpos");
      case 'h':
      case 'H':
        show_pinpos_usage(stdout, 0);
      default:
        show_pinpos_usage(stderr, 1);
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  char **given = argv;
  tool_start_program(&argc, &argv);

  parse_options(argc, argv);
  // For `pinpos -e prog 401000 401020`, argc is 5 and optind 3, so next_address starts at "401000"
  // and addresses_left is 2. A count of 0 makes the translation read standard input.
  pinpos.next_address = argv + optind;
  pinpos.addresses_left = argc - optind;
  int status = pinpos_process_file(pinpos.executable, pinpos.section_name, pinpos.target);
  // The vector is freed only if start-up replaced it, and only after the job, which still uses
  // strings from it.
  if (argv != given) argv_free(argv);
  return status;
}
