// strings: prints the runs of printable characters found in files.
#include <getopt.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "quarrix/strings/strings.h"
#include "quarrix/tools/tool_helpers.h"
#include "utility/argv.h"
#include "utility/checked_alloc.h"

namespace {

// Turns the command line into the settings in strings_run, then scans standard input or each named
// file with them. Response files are expanded before the options are parsed, so options inside
// them count too. The long options map to the same letters as the short ones, and one switch
// serves both. Parsing leaves optind at the first operand, where main takes over; a failed file
// sets the exit status but does not stop the files after it.
constexpr option strings_option_table[] = {
    {"all", no_argument, nullptr, 'a'},
    {"print-file-name", no_argument, nullptr, 'f'},
    {"bytes", required_argument, nullptr, 'n'},
    {"radix", required_argument, nullptr, 't'},
    {"encoding", required_argument, nullptr, 'e'},
    {"target", required_argument, nullptr, 'T'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'v'},
    {nullptr, 0, nullptr, 0},
};

constexpr const char *usage_lines[] = {
    " The options are:",
    "  -a - --all                Scan the entire file, not just the data section",
    "  -f --print-file-name      Print the name of the file before each string",
    "  -n --bytes=[number]       Locate & print any NUL-terminated sequence of at",
    "  -<number>                   least [number] characters (default 4).",
    "  -t --radix={o,d,x}        Print the location of the string in base 8, 10 or 16",
    "  -o                        An alias for --radix=o",
    "  -T --target=<ZOBNAME>     Specify the binary file format",
    "  -e --encoding={s,S,b,l,B,L} Select character size and endianness:",
    "                            s = 7-bit, S = 8-bit, {b,l} = 16-bit, {B,L} = 32-bit",
    "  @<file>                   Read options from <file>",
    "  -h --help                 Display this information",
    "  -v -V --version           Print the program's version number",
};

// Does not return, so callers need no break or return after it. A status of 0 marks help that was
// asked for, and only then is the bug address printed.
[[noreturn]] void show_strings_usage(std::FILE *stream, int status) {
  std::fprintf(stream, "Usage: %s [option(s)] [file(s)]\n", tool_program_name);
  std::fputs(" Display printable strings in [file(s)] (stdin by default)\n", stream);
  for (const char *line : usage_lines) std::fprintf(stream, "%s\n", line);
  tool_list_supported_targets(tool_program_name, stream);
  if (status == 0) std::fprintf(stream, "Report bugs to %s\n", tool_report_bugs_address);
  std::exit(status);
}

// An unsigned number with C prefixes and nothing after it.
int parse_min_length(const char *text) {
  // Base 0 lets the prefix choose the base: "12" gives 12, "010" gives 8 and "0x10" gives 16.
  // Empty text gives 0, which the minimum check in parse_options turns down.
  char *end = nullptr;
  unsigned long value = std::strtoul(text, &end, 0);
  if (*end != 0) tool_fatal("invalid integer argument %s", text);
  return static_cast<int>(value);
}

// Takes exactly one letter, so "x" selects 16 while "" and "xd" end in the usage text. Choosing a
// radix also turns the offsets on.
void set_radix(const char *text) {
  if (text[0] == 0 || text[1] != 0) show_strings_usage(stderr, 1);
  switch (text[0]) {
    case 'o': strings_run.offset_radix = 8; break;
    case 'd': strings_run.offset_radix = 10; break;
    case 'x': strings_run.offset_radix = 16; break;
    default: show_strings_usage(stderr, 1);
  }
  strings_run.print_offsets = true;
}

void parse_options(int argc, char **argv) {
  // The text of the last digit option, taken when it is seen: once getopt
  // has moved the operands, the index no longer names it.
  const char *digit_text = nullptr;
  int c;
  while ((c = getopt_long(argc, argv, "afhHn:ot:e:T:Vv0123456789", strings_option_table, nullptr)) !=
         -1) {
    switch (c) {
      case 'a': strings_run.data_sections_only = false; break;
      case 'f': strings_run.print_file_name = true; break;
      case 'H':
      case 'h': show_strings_usage(stdout, 0);
      case 'n': strings_run.min_length = parse_min_length(optarg); break;
      case 'o':
        strings_run.print_offsets = true;
        strings_run.offset_radix = 8;
        break;
      case 't': set_radix(optarg); break;
      case 'T': strings_run.target = optarg; break;
      case 'e':
        if (optarg[0] == 0 || optarg[1] != 0) show_strings_usage(stderr, 1);
        strings_run.encoding = optarg[0];
        break;
      case 'V':
      case 'v': tool_print_version("strings");
      default:
        if (c >= '0' && c <= '9') {
          // Each digit arrives as its own option. For -12, getopt steps optind past the argument
          // only with the '2', so that last assignment is the one that points at "12".
          digit_text = argv[optind - 1] + 1;
          break;
        }
        show_strings_usage(stderr, 1);
    }
  }
  // Applied after the loop, so a digit option wins over -n wherever it stands: -12 -n 5 gives 12.
  if (digit_text != nullptr) strings_run.min_length = parse_min_length(digit_text);
  if (strings_run.min_length < 1) tool_fatal("invalid minimum string length %d", strings_run.min_length);
  // The width is worked out here, once the last -e is known; 0 means the letter names no encoding.
  strings_run.strings_char_width = strings_encoding_width(strings_run.encoding);
  if (strings_run.strings_char_width == 0) show_strings_usage(stderr, 1);
}

}  // namespace

int main(int argc, char **argv) {
  setlocale(LC_ALL, "");
  tool_program_name = argv[0] != nullptr ? argv[0] : "strings";
  tool_check_output_at_exit(tool_program_name);
  alloc_set_program_name(tool_program_name);
  argv_expand_response_files(&argc, &argv);
  zob_library_init();

  parse_options(argc, argv);
  tool_set_default_target();

  if (optind >= argc) {
    // Standard input is scanned as a stream from its first byte, with no object sections to look
    // up.
    strings_run.data_sections_only = false;
    const char *name = "{standard input}";
    if (!scan_and_print_strings(name, stdin, 0, 0, nullptr)) report_system_error(name, errno);
    return 0;
  }
  bool any_file = false;
  for (int i = optind; i < argc; i++) {
    if (std::strcmp(argv[i], "-") == 0) {
      // A lone "-" is not read as standard input: it switches the files after it to whole-file
      // scanning. In "a - b", only b is affected.
      strings_run.data_sections_only = false;
      continue;
    }
    any_file = true;
    if (!strings_scan_file(argv[i])) strings_run.exit_status = 1;
  }
  // Reached with operands that were all "-", which name nothing to scan.
  if (!any_file) show_strings_usage(stderr, 1);
  return strings_run.exit_status;
}
