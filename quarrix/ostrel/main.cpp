// ostrel: displays the headers, sections, symbols, relocations and contents
// of object files, images and archives.  This file holds the command line
// and the driver that walks each named file and runs the displays in their
// fixed order.
#include <getopt.h>

#include <cstdlib>
#include <cstring>

#include "disasm/dis_info.h"
#include "quarrix/dwarf_display/dwarf_display.h"
#include "quarrix/ostrel/ostrel.h"
#include "quarrix/tools/tool_helpers.h"
#include "utility/argv.h"
#include "utility/checked_alloc.h"
#include "utility/demangle/demangle.h"
#include "zob/zob_archive.h"

namespace {

// Archives inside archives are followed this deep; a deeper one is an error
// for that member only.
constexpr int max_archive_depth = 8;

// Values for long options without a short letter. They start at 150, above the ASCII letters, so
// the switch in parse_options can hold both kinds without a clash.
enum long_only_option {
  OPTION_ENDIAN = 150,
  OPTION_START_ADDRESS,
  OPTION_STOP_ADDRESS,
  OPTION_DWARF,
  OPTION_PREFIX,
  OPTION_PREFIX_STRIP,
  OPTION_INSN_WIDTH,
  OPTION_ADJUST_VMA,
  OPTION_DWARF_DEPTH,
  OPTION_DWARF_CHECK,
  OPTION_DWARF_START,
};

// One colon marks a required argument, two an optional one. The optional argument of -W must be
// attached: `-Wi` passes "i", while `-W i` selects everything and leaves "i" as a file name. -C
// takes no argument here, so a style can be given only through --demangle=STYLE.
const char short_options[] = "pP:ib:m:M:VvCdDlfFaHhrRtTxsSI:j:wE:zgeGW::";

// Where the third field points at a variable, getopt_long stores the fourth field there and
// returns 0; otherwise it returns the fourth field as the option's value. The two raw-insn
// switches write 1 and -1 to the same variable, so the later one on the command line wins. The
// all-zero entry ends the table and must stay last.
const option long_options[] = {
    {"adjust-vma", required_argument, nullptr, OPTION_ADJUST_VMA},
    {"all-headers", no_argument, nullptr, 'x'},
    {"private-headers", no_argument, nullptr, 'p'},
    {"private", required_argument, nullptr, 'P'},
    {"architecture", required_argument, nullptr, 'm'},
    {"archive-headers", no_argument, nullptr, 'a'},
    {"debugging", no_argument, nullptr, 'g'},
    {"debugging-tags", no_argument, nullptr, 'e'},
    {"demangle", optional_argument, nullptr, 'C'},
    {"disassemble", no_argument, nullptr, 'd'},
    {"disassemble-all", no_argument, nullptr, 'D'},
    {"disassembler-options", required_argument, nullptr, 'M'},
    {"disassemble-zeroes", no_argument, nullptr, 'z'},
    {"dynamic-reloc", no_argument, nullptr, 'R'},
    {"dynamic-syms", no_argument, nullptr, 'T'},
    {"endian", required_argument, nullptr, OPTION_ENDIAN},
    {"file-headers", no_argument, nullptr, 'f'},
    {"file-offsets", no_argument, nullptr, 'F'},
    {"file-start-context", no_argument, &ostrel.file_start_context, 1},
    {"full-contents", no_argument, nullptr, 's'},
    {"headers", no_argument, nullptr, 'h'},
    {"help", no_argument, nullptr, 'H'},
    {"info", no_argument, nullptr, 'i'},
    {"line-numbers", no_argument, nullptr, 'l'},
    {"no-show-raw-insn", no_argument, &ostrel.show_raw_insn, -1},
    {"prefix-addresses", no_argument, &ostrel.prefix_addresses, 1},
    {"reloc", no_argument, nullptr, 'r'},
    {"section", required_argument, nullptr, 'j'},
    {"section-headers", no_argument, nullptr, 'h'},
    {"show-raw-insn", no_argument, &ostrel.show_raw_insn, 1},
    {"source", no_argument, nullptr, 'S'},
    {"special-syms", no_argument, &ostrel.special_syms, 1},
    {"include", required_argument, nullptr, 'I'},
    {"dwarf", optional_argument, nullptr, OPTION_DWARF},
    {"stabs", no_argument, nullptr, 'G'},
    {"start-address", required_argument, nullptr, OPTION_START_ADDRESS},
    {"stop-address", required_argument, nullptr, OPTION_STOP_ADDRESS},
    {"syms", no_argument, nullptr, 't'},
    {"target", required_argument, nullptr, 'b'},
    {"version", no_argument, nullptr, 'V'},
    {"wide", no_argument, nullptr, 'w'},
    {"prefix", required_argument, nullptr, OPTION_PREFIX},
    {"prefix-strip", required_argument, nullptr, OPTION_PREFIX_STRIP},
    {"insn-width", required_argument, nullptr, OPTION_INSN_WIDTH},
    {"dwarf-depth", required_argument, nullptr, OPTION_DWARF_DEPTH},
    {"dwarf-start", required_argument, nullptr, OPTION_DWARF_START},
    {"dwarf-check", no_argument, nullptr, OPTION_DWARF_CHECK},
    {nullptr, 0, nullptr, 0},
};

// Every program needs at least one of these.
constexpr const char *action_help =
    "  -a, --archive-headers    Display archive header information\n"
    "  -f, --file-headers       Display the contents of the overall file header\n"
    "  -p, --private-headers    Display object format specific file header contents\n"
    "  -h, --[section-]headers  Display the contents of the section headers\n"
    "  -x, --all-headers        Display the contents of all headers\n"
    "  -d, --disassemble        Display assembler contents of executable sections\n"
    "  -D, --disassemble-all    Display assembler contents of all sections\n"
    "  -S, --source             Intermix source code with disassembly\n"
    "  -s, --full-contents      Display the full contents of all sections requested\n"
    "  -g, --debugging          Display debug information in object file\n"
    "  -e, --debugging-tags     Display debug information using ctags style\n"
    "  -G, --stabs              Display (in raw form) any STABS info in the file\n"
    "  -W[lLiaprmfFsoRt] or\n"
    "  --dwarf[=rawline,=decodedline,=info,=abbrev,=pubnames,=aranges,=macro,=frames,\n"
    "          =frames-interp,=str,=loc,=Ranges,=pubtypes,\n"
    "          =ryl_index,=trace_info,=trace_abbrev,=trace_aranges,\n"
    "          =addr,=cu_index]\n"
    "                           Display DWARF info in the file\n"
    "  -t, --syms               Display the contents of the symbol table(s)\n"
    "  -T, --dynamic-syms       Display the contents of the dynamic symbol table\n"
    "  -r, --reloc              Display the relocation entries in the file\n"
    "  -R, --dynamic-reloc      Display the dynamic relocation entries in the file\n"
    "  @<file>                  Read options from <file>\n"
    "  -v, --version            Display this program's version number\n"
    "  -i, --info               List object formats and architectures supported\n"
    "  -H, --help               Display this information\n";

constexpr const char *optional_help =
    "  -b, --target=ZOBNAME           Specify the target object format as ZOBNAME\n"
    "  -m, --architecture=MACHINE     Specify the target architecture as MACHINE\n"
    "  -j, --section=NAME             Only display information for section NAME\n"
    "  -M, --disassembler-options=OPT Pass text OPT on to the disassembler\n"
    "  -EB --endian=big               Assume big endian format when disassembling\n"
    "  -EL --endian=little            Assume little endian format when disassembling\n"
    "      --file-start-context       Include context from start of file (with -S)\n"
    "  -I, --include=DIR              Add DIR to search list for source files\n"
    "  -l, --line-numbers             Include line numbers and filenames in output\n"
    "  -F, --file-offsets             Include file offsets when displaying information\n"
    "  -C, --demangle[=STYLE]         Decode mangled/processed symbol names\n"
    "                                  The STYLE, if specified, can be `auto', `wox',\n"
    "                                  `lucid', `arm', `hp', `edg', `wox-v3', `java'\n"
    "                                  or `qada'\n"
    "  -w, --wide                     Format output for more than 80 columns\n"
    "  -z, --disassemble-zeroes       Do not skip blocks of zeroes when disassembling\n"
    "      --start-address=ADDR       Only process data whose address is >= ADDR\n"
    "      --stop-address=ADDR        Only process data whose address is <= ADDR\n"
    "      --prefix-addresses         Print complete address alongside disassembly\n"
    "      --[no-]show-raw-insn       Display hex alongside symbolic disassembly\n"
    "      --insn-width=WIDTH         Display WIDTH bytes on a single line for -d\n"
    "      --adjust-vma=OFFSET        Add OFFSET to all displayed section addresses\n"
    "      --special-syms             Include special symbols in symbol dumps\n"
    "      --prefix=PREFIX            Add PREFIX to absolute paths for -S\n"
    "      --prefix-strip=LEVEL       Strip initial directory names for -S\n"
    "      --dwarf-depth=N        Do not display DIEs at depth N or greater\n"
    "      --dwarf-start=N        Display DIEs starting with N, at the same depth\n"
    "                             or deeper\n"
    "      --dwarf-check          Make additional dwarf internal consistency checks.      \n"
    "\n";

// Status 0 is requested help, 1 a bad option and 2 a command line without any action. Status 2
// prints only the list of actions; the bug report line appears only for 0. Callers rely on this
// not returning: the cases that call it have no way to carry on.
[[noreturn]] void ostrel_usage(FILE *stream, int status) {
  fprintf(stream, "Usage: %s <option(s)> <file(s)>\n", tool_program_name);
  fputs(" Display information from object <file(s)>.\n", stream);
  fputs(" At least one of the following switches must be given:\n", stream);
  fputs(action_help, stream);
  if (status != 2) {
    fputs("\n The following switches are optional:\n", stream);
    fputs(optional_help, stream);
    tool_list_supported_targets(tool_program_name, stream);
    tool_list_supported_architectures(tool_program_name, stream);
    dis_print_usage(stream);
    if (status == 0) fprintf(stream, "Report bugs to %s.\n", tool_report_bugs_address);
  }
  fflush(stream);
  exit(status);
}

// A name given twice is kept once, so it is reported at most once. The entry stores the pointer,
// not a copy, so the argument text must outlive the list; main therefore calls
// report_missing_sections before it frees argv.
void add_only_section(const char *name) {
  for (only_section_entry *entry = ostrel.only_sections; entry != nullptr; entry = entry->next)
    if (strcmp(entry->name, name) == 0) return;
  // New entries go to the front with the found mark cleared, which makes the list run from newest
  // to oldest.
  auto *entry = static_cast<only_section_entry *>(malloc_or_exit(sizeof(only_section_entry)));
  *entry = {name, 0, ostrel.only_sections};
  ostrel.only_sections = entry;
}

// OSTREL_NO_ADDRESS stands for a limit not given, so the check passes until both limits are set.
// Both options call it, and whichever comes second catches a bad pair in either order. Equal
// limits are refused: 0x100 with 0x100 fails.
bool limits_in_order() {
  return ostrel.start_address == OSTREL_NO_ADDRESS || ostrel.stop_address == OSTREL_NO_ADDRESS ||
         ostrel.start_address < ostrel.stop_address;
}

// A prefix of any length, the empty one included.
bool is_prefix_of(const char *text, const char *word) {
  // For the word "big", the texts "b", "bi" and "big" pass, and "bigger" fails on its length.
  size_t length = strlen(text);
  return length <= strlen(word) && strncmp(text, word, length) == 0;
}

// Reads the command line; returns the index of the first file name.
int parse_options(int argc, char **argv) {
  // Set only by options that ask for some output. Options that merely adjust it leave this false,
  // so `-w file` alone ends in the short usage text.
  bool seen_action = false;
  int c;
  // optarg points into argv, and several cases below keep that pointer instead of copying the
  // text, so argv has to stay alive until the displays are done.
  while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != EOF) {
    switch (c) {
      case 0:
        break;  // a flag getopt_long set itself
      case 'm':
        ostrel.machine = optarg;
        break;
      case 'M':
        // Repeated options are joined with commas: `-M a -M b` gives "a,b". The first one is
        // copied because the result is released with free in main, which must not be handed a
        // pointer into argv.
        if (ostrel.disassembler_options == nullptr)
          ostrel.disassembler_options = strdup_or_exit(optarg);
        else
          ostrel.disassembler_options =
              concat_replace(ostrel.disassembler_options, ",", optarg, nullptr);
        break;
      case 'j':
        add_only_section(optarg);
        break;
      case 'F':
        ostrel.file_offsets = 1;
        break;
      case 'l':
        ostrel.line_numbers = 1;
        break;
      case 'b':
        ostrel.target = optarg;
        break;
      case 'C':
        ostrel.demangle = 1;
        // The short -C and a bare --demangle arrive with a null optarg and leave the demangling
        // style as it is.
        if (optarg != nullptr) {
          demangle_style style = demangle_style_by_name(optarg);
          if (style == DEMANGLE_STYLE_UNKNOWN) tool_fatal("unknown demangling style `%s'", optarg);
          demangle_set_style(style);
        }
        break;
      case 'w':
        ostrel.wide = 1;
        break;
      case OPTION_ADJUST_VMA:
        ostrel.adjust_vma = tool_parse_address(optarg, "--adjust-vma");
        break;
      case OPTION_START_ADDRESS:
        ostrel.start_address = tool_parse_address(optarg, "--start-address");
        if (!limits_in_order()) tool_fatal("error: the start address should be before the end address");
        break;
      case OPTION_STOP_ADDRESS:
        ostrel.stop_address = tool_parse_address(optarg, "--stop-address");
        if (!limits_in_order()) tool_fatal("error: the stop address should be after the start address");
        break;
      case OPTION_PREFIX:
        ostrel.prefix = optarg;
        ostrel.prefix_length = strlen(optarg);
        // Trailing slashes are dropped from the length only; the text keeps them. Code that uses
        // the prefix must go by prefix_length: "/src//" has length 4, and "/" has length 0.
        while (ostrel.prefix_length > 0 && optarg[ostrel.prefix_length - 1] == '/')
          ostrel.prefix_length--;
        break;
      case OPTION_PREFIX_STRIP:
        // atoi turns text that is not a number into 0, which passes the check and means no
        // stripping level was set.
        ostrel.prefix_strip = atoi(optarg);
        if (ostrel.prefix_strip < 0) tool_fatal("error: prefix strip must be non-negative");
        break;
      case OPTION_INSN_WIDTH:
        // Base 0 accepts decimal, 0x and leading-zero octal forms. Text that is not a number gives
        // 0 and is refused by the next check.
        ostrel.insn_width = static_cast<int>(strtoul(optarg, nullptr, 0));
        if (ostrel.insn_width <= 0) tool_fatal("error: instruction width must be positive");
        break;
      case 'E':
        // Both -EB and -EL reach this one case, with the second letter as the argument.
        if (strcmp(optarg, "B") == 0) {
          ostrel.endian = zob_endian_big;
        } else if (strcmp(optarg, "L") == 0) {
          ostrel.endian = zob_endian_little;
        } else {
          tool_library_error("unrecognized -E option");
          ostrel.exit_status = 1;
          ostrel_usage(stderr, 1);
        }
        break;
      case OPTION_ENDIAN:
        // The empty text is a prefix of both words, so `--endian=` selects big because that word
        // is tried first.
        if (is_prefix_of(optarg, "big")) {
          ostrel.endian = zob_endian_big;
        } else if (is_prefix_of(optarg, "little")) {
          ostrel.endian = zob_endian_little;
        } else {
          tool_nonfatal("unrecognized --endian type `%s'", optarg);
          ostrel.exit_status = 1;
          ostrel_usage(stderr, 1);
        }
        break;
      case 'f':
        ostrel.file_headers = 1;
        seen_action = true;
        break;
      case 'i':
        ostrel.formats_info = 1;
        seen_action = true;
        break;
      case 'I':
        if (optarg[0] != '\0') ostrel.include_directories.push_back(optarg);
        break;
      // Equivalent to -p -r -h -t -a -f together. The dynamic tables, section contents and
      // disassembly still need their own options.
      case 'x':
        ostrel.private_headers = 1;
        ostrel.relocs = 1;
        ostrel.section_headers = 1;
        ostrel.syms = 1;
        ostrel.archive_headers = 1;
        ostrel.file_headers = 1;
        seen_action = true;
        break;
      case 'p':
        ostrel.private_headers = 1;
        seen_action = true;
        break;
      case 'P':
        // Counts as an action, although display_object only answers it with a message for each
        // object.
        ostrel.private_options = optarg;
        seen_action = true;
        break;
      case 'a':
        ostrel.archive_headers = 1;
        seen_action = true;
        break;
      case 'd':
        ostrel.disassemble = 1;
        seen_action = true;
        break;
      case 'z':
        ostrel.disassemble_zeroes = 1;
        break;
      case 'D':
        // display_object tests only `disassemble`, so -D has to set it along with its own flag; -S
        // below does the same.
        ostrel.disassemble = 1;
        ostrel.disassemble_all = 1;
        seen_action = true;
        break;
      case 'S':
        ostrel.disassemble = 1;
        ostrel.source = 1;
        seen_action = true;
        break;
      case 'g':
        ostrel.debugging = 1;
        seen_action = true;
        break;
      case 'e':
        // Tags are a style of the debugging display, so both flags are needed. In display_object
        // the tags flag also removes the heading printed for each object.
        ostrel.debugging = 1;
        ostrel.debugging_tags = 1;
        ostrel.demangle = 1;
        seen_action = true;
        break;
      case 'W':
        ostrel.dwarf = 1;
        seen_action = true;
        if (optarg != nullptr)
          dwarf_select_by_letters(optarg);
        else
          dwarf_select_all();
        break;
      case OPTION_DWARF:
        ostrel.dwarf = 1;
        seen_action = true;
        if (optarg != nullptr)
          dwarf_select_by_names(optarg);
        else
          dwarf_select_all();
        break;
      case OPTION_DWARF_DEPTH:
        // The depth, start and check options only tune the DWARF display and do not count as
        // actions, so they need -W or another action beside them.
        dwarf_depth_limit = static_cast<int>(strtoul(optarg, nullptr, 0));
        break;
      case OPTION_DWARF_START:
        dwarf_start_offset = strtoull(optarg, nullptr, 0);
        // Starting at a chosen offset also drops the file heading and the blank line after it in
        // display_object.
        ostrel.suppress_header = 1;
        break;
      case OPTION_DWARF_CHECK:
        dwarf_check_flag = 1;
        break;
      case 'G':
        ostrel.stabs = 1;
        seen_action = true;
        break;
      case 's':
        ostrel.full_contents = 1;
        seen_action = true;
        break;
      case 'r':
        ostrel.relocs = 1;
        seen_action = true;
        break;
      case 'R':
        ostrel.dynamic_relocs = 1;
        seen_action = true;
        break;
      case 't':
        ostrel.syms = 1;
        seen_action = true;
        break;
      case 'T':
        ostrel.dynamic_syms = 1;
        seen_action = true;
        break;
      case 'v':
      case 'V':
        ostrel.show_version = 1;
        seen_action = true;
        break;
      case 'h':
        ostrel.section_headers = 1;
        seen_action = true;
        break;
      // Help is printed as soon as the option is reached, so options after it are not read. The
      // call does not return, so control cannot fall into the default case.
      case 'H':
        ostrel_usage(stdout, 0);
      // getopt_long returns '?' for an unknown option or a missing argument, after printing its
      // own message to stderr.
      default:
        ostrel_usage(stderr, 1);
    }
  }

  // Handled after the loop, so a bad option anywhere on the command line ends the program with the
  // usage text before a version is printed.
  if (ostrel.show_version) tool_print_version("ostrel");
  if (!seen_action) ostrel_usage(stderr, 2);
  // Equal to argc when no file was named; main tests for that.
  return optind;
}

// ---------------------------------------------------------------------------
// Symbols of the object being shown

void load_symbols(zob *file) {
  // Leaving early keeps the null table and zero count that release_symbols set after the previous
  // object.
  if ((file->flags & HAS_SYMS) == 0) return;
  // The size is in bytes and goes straight to the allocation, while the fill call returns the
  // number of symbols. Zero means there is no table to read; a negative value from either call
  // ends the whole program, not just this object.
  int64_t size = file->target->symbol_table_size(file);
  if (size < 0) tool_library_fatal(zob_get_archive_filename(file));
  if (size == 0) return;
  ostrel.symbols = static_cast<zob_symbol **>(malloc_or_exit(static_cast<size_t>(size)));
  ostrel.symbol_count = file->target->fill_symbol_table(file, ostrel.symbols);
  if (ostrel.symbol_count < 0) tool_library_fatal(zob_get_archive_filename(file));
}

void load_dynamic_symbols(zob *file) {
  int64_t size = file->target->dynamic_symbol_table_size(file);
  // A negative size is fatal only for a file marked DYNAMIC. For others it means there is no
  // dynamic table: the run goes on with a zero count and a final exit status of 1.
  if (size < 0) {
    if (file->flags & DYNAMIC) tool_library_fatal(zob_get_archive_filename(file));
    tool_nonfatal("%s: not a dynamic object", zob_get_archive_filename(file));
    ostrel.exit_status = 1;
    ostrel.dynamic_symbol_count = 0;
    return;
  }
  if (size == 0) return;
  ostrel.dynamic_symbols = static_cast<zob_symbol **>(malloc_or_exit(static_cast<size_t>(size)));
  ostrel.dynamic_symbol_count = file->target->fill_dynamic_symbol_table(file, ostrel.dynamic_symbols);
  if (ostrel.dynamic_symbol_count < 0) tool_library_fatal(zob_get_archive_filename(file));
}

// Ends each display_object. The loaders may return without touching these fields, so the pointers
// and counts must be cleared here, or the next archive member would use freed tables. For the
// first two tables only the arrays of pointers are freed, not the symbols they point to.
void release_symbols() {
  free(ostrel.symbols);
  free(ostrel.dynamic_symbols);
  free(ostrel.synthetic_symbols);
  ostrel.symbols = nullptr;
  ostrel.dynamic_symbols = nullptr;
  ostrel.synthetic_symbols = nullptr;
  ostrel.symbol_count = 0;
  ostrel.dynamic_symbol_count = 0;
  ostrel.synthetic_symbol_count = 0;
}

// Changes the sections in memory, so it must run before anything prints or uses an address. With
// an offset of 0x1000 a section at 0x400 moves to 0x1400, and its symbols follow because
// symbol_address adds the section's vma. Debugging sections stay put, and the load address moves
// only in files with relocations.
void adjust_section_addresses(zob *file, zob_section *section, void *) {
  if (section->flags & SEC_DEBUGGING) return;
  section->vma += ostrel.adjust_vma;
  if (file->flags & HAS_RELOC) section->lma += ostrel.adjust_vma;
}

// ---------------------------------------------------------------------------
// The driver

void display_object(zob *file) {
  const char *name = zob_get_archive_filename(file);
  if (ostrel.adjust_vma != 0) zob_map_over_sections(file, adjust_section_addresses, nullptr);
  bool header = !ostrel.debugging_tags && !ostrel.suppress_header;
  if (header) printf("\n%s:     file format %s\n", file->filename, file->target->target_name);
  if (ostrel.archive_headers) tool_print_member_description(stdout, file, true);
  if (ostrel.file_headers) print_file_header_lines(file);
  if (ostrel.private_headers) file->target->print_private_file_data(file, stdout);
  if (ostrel.private_options != nullptr)
    tool_nonfatal("option -P/--private not supported by this file");
  if (header) putchar('\n');

  // The DWARF display needs the symbols too: load_section_contents_relocated passes them on when
  // it relocates a section.
  if (ostrel.syms || ostrel.relocs || ostrel.disassemble || ostrel.debugging || ostrel.dwarf)
    load_symbols(file);
  if (ostrel.section_headers) print_section_table(file);
  // An explicit -T or -R loads the dynamic table regardless, and a file without one is reported.
  // Disassembly asks for the size first, so an ordinary static file is disassembled without that
  // message or the failing exit status.
  if (ostrel.dynamic_syms || ostrel.dynamic_relocs ||
      (ostrel.disassemble && file->target->dynamic_symbol_table_size(file) > 0))
    load_dynamic_symbols(file);
  if (ostrel.disassemble) {
    // Both symbol tables must be loaded by now, since the back end gets them as input.
    // build_sorted_symbols later merges the result into the labels used for disassembly.
    zob_symbol *synthetic = nullptr;
    int64_t count = file->target->synthetic_symbols(file, ostrel.symbol_count, ostrel.symbols,
                                                    ostrel.dynamic_symbol_count,
                                                    ostrel.dynamic_symbols, &synthetic);
    // A negative count is treated like zero: the object is disassembled without synthetic symbols.
    // The block is then freed at once, as release_symbols would see only a null pointer.
    ostrel.synthetic_symbols = count > 0 ? synthetic : nullptr;
    ostrel.synthetic_symbol_count = count > 0 ? count : 0;
    if (count <= 0) free(synthetic);
  }
  if (ostrel.syms) print_symbol_table(false);
  if (ostrel.dynamic_syms) print_symbol_table(true);
  if (ostrel.dwarf) dump_dwarf_sections(file);
  if (ostrel.stabs) {
    dump_stabs_pair(file, ".stab", ".stabstr");
    dump_stabs_pair(file, ".stab.excl", ".stab.exclstr");
    dump_stabs_pair(file, ".stab.index", ".stab.indexstr");
    dump_stabs_pair(file, "LC_SYMTAB.stabs", "LC_SYMTAB.stabstr");
    dump_stabs_pair(file, "$RYL_SYMBOLS$", "$RYL_STRINGS$");
  }
  // When disassembly is requested as well, neither relocation listing is printed separately.
  if (ostrel.relocs && !ostrel.disassemble)
    zob_map_over_sections(file, print_section_relocs, nullptr);
  if (ostrel.dynamic_relocs && !ostrel.disassemble) print_dynamic_relocs(file);
  if (ostrel.full_contents) zob_map_over_sections(file, dump_section_contents, nullptr);
  if (ostrel.disassemble) display_disassembly(file);
  if (ostrel.debugging) {
    bool failed = false;
    // A false result means no model was read, and the DWARF dump takes its place unless -W has
    // already printed one above. A model that was read but failed in printing only gives a message
    // and exit status 1.
    if (print_debugging_info(file, &failed)) {
      if (failed) {
        tool_nonfatal("%s: printing debugging information failed", name);
        ostrel.exit_status = 1;
      }
    } else if (!ostrel.dwarf) {
      // This selects every DWARF display for the rest of the run. ostrel.dwarf is not set, so
      // later objects reach the dump only through this same fallback.
      dwarf_select_all();
      dump_dwarf_sections(file);
    }
  }
  release_symbols();
}

// Takes ownership of `matching`, which may be null. It must be called right after the failed
// recognition, because it reads the library's last error to choose the message and to decide
// whether the candidate formats are listed.
void report_unrecognized(zob *file, char **matching) {
  tool_library_error(zob_get_archive_filename(file));
  ostrel.exit_status = 1;
  if (zob_get_error() == zob_err_ambiguous && matching != nullptr) {
    tool_list_matching_formats(matching);
  }
  free(matching);
}

// Tries the file as an archive, then as an object, then as a core file. Archive members come back
// through this function one level deeper, so a member may itself be an archive. The caller keeps
// ownership of `file` and closes it on every outcome.
void display_file_or_archive(zob *file, int depth) {
  // With -s the flag stays off for all displays of the run, not only for the contents dump. It is
  // set before recognition, and each member gets it through its own call.
  if (!ostrel.full_contents) file->flags |= ZOB_DECOMPRESS;

  if (zob_recognize(file, zob_format_archive)) {
    // A file named on the command line has depth 0, so archives at depths 0 to 7 are walked and
    // one at depth 8 is refused.
    if (depth >= max_archive_depth) {
      tool_nonfatal("%s: archives nested too deeply", zob_get_archive_filename(file));
      ostrel.exit_status = 1;
      return;
    }
    printf(depth == 0 ? "In archive %s:\n" : "In nested archive %s:\n", file->filename);
    // The library finds a member from the one before it, so a member is closed only after its
    // successor has been fetched. With members A and B: A is shown, B is fetched from A and shown,
    // A is closed, the next fetch from B gives null, and B is closed after the loop.
    zob *previous = nullptr;
    for (;;) {
      // Displaying a member can leave an error behind. Clearing it before each fetch makes the
      // check after the loop judge the fetch that ended the walk.
      zob_set_error(zob_err_ok);
      zob *next = zob_archive_next_member(file, previous);
      if (next == nullptr) break;
      display_file_or_archive(next, depth + 1);
      if (previous != nullptr) zob_close(previous);
      previous = next;
    }
    // Running out of members is the normal end. Any other error means the walk stopped early, so
    // the members already shown may not be all of them.
    if (zob_get_error() != zob_err_no_more_members) {
      tool_library_error(zob_get_archive_filename(file));
      ostrel.exit_status = 1;
    }
    if (previous != nullptr) zob_close(previous);
    return;
  }

  char **matching = nullptr;
  if (zob_recognize_with_matches(file, zob_format_object, &matching)) {
    display_object(file);
    return;
  }
  // Only a plain "not recognized" leads on to the core formats. Other errors, such as several
  // formats matching, are reported here while the list of candidates is still at hand.
  if (zob_get_error() != zob_err_unrecognized) {
    report_unrecognized(file, matching);
    return;
  }
  // The pointer is reset before its second use, so report_unrecognized cannot free the first list
  // again if the next call leaves the pointer alone.
  free(matching);
  matching = nullptr;
  if (zob_recognize_with_matches(file, zob_format_core, &matching)) {
    display_object(file);
    return;
  }
  report_unrecognized(file, matching);
}

void dump_named_file(const char *name, const char *target) {
  // An empty file has size 0 and is not opened. Like the other failures here, this sets the exit
  // status and lets the remaining files be shown.
  if (tool_file_size(name) < 1) {
    ostrel.exit_status = 1;
    return;
  }
  zob *file = zob_open_read(name, target);
  if (file == nullptr) {
    tool_library_error(name);
    ostrel.exit_status = 1;
    return;
  }
  display_file_or_archive(file, 0);
  zob_close(file);
}

// Names given to -j that no input had, newest first, but only when none of
// them was seen.
void report_missing_sections() {
  // One found name silences the report for all: with `-j .text -j .foo`, a file that has only
  // .text produces no message about .foo.
  bool any_found = false;
  for (only_section_entry *entry = ostrel.only_sections; entry != nullptr; entry = entry->next)
    if (entry->found) any_found = true;
  only_section_entry *entry = ostrel.only_sections;
  while (entry != nullptr) {
    // Read before the entry is freed. Only the entries are released, since their names belong to
    // the argument text.
    only_section_entry *next = entry->next;
    if (!any_found) {
      tool_nonfatal("section '%s' mentioned in a -j option, but not found in any input file",
                    entry->name);
      ostrel.exit_status = 1;
    }
    free(entry);
    entry = next;
  }
  ostrel.only_sections = nullptr;
}

}  // namespace

int main(int argc, char **argv) {
  // tool_start_program may put another array in place of argv. Keeping the first pointer shows at
  // the end whether there is an array to free.
  char **given = argv;
  tool_start_program(&argc, &argv);

  int first_file = parse_options(argc, argv);
  if (ostrel.formats_info) {
    // With -i the named files are not opened, and the result of the listing becomes the exit
    // status.
    ostrel.exit_status = tool_display_target_info();
  } else if (first_file == argc) {
    dump_named_file("a.out", ostrel.target);
  } else {
    for (int i = first_file; i < argc; i++) dump_named_file(argv[i], ostrel.target);
  }
  // Runs after all the files, since a section may turn up in any of them, and before argv is
  // freed, since the messages print names that point into it. It can still raise the exit status
  // returned below.
  report_missing_sections();
  free(ostrel.disassembler_options);
  if (argv != given) argv_free(argv);
  return ostrel.exit_status;
}
