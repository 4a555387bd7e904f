// The steps of one run, in the order the driver takes them.
#pragma once

#include <cstdio>

[[noreturn]] void print_builder_usage(FILE *stream, int status);
// Index of the first argument that is not an option.
int parse_builder_options(int argc, char **argv);
void choose_temp_prefix();
void choose_machine();
void choose_leading_underscore();
void choose_assembler(const char *program_name);
void read_def_file();
// Makes the .def output of -z; a run that cannot create it ends here.
void open_def_output(const char *name);
// The library names of the three outputs, checked; writing them comes
// with the back end.
void build_outputs();
int run_builder(int argc, char **argv);
