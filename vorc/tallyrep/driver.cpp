// The command line, the loop over inputs and the steps of one input.
#include <getopt.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "utility/argv.h"
#include "utility/checked_alloc.h"
#include "utility/file_names.h"
#include "vorc/tallyrep/tallyrep.h"

#ifndef TALLYREP_VERSION
// Used only when the build does not define a version itself.
#define TALLYREP_VERSION "1.0.0"
#endif

// Runs the coverage tool, with this one state shared by each step. tallyrep_main sets up the
// tables, parses options into the state, and handles the inputs in turn. Each input has its file
// names derived, its notes read, then its counts, and its kept functions move from input_functions
// to the common functions list. Only after the last input are results emitted and the tables
// released. Notes must come before counts, because the counts are matched to functions the notes
// created.
tally_state tally;

namespace {

// Long names map to the short letters, so parse_options handles both in one switch. Two names
// share 'o', and the all-zero entry ends the table for getopt_long.
const struct option tallyrep_option_table[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'v'},
    {"all-blocks", no_argument, nullptr, 'a'},
    {"branch-probabilities", no_argument, nullptr, 'b'},
    {"branch-counts", no_argument, nullptr, 'c'},
    {"no-output", no_argument, nullptr, 'n'},
    {"long-file-names", no_argument, nullptr, 'l'},
    {"function-summaries", no_argument, nullptr, 'f'},
    {"preserve-paths", no_argument, nullptr, 'p'},
    {"relative-only", no_argument, nullptr, 'r'},
    {"object-directory", required_argument, nullptr, 'o'},
    {"object-file", required_argument, nullptr, 'o'},
    {"source-prefix", required_argument, nullptr, 's'},
    {"unconditional-branches", no_argument, nullptr, 'u'},
    {"display-progress", no_argument, nullptr, 'd'},
    {nullptr, 0, nullptr, 0},
};

constexpr const char *usage_lines[] = {
    "Usage: tallyrep [OPTION]... SOURCE|OBJ...\n\n",
    "Print code coverage information.\n\n",
    "  -h, --help                      Print this help, then exit\n",
    "  -v, --version                   Print version number, then exit\n",
    "  -a, --all-blocks                Show information for every basic block\n",
    "  -b, --branch-probabilities      Include branch probabilities in output\n",
    "  -c, --branch-counts             Given counts of branches taken\n"
    "                                    rather than percentages\n",
    "  -n, --no-output                 Do not create an output file\n",
    "  -l, --long-file-names           Use long output file names for included\n"
    "                                    source files\n",
    "  -f, --function-summaries        Output summaries for each function\n",
    "  -o, --object-directory DIR|FILE Search for object files in DIR or called FILE\n",
    "  -s, --source-prefix DIR         Source prefix to elide\n",
    "  -r, --relative-only             Only show data for relative sources\n",
    "  -p, --preserve-paths            Preserve all pathname components\n",
    "  -u, --unconditional-branches    Show unconditional branch counts too\n",
    "  -d, --display-progress          Display progress information\n",
};

constexpr const char *notice_lines =
    "Copyright (C) 2026 the zobtools developers.\n"
    "This program is free software; you may redistribute it under the terms of\n"
    "its licence.  This program has absolutely no warranty.\n";

// Asked-for help goes to stdout with status 0; a usage error goes to stderr with status 1.
[[noreturn]] void show_tallyrep_usage(bool to_error) {
  std::FILE *stream = to_error ? stderr : stdout;
  for (const char *line : usage_lines) print_notice(stream, "%s", line);
  print_notice(stream, "\nFor bug reporting instructions, please see:\n%s.\n", message_bug_report_address);
  std::exit(to_error ? 1 : 0);
}

[[noreturn]] void show_tallyrep_version() {
  print_notice(stdout, "tallyrep %s%s\n", "(VORC) ", TALLYREP_VERSION);
  print_notice(stdout, "%s", notice_lines);
  std::exit(0);
}

// The index of the first input name.
int parse_options(int argc, char **argv) {
  // Zero makes GNU getopt start its scan afresh, even if it ran before in this process.
  optind = 0;
  int option;
  while ((option = getopt_long(argc, argv, "abcdfhlno:s:pruv", tallyrep_option_table, nullptr)) != -1) {
    switch (option) {
      case 'a': tally.all_blocks = true; break;
      case 'b': tally.branches = true; break;
      case 'c': tally.counts = true; break;
      case 'd': tally.progress = true; break;
      case 'f': tally.function_summaries = true; break;
      // No break is needed, as the function does not return.
      case 'h': show_tallyrep_usage(false);
      case 'l': tally.long_names = true; break;
      case 'n': tally.write_listings = false; break;
      // optarg points into argv and is not copied, so the argument array has to outlive the state.
      case 'o': tally.object_directory = optarg; break;
      case 's':
        tally.source_prefix = optarg;
        tally.source_prefix_length = std::strlen(optarg);
        break;
      case 'p': tally.preserve_paths = true; break;
      case 'r': tally.relative_only = true; break;
      case 'u': tally.unconditional = true; break;
      case 'v': show_tallyrep_version();
      default: show_tallyrep_usage(true);
    }
  }
  return optind;
}

// A path that cannot be examined counts as no directory, so derive_input_file_names takes it as a
// file name.
bool is_directory(const char *path) {
  struct stat status;
  return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

// Builds the two names from the input name, or from the object directory option when given. With
// directory "out", the input "src/a.c" gives "out/a.tlyn" and "out/a.tlyd". If the option names
// something other than a directory, it replaces the input name altogether.
void derive_input_file_names(const char *input_name) {
  std::free(tally.notes_name);
  std::free(tally.data_name);
  tally.notes_name = tally.data_name = nullptr;
  tally.notes_time = 0;
  tally.notes_stamp = 0;
  std::string base;
  const char *directory = tally.object_directory;
  if (directory != nullptr && directory[0] != '\0') {
    base = directory;
    if (is_directory(directory)) {
      if (base.back() != '/') base += '/';
      base += file_base_name(input_name);
    }
  } else {
    base = input_name;
  }
  std::size_t last_slash = base.rfind('/');
  std::size_t name_start = last_slash == std::string::npos ? 0 : last_slash + 1;
  std::size_t dot = base.rfind('.');
  // Only a dot in the last component starts a suffix, so "v1.2/main" stays whole.
  if (dot != std::string::npos && dot >= name_start) base.resize(dot);
  tally.notes_name = concat_strings(base.c_str(), ".tlyn", nullptr);
  tally.data_name = concat_strings(base.c_str(), ".tlyd", nullptr);
}

// Reports a failure on stderr and returns, so the remaining inputs are still processed.
void process_input_object(const char *input_name) {
  derive_input_file_names(input_name);
  if (!tallyrep_open(tally.notes_name)) {
    print_notice(stderr, "%s:cannot open notes file\n", tally.notes_name);
    return;
  }
  struct stat status;
  // Falls back to 0 when the time cannot be read.
  tally.notes_time = stat(tally.notes_name, &status) == 0 ? status.st_mtime : 0;
  tally.input_functions = read_notes_records();
  // A foreign file was closed by the reader and has been reported.
  bool foreign = !tallyrep_is_open();
  tallyrep_file_close();
  if (foreign) return;
  if (tally.input_functions == nullptr) {
    print_notice(stderr, "%s:no functions found\n", tally.notes_name);
    return;
  }
  // Reset for each input, because read_count_data only ever sets it.
  tally.no_data_file = false;
  read_count_data(tally.input_functions);

  // Each function is unlinked before it is handled, so it belongs to one list at a time and
  // release_tally_tables cannot free it twice.
  while (tally_function *function = tally.input_functions) {
    tally.input_functions = function->next;
    function->next = nullptr;
    // A data file was found but brought no counts for this function, so it is left out. Without a
    // data file it is kept and shown as not executed.
    if (function->counters == nullptr && !tally.no_data_file) {
      free_function_record(function);
      continue;
    }
    add_function_to_source(function);
    extend_source_line_counts(function);
    propagate_arc_counts(function);
    if (function->catch_flag) mark_exceptional_blocks(function->blocks, function->block_count);
    if (tally.functions_tail != nullptr)
      tally.functions_tail->next = function;
    else
      tally.functions = function;
    // Keeping the tail lets functions be appended in input order without walking the list.
    tally.functions_tail = function;
  }
}

// Frees what the state owns and resets it. Option strings are not freed, since they point into the
// argument array.
void release_tally_tables() {
  tallyrep_file_close();
  for (uint32_t i = 0; i < tally.source_count; ++i) std::free(tally.sources[i].lines);
  std::free(tally.sources);
  for (uint32_t i = 0; i < tally.name_count; ++i) std::free(tally.names[i].name);
  std::free(tally.names);
  // input_functions can still hold entries if processing stopped partway.
  for (tally_function *list : {tally.input_functions, tally.functions}) {
    for (tally_function *function = list, *next; function != nullptr; function = next) {
      // Read before the record that holds it is freed.
      next = function->next;
      free_function_record(function);
    }
  }
  std::free(tally.notes_name);
  std::free(tally.data_name);
  std::free(tally.source_line_buffer);
  // The one setting carried over the reset.
  uint32_t line_limit = tally.line_limit;
  tally = tally_state{};
  tally.line_limit = line_limit;
}

// The expanded arguments live for the process: option values point into them.
static char **tally_arguments = nullptr;

int tallyrep_main(int argc, char **argv) {
  alloc_set_program_name(file_base_name(argv[0]));
  unlock_standard_streams();
  // Must come before option parsing, so that options in response files are seen. It may replace
  // both argc and argv.
  argv_expand_response_files(&argc, &argv);
  tally_arguments = argv;
  // The option parser's own messages name the program by its base name too.
  argv[0] = const_cast<char *>(file_base_name(argv[0]));
  progname = argv[0];
  init_diagnostic_context(&global_messages, 0);
  tally.names = static_cast<tally_name_entry *>(malloc_or_exit(10 * sizeof(tally_name_entry)));
  // Has to equal the number of entries just allocated; the same goes for source_room.
  tally.name_room = 10;
  tally.sources = static_cast<tally_source *>(malloc_or_exit(10 * sizeof(tally_source)));
  tally.source_room = 10;

  int first = parse_options(argc, argv);
  // Options without any input name are a usage error, with exit status 1.
  if (first >= argc) show_tallyrep_usage(true);
  int inputs = argc - first;
  tally.multiple_inputs = inputs > 1;
  for (int i = 0; i < inputs; ++i) {
    if (tally.progress) print_notice(stdout, "Processing file %d out of %d\n", i + 1, inputs);
    process_input_object(argv[first + i]);
  }
  // A single input passes its name; with several there is no one name to give, so null is passed.
  emit_coverage_results(tally.multiple_inputs ? nullptr : argv[first]);
  // Taken before the release, which resets the whole state.
  int status = tally.listing_lost ? 1 : 0;
  release_tally_tables();
  return status;
}
