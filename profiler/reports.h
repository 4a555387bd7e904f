// The reports and the order they are printed in.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "profiler/runweigh.h"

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
// The bytes one histogram bin covers, for the report headings.
long granularity_bytes();
char unit_letter(int row);

// The fixed explanations of the reports.
void show_flat_profile_legend(FILE *stream);
void show_call_graph_legend(FILE *stream);
void show_bsd_call_graph_legend(FILE *stream);
// Lines written by the flat (0), call-graph (1) or traditional call-graph
// (2) explanation, its ending included.
size_t legend_line_count(int which);

// The call graph.  cg_assemble returns the symbols and cycle headers in
// print order, numbered.
extern double print_time;
extern std::vector<profile_symbol> cycle_header;
std::vector<profile_symbol *> cg_assemble();
void print_call_graph(std::vector<profile_symbol *> &order);
void print_function_index();
int cmp_arc(const call_arc *a, const call_arc *b);

// Static call finders over the code buffer.
extern std::vector<uint8_t> code_buffer;
extern uint64_t code_buffer_address;
extern int code_arch;  // the architecture number that picks the finder
using finder_fn = void (*)(profile_symbol *parent, uint64_t low, uint64_t high);
// The finder of an architecture number, or none.
finder_fn call_finder_for(int arch);
void find_static_calls(profile_symbol *parent, uint64_t low, uint64_t high);

// Block counts and annotated source.
void append_search_directories(const char *text);
void print_block_exec_counts();
void write_annotated_listings();
void annotate_with_count(char *text, int width, int line, const source_file *file);
FILE *annotate_source(source_file *file, int width,
                      void (*prefix)(char *text, int width, int line, const source_file *file));

// Suggested link orders.
void print_function_ordering();
void print_file_ordering();
