// The outputs: export files and import libraries, and the assembler runs
// that make their objects.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// A symbol as the assembler takes it: quoted when it holds characters
// other than letters, digits and "_.$@?".
std::string asm_symbol(const std::string &name);
// An argument for the source's first comment line.
std::string asm_echo_argument(const char *text);
// Ends the run when a name cannot be written into an assembler source.
void check_assembler_names();

// Runs the program to completion with these arguments after its name (text
// is how the verbose note shows them); a non-zero exit is reported and
// remembered (impforge.failed).
void run_subprogram(const char *program, const std::string &text,
                    const std::vector<std::string> &arguments);
void assemble_source(const char *source, const char *object);
// A temporary source made by create_temp_file as a stream, or null with errno.
FILE *open_temp_source(const char *format);
// Closes a source written for the assembler; one cut short by a failed
// write (a full disk, a size limit) ends the run naming it, before the
// assembler could make an object of what is there.
void close_temp_source(FILE *f, const char *source);

#include <cstdint>
#include <cstdio>

void emit_reloc_block(FILE *f, const uint64_t *addresses, uint64_t page, size_t count);
// The export file's assembler source, as generate_export_object assembles it.
void write_export_source(FILE *f);
void generate_export_object();

struct def_export;
struct zob;
// The stub file of an export index (a text that lives to the end).
const char *stub_file_name(int index);
// Writes one stub object of the import library and opens it for reading.
zob *make_import_stub_object(def_export *e, int index, int delay, const std::string &head_label);
void gen_lib_file(int delay);
