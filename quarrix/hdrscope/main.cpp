// hdrscope: displays the contents of ELF files of either class, either byte
// order and any machine, and of archives of them, with a reader of its own.
#include <getopt.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "quarrix/elfcomm/elfcomm.h"
#include "quarrix/dwarf_display/dwarf_display.h"
#include "quarrix/hdrscope/hdrscope.h"
#include "quarrix/hdrscope/reading.h"
#include "quarrix/tool_banner/tool_banner.h"
#include "utility/argv.h"

namespace {

enum long_only_option {
  // Starts above every character value, so the codes getopt_long returns for these options cannot
  // collide with a short option letter.
  OPTION_DEBUG_DUMP = 512,
  OPTION_DYN_SYMS,
  OPTION_DWARF_DEPTH,
  OPTION_DWARF_START,
  OPTION_DWARF_CHECK,
};

// One colon means that an argument is required. The two after w make it optional, and getopt then
// takes it only when attached, as in -wi; in "-w i" the i is a file name.
const char short_options[] = "ADHINR:SVWacdeghi:lnp:rstuvw::x:";

// With a null flag pointer getopt_long returns the last column, so aliases such as --segments and
// --program-headers reach the same case. A new entry must stay above the zero row, which ends the
// table.
const option hdrscope_option_table[] = {
    {"all", no_argument, nullptr, 'a'},
    {"file-header", no_argument, nullptr, 'h'},
    {"program-headers", no_argument, nullptr, 'l'},
    {"headers", no_argument, nullptr, 'e'},
    {"histogram", no_argument, nullptr, 'I'},
    {"segments", no_argument, nullptr, 'l'},
    {"sections", no_argument, nullptr, 'S'},
    {"section-headers", no_argument, nullptr, 'S'},
    {"section-groups", no_argument, nullptr, 'g'},
    {"section-details", no_argument, nullptr, 't'},
    {"full-section-name", no_argument, nullptr, 'N'},
    {"symbols", no_argument, nullptr, 's'},
    {"syms", no_argument, nullptr, 's'},
    {"dyn-syms", no_argument, nullptr, OPTION_DYN_SYMS},
    {"relocs", no_argument, nullptr, 'r'},
    {"notes", no_argument, nullptr, 'n'},
    {"dynamic", no_argument, nullptr, 'd'},
    {"arch-specific", no_argument, nullptr, 'A'},
    {"version-info", no_argument, nullptr, 'V'},
    {"use-dynamic", no_argument, nullptr, 'D'},
    {"unwind", no_argument, nullptr, 'u'},
    {"archive-index", no_argument, nullptr, 'c'},
    {"hex-dump", required_argument, nullptr, 'x'},
    {"relocated-dump", required_argument, nullptr, 'R'},
    {"string-dump", required_argument, nullptr, 'p'},
    {"debug-dump", optional_argument, nullptr, OPTION_DEBUG_DUMP},
    {"dwarf-depth", required_argument, nullptr, OPTION_DWARF_DEPTH},
    {"dwarf-start", required_argument, nullptr, OPTION_DWARF_START},
    {"dwarf-check", no_argument, nullptr, OPTION_DWARF_CHECK},
    {"version", no_argument, nullptr, 'v'},
    {"wide", no_argument, nullptr, 'W'},
    {"help", no_argument, nullptr, 'H'},
    {nullptr, 0, nullptr, 0},
};

// The blocks are written back to back with nothing between them, so each must end with its own
// newline.
constexpr const char *usage_text[] = {
    "Usage: hdrscope <option(s)> elf-file(s)\n",
    " Display information about the contents of ELF format files\n",
    " Options are:\n"
    "  -a --all               Equivalent to: -h -l -S -s -r -d -V -A -I\n"
    "  -h --file-header       Display the ELF file header\n"
    "  -l --program-headers   Display the program headers\n"
    "     --segments          An alias for --program-headers\n"
    "  -S --section-headers   Display the sections' header\n"
    "     --sections          An alias for --section-headers\n"
    "  -g --section-groups    Display the section groups\n"
    "  -t --section-details   Display the section details\n"
    "  -e --headers           Equivalent to: -h -l -S\n"
    "  -s --syms              Display the symbol table\n"
    "     --symbols           An alias for --syms\n"
    "  --dyn-syms             Display the dynamic symbol table\n"
    "  -n --notes             Display the core notes (if present)\n"
    "  -r --relocs            Display the relocations (if present)\n"
    "  -u --unwind            Display the unwind info (if present)\n"
    "  -d --dynamic           Display the dynamic section (if present)\n"
    "  -V --version-info      Display the version sections (if present)\n"
    "  -A --arch-specific     Display architecture specific information (if any)\n"
    "  -c --archive-index     Display the symbol/file index in an archive\n"
    "  -D --use-dynamic       Use the dynamic section info when displaying symbols\n"
    "  -x --hex-dump=<number|name>\n"
    "                         Dump the contents of section <number|name> as bytes\n"
    "  -p --string-dump=<number|name>\n"
    "                         Dump the contents of section <number|name> as strings\n"
    "  -R --relocated-dump=<number|name>\n"
    "                         Dump the contents of section <number|name> as relocated bytes\n",
    "  -w[lLiaprmfFsoRt] or\n"
    "  --debug-dump[=rawline,=decodedline,=info,=abbrev,=pubnames,=aranges,=macro,=frames,\n"
    "               =frames-interp,=str,=loc,=Ranges,=pubtypes,\n"
    "               =ryl_index,=trace_info,=trace_abbrev,=trace_aranges,\n"
    "               =addr,=cu_index]\n"
    "                         Display the contents of DWARF2 debug sections\n",
    "  --dwarf-depth=N        Do not display DIEs at depth N or greater\n"
    "  --dwarf-start=N        Display DIEs starting with N, at the same depth\n"
    "                         or deeper\n"
    "  -I --histogram         Display histogram of bucket list lengths\n"
    "  -W --wide              Allow output width to exceed 80 characters\n"
    "  @<file>                Read options from <file>\n"
    "  -H --help              Display this information\n"
    "  -v --version           Display the version number of hdrscope\n",
};

// The stream also decides the exit status: help that was asked for goes to stdout with 0, and
// usage after a mistake goes to stderr with 1. Because it never returns, the cases that call it
// need no break.
[[noreturn]] void show_display_usage(std::FILE *stream) {
  for (const char *block : usage_text) std::fputs(block, stream);
  if (stream == stdout) std::fprintf(stream, "Report bugs to %s\n", tool_report_bugs_address);
  std::exit(stream == stdout ? 0 : 1);
}

void parse_options(int argc, char **argv) {
  display_switches &s = switches;
  int c;
  // When this loop ends, optind is the index of the first file name, which main relies on.
  while ((c = getopt_long(argc, argv, short_options, hdrscope_option_table, nullptr)) != EOF) {
    switch (c) {
      case 0: break;
      case 'H': show_display_usage(stdout);
      // Switches are counters tested for being nonzero, so repeating an option or combining -a
      // with others does no harm. This case leaves out the dynamic symbols, the archive index and
      // the debug dumps, which need their own options.
      case 'a':
        s.show_symbols++;
        s.show_relocs++;
        s.show_unwind++;
        s.show_dynamic++;
        s.show_file_header++;
        s.show_sections++;
        s.show_section_groups++;
        s.show_segments++;
        s.show_version_info++;
        s.show_histogram++;
        s.show_arch_specific++;
        s.show_notes++;
        break;
      case 'g': s.show_section_groups++; break;
      case 't':
      case 'N':
        // The details switch is not one that any_display_requested tests, so the sections switch
        // has to be raised along with it.
        s.show_sections++;
        s.show_section_details++;
        break;
      case 'e':
        s.show_file_header++;
        s.show_sections++;
        s.show_segments++;
        break;
      case 'A': s.show_arch_specific++; break;
      case 'D': s.use_dynamic_info++; break;
      case 'r': s.show_relocs++; break;
      case 'u': s.show_unwind++; break;
      case 'h': s.show_file_header++; break;
      case 'l': s.show_segments++; break;
      case 's': s.show_symbols++; break;
      case 'S': s.show_sections++; break;
      case OPTION_DYN_SYMS: s.show_dyn_symbols++; break;
      case 'n': s.show_notes++; break;
      case 'd': s.show_dynamic++; break;
      case 'I': s.show_histogram++; break;
      case 'V': s.show_version_info++; break;
      case 'c': s.show_archive_index++; break;
      case 'x': add_dump_request(optarg, DUMP_HEX); break;
      case 'p': add_dump_request(optarg, DUMP_STRINGS); break;
      case 'R': add_dump_request(optarg, DUMP_RELOCATED); break;
      case 'w':
        // This count is what makes a selective dump such as -wi register as a request, since
        // dump_all_debug is then 0.
        s.dump_request_count++;
        if (optarg == nullptr) {
          s.dump_all_debug = 1;
          dwarf_select_all();
        } else {
          // The most recent -w or --debug-dump decides this switch, so -w followed by -wi leaves
          // it at 0.
          s.dump_all_debug = 0;
          dwarf_select_by_letters(optarg);
        }
        break;
      case OPTION_DEBUG_DUMP:
        s.dump_request_count++;
        if (optarg == nullptr) {
          s.dump_all_debug = 1;
        } else {
          s.dump_all_debug = 0;
          dwarf_select_by_names(optarg);
        }
        break;
      // Base 0 accepts decimal, hexadecimal and octal, so 16, 0x10 and 020 mean the same depth.
      // The start offset below is read likewise, but with 64 bits to spare for large sections.
      case OPTION_DWARF_DEPTH: dwarf_depth_limit = static_cast<int>(std::strtoul(optarg, nullptr, 0)); break;
      case OPTION_DWARF_START: dwarf_start_offset = std::strtoull(optarg, nullptr, 0); break;
      case OPTION_DWARF_CHECK: dwarf_check_flag = 1; break;
      case 'v': tool_print_version("hdrscope");
      case 'W': dwarf_flag_wide++; break;
      case '?': show_display_usage(stderr);
      default:
        error("Invalid option '-%c'\n", c);
        show_display_usage(stderr);
    }
  }
}

// Runs after the last file. The table may already have been freed and cleared by the archive walk,
// in which case std::free receives null and does nothing.
void release_dump_requests() {
  std::free(switches.dump_request_table);
  std::free(switches.cmdline_dump_requests);
  switches.dump_request_table = nullptr;
  switches.cmdline_dump_requests = nullptr;
  for (named_dump_request *r = switches.named_dump_requests; r != nullptr;) {
    // The link is read before its node is freed, since it is part of that node.
    named_dump_request *next = r->next;
    std::free(r->name);
    std::free(r);
    r = next;
  }
  switches.named_dump_requests = nullptr;
}

}  // namespace

int main(int argc, char **argv) {
  tool_check_output_at_exit(argv[0]);
  std::setlocale(LC_MESSAGES, "");
  std::setlocale(LC_CTYPE, "");
  tool_program_name = argv[0];
  // Kept so that the end of main can tell whether expansion replaced the array.
  char **original_argv = argv;
  argv_expand_response_files(&argc, &argv);

  // Tested after expansion, so options that come from a response file count as arguments.
  if (argc < 2) show_display_usage(stderr);
  parse_options(argc, argv);

  if (!any_display_requested()) show_display_usage(stderr);
  // A lone file name has already been turned away above, for want of a display. One argument at
  // this point is therefore an option with no file to apply it to.
  if (argc == 2) {
    warn("Nothing to do.\n");
    show_display_usage(stderr);
  }

  // At this point the table holds only the requests given by number on the command line. It is
  // copied before any file is processed because the archive walk frees the working table after
  // each member.
  if (switches.dump_request_length != 0) {
    switches.cmdline_dump_requests = static_cast<unsigned char *>(std::malloc(switches.dump_request_length));
    if (switches.cmdline_dump_requests == nullptr) {
      error("Out of memory allocating dump request table.\n");
    } else {
      std::memcpy(switches.cmdline_dump_requests, switches.dump_request_table, switches.dump_request_length);
      // The length is set only once the copy exists, so it never describes a null table.
      switches.cmdline_dump_length = switches.dump_request_length;
    }
  }

  // True from two files upwards: with argc 4 and optind 2 there are two names, and 2 is less than
  // 3.
  if (optind < argc - 1) switches.show_file_names = 1;
  int status = 0;
  // A failure does not stop the loop. Its 1 stays in status through the OR, so the exit status
  // reports it even if later files succeed.
  for (int i = optind; i < argc; i++) status |= process_file(argv[i]);

  release_dump_requests();
  // Only an array made by the expansion is freed, never the one the system passed in. It has to
  // come after the loop, which takes the file names from it.
  if (argv != original_argv) argv_free(argv);
  return status;
}
