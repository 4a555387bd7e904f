// The command lines of both modes and their help texts.
#include <getopt.h>

#include <cstdlib>
#include <cstring>

#include "quarrix/symmark/symmark.h"
#include "quarrix/tools/tool_helpers.h"
#include "utility/checked_alloc.h"

namespace {

// Turns command-line letters and long options into fields of the shared archive_tool state, for an
// index mode and an archive mode that use one long-option table. split_first_operand has to run
// before parse_archive_options when the letters may come without a dash, since it replaces argc
// and argv. Both parsers return optind, where the operands begin. Help and version requests are
// only recorded as flags, while the usage functions print and end the process. The enum starts at
// 200, above the ASCII letters, so a long option cannot be taken for a short one.
enum long_option_value { OPTION_PLUGIN = 200, OPTION_TARGET };

// With a null flag pointer getopt_long returns the last column, so "--help" arrives as 'h' and
// shares the case of "-h". The all-zero row ends the table.
constexpr option packle_option_table[] = {
    {"help", no_argument, nullptr, 'h'},
    {"plugin", required_argument, nullptr, OPTION_PLUGIN},
    {"target", required_argument, nullptr, OPTION_TARGET},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

constexpr const char *index_usage_lines =
    " Generate an index to speed access to archives\n"
    " The options are:\n"
    "  @<file>                      Read options from <file>\n"
    "  -D                           Use zero for symbol map timestamp\n"
    "  -U                           Use actual symbol map timestamp (default)\n"
    "  -t                           Update the archive's symbol map timestamp\n"
    "  -h --help                    Print this help message\n"
    "  -v --version                 Print version information\n";

// Text only: a new letter also has to go into the getopt string of parse_archive_options and into
// operation_letters, modifier_flag or the switch there.
constexpr const char *archive_usage_lines =
    " commands:\n"
    "  d            - delete file(s) from the archive\n"
    "  m[ab]        - move file(s) in the archive\n"
    "  p            - print file(s) found in the archive\n"
    "  q[f]         - quick append file(s) to the archive\n"
    "  r[ab][f][u]  - replace existing or insert new file(s) into the archive\n"
    "  s            - act as symmark\n"
    "  t            - display contents of archive\n"
    "  x[o]         - extract file(s) from the archive\n"
    " command specific modifiers:\n"
    "  [a]          - put file(s) after [member-name]\n"
    "  [b]          - put file(s) before [member-name] (same as [i])\n"
    "  [D]          - use zero for timestamps and uids/gids\n"
    "  [U]          - use actual timestamps and uids/gids (default)\n"
    "  [N]          - use instance [count] of name\n"
    "  [f]          - truncate inserted file names\n"
    "  [P]          - use full path names when matching\n"
    "  [o]          - preserve original dates\n"
    "  [u]          - only replace files that are newer than current archive contents\n"
    " generic modifiers:\n"
    "  [c]          - do not warn if the library had to be created\n"
    "  [s]          - create an archive index (cf. symmark)\n"
    "  [S]          - do not build a symbol table\n"
    "  [T]          - make a thin archive\n"
    "  [v]          - be verbose\n"
    "  [V]          - display the version number\n"
    "  @<file>      - read options from <file>\n"
    "  --target=ZOBNAME - specify the target object format as ZOBNAME\n";

// Kept for the whole run: getopt and the operations point into it.
char **split_arguments = nullptr;

// Being noreturn, it lets the OPTION_PLUGIN cases stand without a break and not run into the next
// case.
[[noreturn]] void refuse_plugin() {
  std::fflush(stdout);
  std::fputs("sorry - this program has been built without plugin support\n", stderr);
  std::exit(1);
}

// The test is against ARCHIVE_OP_NONE alone, so the same letter given twice, as in "-t -t", is
// refused too. `alters` is only raised here, never lowered.
void set_operation(archive_operation operation, bool alters) {
  if (archive_tool.operation != ARCHIVE_OP_NONE)
    tool_fatal("two different operation options specified");
  archive_tool.operation = operation;
  if (alters) archive_tool.alters = true;
}

struct operation_letter {
  char letter;
  archive_operation operation;
  bool alters;
};

// 's' has no row although the help lists it as a command: it sets symbol_map_request instead, and
// so can accompany an operation such as 'r'.
constexpr operation_letter operation_letters[] = {
    {'d', ARCHIVE_OP_DELETE, true},       {'m', ARCHIVE_OP_MOVE, true},
    {'p', ARCHIVE_OP_PRINT, false},       {'q', ARCHIVE_OP_QUICK_APPEND, true},
    {'r', ARCHIVE_OP_REPLACE, true},      {'t', ARCHIVE_OP_TABLE, false},
    {'x', ARCHIVE_OP_EXTRACT, false},
};

// False leaves archive_tool untouched, so the caller can try the same value as a modifier.
bool take_operation_letter(int c) {
  for (const operation_letter &row : operation_letters) {
    if (row.letter != c) continue;
    set_operation(row.operation, row.alters);
    return true;
  }
  return false;
}

// The modifier letters that only set a flag.
bool *modifier_flag(int c) {
  switch (c) {
    case 'c': return &archive_tool.silent_create;
    case 'f': return &archive_tool.truncate_names;
    case 'M': return &archive_tool.mri_mode;
    case 'N': return &archive_tool.counted_names;
    case 'o': return &archive_tool.preserve_dates;
    case 'P': return &archive_tool.full_path;
    case 'T': return &archive_tool.make_thin;
    case 'u': return &archive_tool.newer_only;
    case 'v': return &archive_tool.verbose;
    default: return nullptr;
  }
}

}  // namespace

// Does not return. Help that was asked for goes to stdout with status 0; after a usage error the
// text goes to stderr with status 1 and without the bug address.
void show_index_usage(bool help) {
  FILE *stream = help ? stdout : stderr;
  std::fprintf(stream, "Usage: %s [options] archive\n", tool_program_name);
  std::fputs(index_usage_lines, stream);
  tool_list_supported_targets(tool_program_name, stream);
  if (help) std::fprintf(stream, "Report bugs to %s\n", tool_report_bugs_address);
  std::exit(help ? 0 : 1);
}

void show_archive_usage(bool help) {
  FILE *stream = help ? stdout : stderr;
  std::fprintf(stream,
               "Usage: %s [emulation options] [-]{dmpqrstx}[abcDfilMNoPsSTuvV] [member-name] "
               "[count] archive-file file...\n",
               tool_program_name);
  std::fprintf(stream, "       %s -M [<mri-script]\n", tool_program_name);
  std::fputs(archive_usage_lines, stream);
  emulation_show_usage(stream);
  tool_list_supported_targets(tool_program_name, stream);
  if (help) std::fprintf(stream, "Report bugs to %s\n", tool_report_bugs_address);
  std::exit(help ? 0 : 1);
}

int parse_index_options(int argc, char **argv) {
  int c;
  while ((c = getopt_long(argc, argv, "DhHUvVt", packle_option_table, nullptr)) != -1) {
    switch (c) {
      case 'D': archive_tool.deterministic = 1; break;
      case 'U': archive_tool.deterministic = 0; break;
      case 'h':
      case 'H': archive_tool.show_help = true; break;
      // In this mode 'v' asks for the version; in archive mode it sets verbose.
      case 'v':
      case 'V': archive_tool.show_version = true; break;
      case 't': archive_tool.touch = true; break;
      case OPTION_PLUGIN: refuse_plugin();
      case OPTION_TARGET: break;
      default: break;  // getopt has complained
    }
  }
  return optind;
}

// Gives each letter of a dashless first operand its own "-x" argument. The original argv comes
// back, with argc unchanged, when there is no operand or it already starts with '-'.
char **split_first_operand(int *argc, char **argv) {
  if (*argc < 2 || argv[1][0] == '-') return argv;
  const char *letters = argv[1];
  size_t count = std::strlen(letters);
  // The first operand's slot is freed and the closing null needs one, so argc + count is exact:
  // "packle rc lib.a x.o" has argc 4 and count 2, giving 5 arguments and the null in 6 slots.
  auto **split = static_cast<char **>(
      malloc_or_exit((static_cast<size_t>(*argc) + count) * sizeof(char *)));
  int n = 0;
  split[n++] = argv[0];
  for (size_t i = 0; i < count; i++) {
    auto *option = static_cast<char *>(malloc_or_exit(3));
    option[0] = '-';
    option[1] = letters[i];
    option[2] = '\0';
    split[n++] = option;
  }
  for (int i = 2; i < *argc; i++) split[n++] = argv[i];
  split[n] = nullptr;
  *argc = n;
  split_arguments = split;
  return split;
}

int parse_archive_options(int argc, char **argv) {
  int c;
  while ((c = getopt_long(argc, argv, "hdmpqrtxlcoVsSuvabiMNfPTDU", packle_option_table,
                          nullptr)) != -1) {
    // Both lookups must come before the switch, whose default prints the usage and exits.
    if (take_operation_letter(c)) continue;
    if (bool *flag = modifier_flag(c)) {
      *flag = true;
      continue;
    }
    switch (c) {
      // Position letters overwrite one another, as do D with U and s with S: the last one given
      // wins.
      case 'a': archive_tool.position = INSERT_AFTER; break;
      case 'b':
      case 'i': archive_tool.position = INSERT_BEFORE; break;
      case 'D': archive_tool.deterministic = 1; break;
      case 'U': archive_tool.deterministic = 0; break;
      case 'l': break;
      case 's': archive_tool.symbol_map_request = 1; break;
      case 'S': archive_tool.symbol_map_request = -1; break;
      case 'V': archive_tool.show_version = true; break;
      case 'h': archive_tool.show_help = true; break;
      case OPTION_TARGET: archive_tool.target = optarg; break;
      case OPTION_PLUGIN: refuse_plugin();
      default: show_archive_usage(false);
    }
  }
  return optind;
}
