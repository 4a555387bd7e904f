// The order of the reports.
#include <cstdio>

#include "profiler/reports.h"
#include "profiler/runweigh.h"

void begin_report() {
  // The flag starts out true, so only later reports get the form feed.
  if (!rw.first_output) printf("\f\n");
  rw.first_output = false;
}

void print_reports() {
  if (rw.input_kinds & HAVE_HISTOGRAM) assign_samples();
  std::vector<profile_symbol *> order;
  bool assembled = false;
  if (rw.input_kinds & HAVE_CALL_ARCS) {
    order = cg_assemble();
    assembled = true;
  }
  // Both checks stand ahead of the first print call, and rw_fatal does not return, so a run that
  // lacks data for a chosen output ends before any chosen report is begun.
  if ((rw.report_selection & OUT_FLAT_PROFILE) && !(rw.input_kinds & HAVE_HISTOGRAM))
    rw_fatal("%s: gmon.out file is missing histogram\n", rw.whoami);
  if ((rw.report_selection & OUT_CALL_GRAPH) && !(rw.input_kinds & HAVE_CALL_ARCS))
    rw_fatal("%s: gmon.out file is missing call-graph data\n", rw.whoami);

  bool graph = (rw.report_selection & OUT_CALL_GRAPH) && assembled;
  // The traditional layout puts the call graph before the flat profile, the other layout after it.
  // The function index follows both in either case.
  if (graph && rw.traditional) print_call_graph(order);
  if (rw.report_selection & OUT_FLAT_PROFILE) print_flat_profile();
  if (graph) {
    if (!rw.traditional) print_call_graph(order);
    print_function_index();
  }
  if (rw.report_selection & OUT_EXEC_COUNTS) print_block_exec_counts();
  if (rw.report_selection & OUT_ANNOTATED_SOURCE) write_annotated_listings();
  if (rw.report_selection & OUT_FUNCTION_ORDER) print_function_ordering();
  if (rw.report_selection & OUT_FILE_ORDER) print_file_ordering();
}
