// size: lists the section sizes of objects, executables, archive members
// and core files.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>

#include "quarrix/size/size.h"
#include "quarrix/tools/tool_helpers.h"
#include "utility/argv.h"

namespace {

// Parses the options into the shared size_state, then sizes each named file, or a.out when none is
// given, and exits with the status collected there. Formats and radixes are checked while parsing,
// so a bad value ends the run before any file is opened. Printing of totals waits until all files
// are done. The numbers from 200 up identify long options and lie above the ASCII letters that the
// short options return.
enum option_value {
  opt_common = 200,
  opt_format,
  opt_radix,
  opt_target,
  opt_help,
};

// --totals and --version return the letters of their short forms and share those cases; the other
// entries have numbers of their own.
constexpr option size_option_table[] = {
    {"common", no_argument, nullptr, opt_common},
    {"format", required_argument, nullptr, opt_format},
    {"radix", required_argument, nullptr, opt_radix},
    {"target", required_argument, nullptr, opt_target},
    {"totals", no_argument, nullptr, 't'},
    {"version", no_argument, nullptr, 'V'},
    {"help", no_argument, nullptr, opt_help},
    {nullptr, 0, nullptr, 0},
};

// Ends the process; the bug-report line is left out when the status is not 0.
[[noreturn]] void show_size_usage(std::FILE *stream, int status) {
  std::fprintf(stream, "Usage: %s [option(s)] [file(s)]\n", tool_program_name);
  std::fputs(" Displays the sizes of sections inside binary files\n", stream);
  std::fputs(" If no input file(s) are specified, a.out is assumed\n", stream);
  std::fprintf(stream,
               " The options are:\n"
               "  -A|-B     --format={sysv|berkeley}  Select output style (default is %s)\n"
               "  -o|-d|-x  --radix={8|10|16}         Display numbers in octal, decimal or hex\n"
               "  -t        --totals                  Display the total sizes (Berkeley only)\n"
               "            --common                  Display total size for *COM* syms\n"
               "            --target=<zobname>        Set the binary file format\n"
               "            @<file>                   Read options from <file>\n"
               "  -h        --help                    Display this information\n"
               "  -v        --version                 Display the program's version\n"
               "\n",
               "berkeley");
  tool_list_supported_targets(tool_program_name, stream);
  if (status == 0) std::fprintf(stream, "Report bugs to %s\n", tool_report_bugs_address);
  std::exit(status);
}

// Only the first letter is compared, so "b" and "berkeley" mean the same. An empty argument goes
// to the default case and ends in the usage text.
void select_format(const char *argument) {
  switch (argument[0]) {
    case 'B':
    case 'b': size_state.output_style = size_style_berkeley; return;
    case 'S':
    case 's': size_state.output_style = size_style_sysv; return;
    default:
      tool_nonfatal("invalid argument to --format: %s", argument);
      show_size_usage(stderr, 1);
  }
}

// Only the leading decimal digits count, so "010" is ten; a number too
// large for a long is no radix either.
void select_radix(const char *argument) {
  // The base is fixed at 10, so "0x10" reads as 0 and is rejected, while "16" selects hex.
  switch (std::strtol(argument, nullptr, 10)) {
    case 10: size_state.radix = size_radix_decimal; return;
    case 16: size_state.radix = size_radix_hex; return;
    case 8: size_state.radix = size_radix_octal; return;
    default:
      tool_nonfatal("Invalid radix: %s\n", argument);
      show_size_usage(stderr, 1);
  }
}

int parse_options(int argc, char **argv) {
  size_run_state &s = size_state;
  int c;
  // No letter is followed by a colon, so no short option takes a value. When options conflict the
  // last one counts: `-d -x` gives hex.
  while ((c = getopt_long(argc, argv, "ABHhVvdfotx", size_option_table, nullptr)) != -1) {
    switch (c) {
      case opt_common: s.common = true; break;
      case opt_format: select_format(optarg); break;
      case opt_radix: select_radix(optarg); break;
      case opt_target: s.target = optarg; break;
      case opt_help: s.help = true; break;
      case 'A': s.output_style = size_style_sysv; break;
      case 'B': s.output_style = size_style_berkeley; break;
      case 'V':
      case 'v': s.version = true; break;
      case 'd': s.radix = size_radix_decimal; break;
      case 'o': s.radix = size_radix_octal; break;
      case 'x': s.radix = size_radix_hex; break;
      case 't': s.totals = true; break;
      // Accepted without any effect.
      case 'f': break;
      default: show_size_usage(stderr, 1);  // -h, -H and unknown options
    }
  }
  // Version and help wait until every option has been read, so a bad option after --help still
  // ends with the usage text on standard error and status 1.
  if (s.version) tool_print_version("size");
  if (s.help) show_size_usage(stdout, 0);
  return optind;
}

}  // namespace

int main(int argc, char **argv) {
  char **given = argv;
  tool_start_program(&argc, &argv);

  int first_file = parse_options(argc, argv);
  // No operands remain when the first index equals argc: `size -t` gives 2 for both, and a.out is
  // used.
  if (first_file == argc) {
    size_one_file("a.out");
  } else {
    for (int i = first_file; i < argc; i++) size_one_file(argv[i]);
  }
  // Tested after parsing, so the order of -t and -A makes no difference; sysv output gets no
  // totals.
  if (size_state.totals && size_state.output_style == size_style_berkeley) size_print_totals();
  // size_state.target may point into this vector, so it is freed only after the last file.
  if (argv != given) argv_free(argv);
  return size_state.exit_status;
}
