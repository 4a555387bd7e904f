// Start-up and the dispatch of both modes.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "quarrix/symmark/symmark.h"
#include "quarrix/tools/tool_helpers.h"
#include "utility/file_names.h"

// Turns a command line into one run of either mode: refreshing the symbol index of the archives
// named, or one operation on the members of a single archive. symmark_main sets up the exit
// handler and lets the emulation take leading arguments before either mode parses its options. The
// parsed options sit in the shared archive_tool, which the member operations read later, so its
// defaults are settled before an archive is opened. In archive mode one index moves through the
// operands in a fixed order, and what is left over names the members.
archive_tool_state archive_tool;

namespace {

// Arguments the emulation claims leave the vector.
void offer_arguments_to_emulation(int *argc, char **argv) {
  // Stops at the first argument not claimed, so later ones are not offered. The move takes the
  // closing null along: with argc 4 it shifts three pointers, argv[2] to argv[4].
  while (*argc > 1 && emulation_parse_option(argv[1])) {
    std::memmove(argv + 1, argv + 2, static_cast<size_t>(*argc - 1) * sizeof(char *));
    (*argc)--;
  }
}

int run_index_mode(int argc, char **argv) {
  bool no_arguments = argc < 2;
  int first = parse_index_options(argc, argv);
  if (no_arguments) show_index_usage(false);
  if (archive_tool.show_help) show_index_usage(true);
  if (archive_tool.show_version) tool_print_version("symmark");
  if (archive_tool.deterministic < 0) archive_tool.deterministic = 0;
  int status = 0;
  // The statuses are or-ed, so a later success cannot hide an earlier failure, and a failed status
  // does not stop the loop.
  for (int i = first; i < argc; i++)
    status |= archive_tool.touch ? update_archive_map_timestamp(argv[i])
                                 : rebuild_archive_index(argv[i]);
  return status;
}

// The next operand, or the usage when the command line ran out.
const char *next_operand(int argc, char **argv, int *index) {
  if (*index >= argc) show_archive_usage(false);
  return argv[(*index)++];
}

// Must run after a quick append has been turned into a replace, since `u' is accepted for a
// replace alone. The negative, unset value of deterministic becomes 0 only once the conflict has
// been tested.
void check_modifiers() {
  if (archive_tool.newer_only) {
    if (archive_tool.operation != ARCHIVE_OP_REPLACE)
      tool_fatal("`u' is only meaningful with the `r' option.");
    if (archive_tool.deterministic > 0) tool_fatal("`u' is not meaningful with the `D' option.");
  }
  if (archive_tool.deterministic < 0) archive_tool.deterministic = 0;
}

void take_counted_instance(int argc, char **argv, int *index) {
  if (!archive_tool.counted_names) return;
  if (archive_tool.operation != ARCHIVE_OP_DELETE && archive_tool.operation != ARCHIVE_OP_EXTRACT)
    tool_fatal("`N' is only meaningful with the `x' and `d' options.");
  const char *text = next_operand(argc, argv, index);
  char *end = nullptr;
  long count = std::strtol(text, &end, 10);
  // No digits leaves end at text, and trailing characters as in "3x" leave it short of the
  // terminator; both are refused. The upper bound keeps the cast to int in range.
  if (end == text || *end != '\0' || count <= 0 || count > 0x7fffffff)
    tool_fatal("Value for `N' must be positive.");
  archive_tool.counted_instance = static_cast<int>(count);
}

bool only_reads(archive_operation operation) {
  return operation == ARCHIVE_OP_EXTRACT || operation == ARCHIVE_OP_TABLE ||
         operation == ARCHIVE_OP_PRINT;
}

// What could be read has been seen to; the rest of the archive is lost.
void report_walk_fault(zob *archive, zob_error_code fault) {
  // Running out of members is how a complete walk ends, so it is no fault. Any other code is set
  // again before reporting, because work done since the walk may have changed the library's error.
  if (fault == zob_err_no_more_members) return;
  zob_set_error(fault);
  tool_library_fatal(archive->filename);
}

void run_operation(zob *archive, char **files, int count) {
  switch (archive_tool.operation) {
    case ARCHIVE_OP_EXTRACT:
      if (archive->is_thin_archive) tool_fatal("`x' cannot be used on thin archives.");
      report_walk_fault(archive, apply_to_named_members(archive, extract_member, files, count));
      return;
    case ARCHIVE_OP_TABLE:
      report_walk_fault(archive,
                        apply_to_named_members(archive, print_member_summary, files, count));
      return;
    case ARCHIVE_OP_PRINT: {
      zob_error_code fault = apply_to_named_members(archive, print_member_data, files, count);
      // Comes before the walk's fault is reported, since that report ends the run and a failed
      // standard output would go unmentioned.
      finish_printed_members();
      report_walk_fault(archive, fault);
      return;
    }
    case ARCHIVE_OP_DELETE:
      if (count > 0) delete_members(archive, files, count);
      return;
    case ARCHIVE_OP_MOVE:
      if (!archive_tool.silent_create) {
        if (count > 0) move_members(archive, files, count);
        return;
      }
      [[fallthrough]];  // mc replaces, as r does
    case ARCHIVE_OP_REPLACE:
    // A quick append does not look for members of the same name, so a file already in the archive
    // goes in a second time.
    case ARCHIVE_OP_QUICK_APPEND:
      if (count > 0 || archive_tool.symbol_map_request > 0)
        replace_or_add_members(archive, files, count,
                               archive_tool.operation == ARCHIVE_OP_QUICK_APPEND);
      return;
    default:
      tool_fatal("internal error -- this option not implemented");
  }
}

// A script named on the command line would go unread while standard input
// is taken for it.
[[noreturn]] void refuse_mri_files(int argc, char **argv, int index) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: -M reads its script from standard input, not from:", tool_program_name);
  for (; index < argc; index++) std::fprintf(stderr, " %s", argv[index]);
  std::fputc('\n', stderr);
  show_archive_usage(false);
}

}  // namespace

// Ends the program with status 9 when no archive could be opened, so callers never get null.
// Clearing the cleanup state afterwards leaves the exit handler no file name to remove.
zob *run_archive_operation(const char *archive_name, char **files, int count) {
  zob *archive = only_reads(archive_tool.operation)
                     ? open_archive_to_read(archive_name)
                     : open_archive_for_update(archive_name, count > 0 ? files[0] : nullptr);
  if (archive == nullptr) exit_with_cleanup(9);
  run_operation(archive, files, count);
  // A new archive that nothing was written to stays.
  archive_cleanup = archive_cleanup_state{};
  return archive;
}

namespace {

int run_archive_mode(int argc, char **argv) {
  if (argc < 2) show_archive_usage(false);
  argv = split_first_operand(&argc, argv);
  int index = parse_archive_options(argc, argv);
  if (archive_tool.show_help) show_archive_usage(true);
  if (archive_tool.show_version) tool_print_version("packle");
  if (archive_tool.mri_mode) {
    if (index < argc) refuse_mri_files(argc, argv, index);
    // Set before the parser starts, which takes its commands from standard input. Extraction
    // failures in the script still reach the exit status below.
    mri_interactive = isatty(STDIN_FILENO) != 0;
    mri_script_parse();
    exit_with_cleanup(extraction_status);
  }
  // This has to precede the tests below, which judge the operation finally chosen.
  if (archive_tool.operation == ARCHIVE_OP_QUICK_APPEND && archive_tool.symbol_map_request != 0)
    archive_tool.operation = ARCHIVE_OP_REPLACE;
  // A request for the map alone, or together with a table, only rebuilds the index: no member is
  // listed, and operands after the archive name are not looked at.
  if ((archive_tool.operation == ARCHIVE_OP_NONE || archive_tool.operation == ARCHIVE_OP_TABLE) &&
      archive_tool.symbol_map_request == 1)
    exit_with_cleanup(rebuild_archive_index(next_operand(argc, argv, &index)));
  if (archive_tool.operation == ARCHIVE_OP_NONE) tool_fatal("no operation specified");
  check_modifiers();
  // The order of these calls is the order of the operands. With a position, `m.o lib.a x.o` gives
  // the position name m.o, the archive lib.a and one file, x.o; with a count, `2 lib.a x.o` gives
  // instance 2.
  if (archive_tool.position != INSERT_DEFAULT)
    archive_tool.position_name = next_operand(argc, argv, &index);
  take_counted_instance(argc, argv, &index);
  const char *archive_name = next_operand(argc, argv, &index);
  run_archive_operation(archive_name, argv + index, argc - index);
  return extraction_status;
}

}  // namespace

// Compares only the end of the base name, so a prefixed name such as cross-symmark matches: 13
// characters less 7 starts the comparison at offset 6. The length test keeps that offset from
// wrapping below zero.
bool index_mode_from_name(const char *invocation) {
  static constexpr char index_name[] = "symmark";
  const char *base = file_base_name_posix(invocation);
  size_t length = std::strlen(base);
  size_t wanted = sizeof index_name - 1;
  return length >= wanted && path_compare(base + length - wanted, index_name) == 0;
}

int symmark_main(int argc, char **argv, bool index_mode) {
  tool_start_program(&argc, &argv);
  register_exit_handler(remove_partial_output);
  // A file-size limit becomes a failed write, which the exit handler cleans up.
  tool_guard_made_files();
  offer_arguments_to_emulation(&argc, argv);
  return index_mode ? run_index_mode(argc, argv) : run_archive_mode(argc, argv);
}
