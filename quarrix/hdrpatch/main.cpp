// hdrpatch: rewrites the machine, file type and OS/ABI fields of ELF file
// headers in place, in plain files and in the members of archives.
#include "hdrpatch.h"

#include "quarrix/elfcomm/elfcomm.h"
#include "quarrix/tool_banner/tool_banner.h"
#include "utility/argv.h"
#include "utility/checked_alloc.h"
#include "utility/file_names.h"

#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>

namespace {

// Numbering starts at 150, past the ASCII range, so that no long option is mistaken for 'h' (104),
// 'v' (118) or the '?' (63) that getopt_long gives for an error.
enum option_value {
  opt_input_mach = 150,
  opt_output_mach,
  opt_input_type,
  opt_output_type,
  opt_input_osabi,
  opt_output_osabi,
};

// With a null flag pointer getopt_long returns the last column, so --help and -h reach the same
// case. The zeroed row ends the table and has to stay last.
constexpr option hdrpatch_option_table[] = {
    {"input-mach", required_argument, nullptr, opt_input_mach},
    {"output-mach", required_argument, nullptr, opt_output_mach},
    {"input-type", required_argument, nullptr, opt_input_type},
    {"output-type", required_argument, nullptr, opt_output_type},
    {"input-osabi", required_argument, nullptr, opt_input_osabi},
    {"output-osabi", required_argument, nullptr, opt_output_osabi},
    {"version", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

[[noreturn]] void show_hdrpatch_usage(std::FILE *stream, int status) {
  std::fprintf(stream, "Usage: %s <option(s)> elffile(s)\n", tool_program_name);
  std::fputs(" Update the ELF header of ELF files\n", stream);
  std::fputs(" The options are:\n", stream);
  std::fprintf(stream,
               "  --input-mach <machine>      Set input machine type to <machine>\n"
               "  --output-mach <machine>     Set output machine type to <machine>\n"
               "  --input-type <type>         Set input file type to <type>\n"
               "  --output-type <type>        Set output file type to <type>\n"
               "  --input-osabi <osabi>       Set input OSABI to <osabi>\n"
               "  --output-osabi <osabi>      Set output OSABI to <osabi>\n"
               "  -h --help                   Display this information\n"
               "  -v --version                Display the version number of %s\n",
               tool_program_name);
  if (status == 0) std::fprintf(stream, "Report bugs to %s\n", tool_report_bugs_address);
  std::exit(status);
}

// A name that names nothing has been reported already; it ends the run.
int parsed_or_exit(int value) {
  // Zero has to pass, since "none" is a valid name with value 0; the parsers give -1 for an
  // unknown name.
  if (value < 0) std::exit(1);
  return value;
}

// Returns 0 or 1 and does not exit, so one bad file does not stop those after it.
int process_file(const char *path) {
  struct stat st;
  if (stat(path, &st) != 0) {
    if (errno == ENOENT) {
      error("'%s': No such file\n", path);
    } else {
      error("Could not locate '%s'.  System error message: %s\n", path, error_text(errno));
    }
    return 1;
  }
  // stat follows links, so a link to a regular file is accepted, while a directory or device is
  // refused before being opened.
  if (!S_ISREG(st.st_mode)) {
    error("'%s' is not an ordinary file\n", path);
    return 1;
  }
  // Update mode keeps the contents, but needs write permission even when the header turns out to
  // need no change.
  std::FILE *stream = fopen_ordinary_file(path, "r+b");
  if (stream == nullptr) {
    error("Input file '%s' is not readable\n", path);
    return 1;
  }
  int result;
  char magic[8];
  // A file shorter than eight bytes fails here. For an archive the stream is handed on at offset
  // 8, just past the magic.
  if (std::fread(magic, sizeof magic, 1, stream) != 1) {
    error("%s: Failed to read file's magic number\n", path);
    result = 1;
  } else if (std::memcmp(magic, "!<arch>\n", 8) == 0) {
    result = process_archive_members(path, stream, false);
  } else if (std::memcmp(magic, "!<thin>\n", 8) == 0) {
    result = process_archive_members(path, stream, true);
  } else {
    // The header is read, and later written, at the stream's current position, so the eight bytes
    // taken for the magic must be given back first.
    std::rewind(stream);
    result = update_elf_header_fields(path, stream);
  }
  if (std::fclose(stream) != 0) {
    error("%s: Failed to close file: %s\n", path, error_text(errno));
    result = 1;
  }
  return result;
}

}  // namespace

int main(int argc, char **argv) {
  tool_check_output_at_exit(argv[0]);
  tool_guard_made_files();
  std::setlocale(LC_MESSAGES, "");
  std::setlocale(LC_CTYPE, "");
  tool_program_name = argv[0];
  // Expansion may put a new array in argv; the original pointer is kept to tell at the end whether
  // there is one to free.
  char **given_argv = argv;
  argv_expand_response_files(&argc, &argv);

  hdrpatch_settings &s = hdrpatch_options;
  int c;
  while ((c = getopt_long(argc, argv, "hv", hdrpatch_option_table, nullptr)) != -1) {
    switch (c) {
      case opt_input_mach:
        s.input_machine = parsed_or_exit(parse_machine_name(optarg));
        // The class follows the machine: x86_64 gives machine 62 and class 2 (64-bit), so a 32-bit
        // header, class 1, is then refused as unmatched.
        s.input_class = s.input_machine == 0 ? 0 : 2;
        break;
      case opt_output_mach:
        s.output_machine = parsed_or_exit(parse_machine_name(optarg));
        break;
      case opt_input_type:
        s.input_type = parsed_or_exit(parse_file_type_name(optarg));
        break;
      case opt_output_type:
        s.output_type = parsed_or_exit(parse_file_type_name(optarg));
        break;
      case opt_input_osabi:
        s.input_osabi = parsed_or_exit(parse_osabi_name(optarg));
        break;
      case opt_output_osabi:
        s.output_osabi = parsed_or_exit(parse_osabi_name(optarg));
        break;
      case 'h':
        // No break is needed, as the usage function never returns.
        show_hdrpatch_usage(stdout, 0);
      case 'v':
        tool_print_version("hdrpatch");
      default:
        show_hdrpatch_usage(stderr, 1);
    }
  }
  // Input options only filter which headers are accepted, so at least one output option and one
  // file name are required.
  if (optind == argc || (s.output_machine == -1 && s.output_type == -1 && s.output_osabi == -1)) {
    show_hdrpatch_usage(stderr, 1);
  }

  int status = 0;
  // Or-ing keeps a failure: results 0, 1, 0 give exit status 1, with all three files processed.
  for (int i = optind; i < argc; i++) status |= process_file(argv[i]);
  if (argv != given_argv) argv_free(argv);
  return status;
}
