// The reports and the order they are printed in.
#pragma once

#include <cstdio>

// Steps after the data files are read: sample assignment, the call graph,
// the checks that the chosen outputs have their data, then every chosen
// report in its fixed order.
void print_reports();
// The code section's contents, for the static call finders.
void load_code_contents();
// The form-feed line before every report but the first.
void begin_report();

// Sample assignment and the flat profile.
extern double total_time;
void assign_samples();
void print_flat_profile();
// The row of the unit-prefix table the flat profile's per-call columns use.
int flat_unit_row();
double unit_multiplier(int row);
char unit_letter(int row);

// The fixed explanations of the reports.
void show_flat_profile_legend(FILE *stream);
void show_call_graph_legend(FILE *stream);
void show_bsd_call_graph_legend(FILE *stream);
// Lines written by the flat (0), call-graph (1) or traditional call-graph
// (2) explanation, its ending included.
size_t legend_line_count(int which);
