// runweigh: reports where a profiled program spent its time.  This file
// holds the command line and the order of the work.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "profiler/reports.h"
#include "profiler/runweigh.h"
#include "quarrix/tool_banner/tool_banner.h"
#include "utility/argv.h"
#include "utility/checked_alloc.h"
#include "utility/demangle/demangle.h"

namespace {

// One colon makes an argument required, two make it optional. getopt takes an optional argument
// only from the same word: -pmain names a symbol, while in "-p main" the word main is left over as
// a file name.
const char short_options[] = "aA::bBcC::d::De:E:f:F:hiI:J::k:lLm:n:N:O:p::P::q::Q::rR:sS:t:Tvw:xyzZ::";

// Options with no short letter start at 256, above every character getopt_long can return for a
// letter, so the switch in parse_options cannot confuse them.
enum : int { opt_demangle = 256, opt_no_demangle };

// The five options with empty long names (-e, -E, -f, -F, -k) are left out:
// they serve only their short letters.
const option long_options[] = {
    {"line", no_argument, nullptr, 'l'},
    {"no-static", no_argument, nullptr, 'a'},
    {"ignore-non-functions", no_argument, nullptr, 'D'},
    {"external-symbol-table", required_argument, nullptr, 'S'},
    {"annotated-source", optional_argument, nullptr, 'A'},
    {"no-annotated-source", optional_argument, nullptr, 'J'},
    {"flat-profile", optional_argument, nullptr, 'p'},
    {"no-flat-profile", optional_argument, nullptr, 'P'},
    {"graph", optional_argument, nullptr, 'q'},
    {"no-graph", optional_argument, nullptr, 'Q'},
    {"exec-counts", optional_argument, nullptr, 'C'},
    {"no-exec-counts", optional_argument, nullptr, 'Z'},
    {"function-ordering", no_argument, nullptr, 'r'},
    {"file-ordering", required_argument, nullptr, 'R'},
    {"file-info", no_argument, nullptr, 'i'},
    {"sum", no_argument, nullptr, 's'},
    {"all-lines", no_argument, nullptr, 'x'},
    {"demangle", optional_argument, nullptr, opt_demangle},
    {"no-demangle", no_argument, nullptr, opt_no_demangle},
    {"directory-path", required_argument, nullptr, 'I'},
    {"display-unused-functions", no_argument, nullptr, 'z'},
    {"min-count", required_argument, nullptr, 'm'},
    {"print-path", no_argument, nullptr, 'L'},
    {"separate-files", no_argument, nullptr, 'y'},
    {"static-call-graph", no_argument, nullptr, 'c'},
    {"table-length", required_argument, nullptr, 't'},
    {"time", required_argument, nullptr, 'n'},
    {"no-time", required_argument, nullptr, 'N'},
    {"width", required_argument, nullptr, 'w'},
    {"brief", no_argument, nullptr, 'b'},
    {"debug", optional_argument, nullptr, 'd'},
    {"help", no_argument, nullptr, 'h'},
    {"file-format", required_argument, nullptr, 'O'},
    {"traditional", no_argument, nullptr, 'T'},
    {"version", no_argument, nullptr, 'v'},
    {nullptr, 0, nullptr, 0},
};

constexpr const char *usage_format =
    "Usage: %s [-[abcDhilLsTvwxyz]] [-[ACeEfFJnNOpPqSQZ][name]] [-I dirs]\n"
    "\t[-d[num]] [-k from/to] [-m min-count] [-t table-length]\n"
    "\t[--[no-]annotated-source[=name]] [--[no-]exec-counts[=name]]\n"
    "\t[--[no-]flat-profile[=name]] [--[no-]graph[=name]]\n"
    "\t[--[no-]time=name] [--all-lines] [--brief] [--debug[=level]]\n"
    "\t[--function-ordering] [--file-ordering]\n"
    "\t[--directory-path=dirs] [--display-unused-functions]\n"
    "\t[--file-format=name] [--file-info] [--help] [--line] [--min-count=n]\n"
    "\t[--no-static] [--print-path] [--separate-files]\n"
    "\t[--static-call-graph] [--sum] [--table-length=len] [--traditional]\n"
    "\t[--version] [--width=n] [--ignore-non-functions]\n"
    "\t[--demangle[=STYLE]] [--no-demangle] [--external-symbol-table=name] [@FILE]\n"
    "\t[image-file] [profile-file...]\n";

[[noreturn]] void usage(FILE *stream, int status) {
  fprintf(stream, usage_format, rw.whoami);
  if (status == 0) fprintf(stream, "Report bugs to %s\n", tool_report_bugs_address);
  fflush(stream);
  finish_and_exit(status);
}

// Sets the bit in two masks: report_selection says what to print, explicit_report_flags says the
// user spoke about it. main needs the second to choose defaults and to spot -r given with -R.
void select_output(uint32_t bit) {
  rw.report_selection |= bit;
  rw.explicit_report_flags |= bit;
}

// The "no-" options: with a symbol pattern the output stays chosen and
// the pattern excludes; without one the output is turned off.
void deselect_output(uint32_t bit, const char *spec, int table) {
  if (spec != nullptr) {
    add_symbol_spec(spec, table);
    rw.report_selection |= bit;
  } else {
    rw.report_selection &= ~bit;
  }
  // Recorded in both cases, so a default cannot bring back what was turned off: with -P alone on
  // data with a histogram and arcs, main picks both reports, then masks the flat profile out and
  // prints the call graph.
  rw.explicit_report_flags |= bit;
}

// A slash marks a from/to pair, so main/read goes to the arc tables and plain main to the graph
// tables. Null is accepted because -q and -Q may come without an argument.
bool is_arc_spec(const char *spec) { return spec != nullptr && strchr(spec, '/') != nullptr; }

void parse_options(int argc, char **argv) {
  // Silences getopt's own messages. An unknown option or a missing argument comes back as '?' and
  // reaches the default case, which prints the usage and exits with 1.
  opterr = 0;
  int c;
  // GNU getopt_long moves the other words behind the options as it goes, so when the loop ends
  // optind points at the file names main picks up.
  while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
    switch (c) {
      case 'l': rw.line_granularity = true; break;
      case 'a': rw.no_static = true; break;
      case 'D': rw.functions_only = true; break;
      case 'S':
        rw.symbol_table_file = optarg;
        if (debugging(DBG_SYMBOLS)) printf("external-symbol-table: %s\n", optarg);
        break;
      case 'A':
        if (optarg != nullptr) add_symbol_spec(optarg, INCL_ANNO);
        select_output(OUT_ANNOTATED_SOURCE);
        break;
      case 'J': deselect_output(OUT_ANNOTATED_SOURCE, optarg, EXCL_ANNO); break;
      case 'p':
        if (optarg != nullptr) add_symbol_spec(optarg, INCL_FLAT);
        select_output(OUT_FLAT_PROFILE);
        break;
      case 'P': deselect_output(OUT_FLAT_PROFILE, optarg, EXCL_FLAT); break;
      case 'q':
        if (optarg != nullptr) add_symbol_spec(optarg, is_arc_spec(optarg) ? INCL_ARCS : INCL_GRAPH);
        select_output(OUT_CALL_GRAPH);
        break;
      case 'Q':
        deselect_output(OUT_CALL_GRAPH, optarg, is_arc_spec(optarg) ? EXCL_ARCS : EXCL_GRAPH);
        break;
      case 'B': select_output(OUT_CALL_GRAPH); break;
      case 'C':
        if (optarg != nullptr) add_symbol_spec(optarg, INCL_EXEC);
        select_output(OUT_EXEC_COUNTS);
        break;
      case 'Z': deselect_output(OUT_EXEC_COUNTS, optarg, EXCL_EXEC); break;
      case 'r': select_output(OUT_FUNCTION_ORDER); break;
      case 'R':
        rw.function_map_file = optarg;
        select_output(OUT_FILE_ORDER);
        break;
      case 'i': select_output(OUT_FILE_INFO); break;
      case 's': select_output(OUT_SUMMARY_FILE); break;
      case 'x': rw.all_lines = true; break;
      case opt_demangle:
        rw.demangle = true;
        if (optarg != nullptr) {
          demangle_style style = demangle_style_by_name(optarg);
          if (style == DEMANGLE_STYLE_UNKNOWN)
            rw_fatal("%s: unknown demangling style `%s'\n", rw.whoami, optarg);
          demangle_set_style(style);
        }
        break;
      case opt_no_demangle: rw.demangle = false; break;
      case 'I': append_search_directories(optarg); break;
      case 'z': rw.ignore_zeros = false; break;
      case 'm': rw.min_count = strtoul(optarg, nullptr, 10); break;
      case 'L': rw.print_full_path = true; break;
      case 'y': rw.separate_files = true; break;
      case 'c': rw.static_call_graph = true; break;
      case 't':
        rw.table_length = atoi(optarg);
        if (rw.table_length < 0) rw.table_length = 0;
        break;
      case 'n': add_symbol_spec(optarg, INCL_TIME); break;
      case 'N': add_symbol_spec(optarg, EXCL_TIME); break;
      case 'w':
        rw.width = atoi(optarg);
        // Keeps the width at 1 or more; 0, a negative number and text that atoi reads as 0 all
        // become 1.
        if (rw.width <= 0) rw.width = 1;
        break;
      case 'e': add_symbol_spec(optarg, EXCL_GRAPH); break;
      case 'E':
        add_symbol_spec(optarg, EXCL_TIME);
        add_symbol_spec(optarg, EXCL_GRAPH);
        break;
      case 'f': add_symbol_spec(optarg, INCL_GRAPH); break;
      case 'F':
        add_symbol_spec(optarg, INCL_TIME);
        add_symbol_spec(optarg, INCL_GRAPH);
        break;
      case 'k': add_symbol_spec(optarg, EXCL_ARCS); break;
      case 'b': rw.print_descriptions = false; break;
      case 'd':
        // Levels from repeated options add up, and the lowest bit is set whatever the number: -d4
        // gives 5. Without a number every bit is set.
        if (optarg != nullptr)
          rw.debug_level |= static_cast<uint32_t>(atoi(optarg)) | 1;
        else
          rw.debug_level = 0xffffffff;
        printf("[main] debug-level=0x%x\n", rw.debug_level);
        break;
      case 'h': usage(stdout, 0);
      case 'O':
        // Only the first letter counts, so bsd and b mean the same. An empty name has the
        // terminator here and is refused by the default case.
        switch (optarg[0]) {
          case 'a': rw.file_format = FORMAT_AUTO; break;
          case 'm': rw.file_format = FORMAT_TAGGED; break;
          case 'b': rw.file_format = FORMAT_BSD; break;
          case '4': rw.file_format = FORMAT_BSD44; break;
          case 'p': rw.file_format = FORMAT_PROF; break;
          default: rw_fatal("%s: unknown file format %s\n", rw.whoami, optarg);
        }
        break;
      case 'T': rw.traditional = true; break;
      // No break: like usage, tool_print_version has to end the run, or control would go on into
      // the error case below.
      case 'v': tool_print_version("runweigh");
      default: usage(stderr, 1);
    }
  }
}

constexpr const char *default_excluded[] = {
    "_runweigh_mcount", "mcount", "_mcount", "__mcount", "__mcount_internal", "__mcleanup",
};

}  // namespace

// The order matters. Options decide which symbols are made, symbols must exist before data because
// block records are looked up in the symbol table while they are read, and reports come last
// because every data file adds to one profile.
int main(int argc, char **argv) {
  tool_check_output_at_exit(argv[0]);
  tool_guard_made_files();
  rw.whoami = argv[0];
  tool_program_name = argv[0];
  alloc_set_program_name(argv[0]);
  // Must come before parse_options: it may replace argc and argv, and options found in an @FILE
  // are to be parsed like typed ones.
  argv_expand_response_files(&argc, &argv);
  zob_library_init();

  parse_options(argc, argv);
  // Checked after the loop because the two options may come in either order.
  if ((rw.explicit_report_flags & OUT_FUNCTION_ORDER) && (rw.explicit_report_flags & OUT_FILE_ORDER))
    rw_fatal("%s: Only one of --function-ordering and --file-ordering may be specified.\n",
             rw.whoami);
  // bb_read_rec keeps basic-block counts only at line granularity, so without this a summary file
  // would lose them.
  if (rw.report_selection & OUT_SUMMARY_FILE) rw.line_granularity = true;
  if (const char *path = getenv("RUNWEIGH_PATH")) append_search_directories(path);
  // The first leftover word is the image, the second the first data file, and the loop further
  // down reads the rest. With "prog one two", prog is the image and the other two are summed. A
  // missing word leaves the name already in rw.
  if (optind < argc) rw.image_name = argv[optind++];
  if (optind < argc) rw.data_name = argv[optind++];

  for (const char *name : default_excluded) {
    add_symbol_spec(name, EXCL_TIME);
    add_symbol_spec(name, EXCL_GRAPH);
    add_symbol_spec(name, EXCL_FLAT);
  }

  load_program_image(rw.image_name);
  if (rw.static_call_graph) load_code_contents();
  if (rw.symbol_table_file != nullptr)
    read_symbol_table_file(rw.symbol_table_file);
  else if (rw.line_granularity)
    core_create_line_syms();
  else
    core_create_function_syms();
  sym_id_parse();

  // The option -O prof passes parse_options and is refused here, before a data file is opened.
  if (rw.file_format == FORMAT_PROF)
    rw_fatal("%s: sorry, file format `prof' is not yet supported\n", rw.whoami);
  gmon_out_read(rw.data_name);
  while (optind < argc) {
    rw.data_name = argv[optind++];
    gmon_out_read(rw.data_name);
  }

  // Defaults apply only when nothing is chosen, and they follow the kinds of records found in the
  // files, so this has to wait until the last one is read.
  if (rw.report_selection == 0) {
    if (rw.input_kinds & HAVE_HISTOGRAM) rw.report_selection |= OUT_FLAT_PROFILE;
    if (rw.input_kinds & HAVE_CALL_ARCS) rw.report_selection |= OUT_CALL_GRAPH;
    if ((rw.input_kinds & (HAVE_HISTOGRAM | HAVE_CALL_ARCS)) == 0)
      rw.report_selection = OUT_EXEC_COUNTS;
    // Takes out whatever the user turned off; if nothing remains, no report is chosen.
    rw.report_selection &= ~rw.explicit_report_flags;
  }
  // Written once, after all inputs have been added up.
  if (rw.report_selection & OUT_SUMMARY_FILE) write_profile_file("gmon.sum");

  print_reports();
  finish_and_exit(0);
}
