// Traditional mode: lines are scanned as text and macros expand by text substitution.
#pragma once

#include <cstddef>

struct cpp_instance;
struct cpp_ident;
struct macro_def;

bool trad_read_line(cpp_instance *reader);
bool trad_scan_line(cpp_instance *reader, macro_def *macro);
bool trad_create_definition(cpp_instance *reader, macro_def *macro);
bool trad_expansions_differ(const macro_def *old_macro, const macro_def *new_macro);
std::size_t trad_replacement_length(const macro_def *macro);
unsigned char *trad_copy_replacement(const macro_def *macro, unsigned char *destination);
void overlay_push(cpp_instance *reader, const unsigned char *text, std::size_t length);
void overlay_remove(cpp_instance *reader);
void prepare_traditional_directive(cpp_instance *reader);
// The traditional end of a directive: expansion back on, the overlay gone, the line consumed.
void finish_traditional_directive(cpp_instance *reader);
