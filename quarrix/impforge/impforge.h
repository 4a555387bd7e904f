// The import-library builder: its machine table, run settings, the export
// list and the module-definition actions that fill it.
#pragma once

#include <cstdint>
#include <cstdio>

struct zob;

struct impforge_machine {
  const char *name;
  const char *byte_directive;
  const char *short_directive;
  const char *long_directive;
  const char *asciz_directive;
  const char *comment;
  const char *jump_text;
  const char *global_directive;
  const char *space_directive;
  const char *align2_directive;
  const char *align4_directive;
  const char *assembler_flags;
  const char *object_target;
  int arch_code;
  const uint8_t *jump_stub;
  int jump_stub_size;
  int jump_stub_reloc_offset;
  const uint8_t *delay_stub;
  int delay_stub_size;
  int delay_stub_reloc_offsets[3];
  const char *trampoline;
};

constexpr int IMPFORGE_MACHINE_COUNT = 12;
extern const impforge_machine impforge_machine_table[IMPFORGE_MACHINE_COUNT];
// The machine row searched by exact name, or -1.
int impforge_find_machine(const char *name);

struct def_export {
  char *name;
  char *internal_name;
  char *import_name;  // the same text as name
  char *its_name;     // export-table name from "==", or null
  int ordinal;        // -1 until chosen
  int constant;
  int noname;
  int is_private;
  int data;
  int hint;
  int forward;  // 1, 2, ... for forwarders, else 0
  def_export *next;
};

struct def_import_entry {
  char *name;
  char *its_name;
  int ordinal;
  def_import_entry *next;
};

struct def_import_module {
  char *dll_name;
  def_import_entry *entries;
  def_import_entry *last_entry;
  int count;
  def_import_module *next;
};

struct text_list_node {
  char *text;
  text_list_node *next;
};

// Everything one run sets: options first, then what the `.def` file and
// the objects add.
struct impforge_state {
  const char *machine_name = "i386";
  int machine = 1;
  bool is_64bit = false;
  const char *exp_name = nullptr;
  const char *imp_name = nullptr;
  const char *delay_imp_name = nullptr;
  const char *def_file = nullptr;
  FILE *output_def = nullptr;
  const char *output_def_name = nullptr;
  char *output_def_temporary = nullptr;  // the .def output being written beside its name
  FILE *base_file = nullptr;
  const char *dll_name = nullptr;
  bool dll_name_guessed = false;
  const char *kasm_program = nullptr;
  const char *kasm_flags = "";
  char *temp_prefix = nullptr;
  const char *ext_prefix_alias = nullptr;
  const char *identify_name = nullptr;
  bool identify_strict = false;
  int dontdeltemps = 0;
  bool no_idata4 = false;
  bool no_idata5 = false;
  bool nul_prefixed_tables = false;
  bool export_all_symbols = false;
  bool no_default_excludes = false;
  bool add_underscore = false;
  bool add_stdcall_underscore = false;
  int leading_underscore = -1;  // -1 undecided, counted as on
  bool kill_at = false;
  bool add_stdcall_alias = false;
  bool verbose = false;
  bool add_indirect = false;
  bool create_compat_implib = false;
  bool failed = false;  // an output is missing or stale: the run ends with 1
  char *library_temporary = nullptr;  // the import library being built beside its name

  char **received_argv = nullptr;  // as the program got it, before @file expansion
  int received_argc = 0;

  def_export *exports = nullptr;
  def_export *discarded = nullptr;  // merged away as duplicates
  int export_count = 0;
  int named_export_count = 0;
  int forward_count = 0;
  int lowest_ordinal = 0;
  int highest_ordinal = 0;
  def_export **name_order = nullptr;  // null-terminated, after processing
  def_import_module *import_modules = nullptr;
  text_list_node *linker_directives = nullptr;
  text_list_node *descriptions = nullptr;
  text_list_node *excludes = nullptr;
  bool seen_name = false;
  bool seen_library = false;
};

extern impforge_state impforge;

// Progress notes, only with --verbose.
void builder_note(const char *format, ...) __attribute__((format(printf, 1, 2)));

const char *machine_symbol_prefix(int machine, const char *name);
// A new text; never changes the export's own name.
char *export_table_name(const char *name);
char *prefixed_label(const char *prefix, const char *name);
char *imp_symbol_name(const char *prefix, const char *name);
const char *temp_file_name(const char *format);
// Creates the temporary of a format exclusively, never through a name that
// exists (a planted link included): on a clash the prefix gets a number
// until a name is free, and temp_file_name gives that name from then on.
// A descriptor open for writing, or -1 with errno.
int create_temp_file(const char *format);
// Removes a temporary create_temp_file made (nothing else).
void remove_temp_file(const char *format);
// Lets go of the name of a format whose file is removed or kept for good.
void forget_temp_name(const char *format);
void remove_created_temp_files();
void add_linker_directive(const char *text);
void add_exclude_symbols(const char *list);

// Module-definition actions.
void def_set_name(const char *name, int base);
void def_set_library(const char *name, int base);
void def_set_description(const char *text);
void def_set_stack(int reserve, int commit);
void def_set_heap(int reserve, int commit);
void def_set_code_attrs(int bits);
void def_set_data_attrs(int bits);
void def_add_section_attrs(const char *name, int bits);
void def_set_version(int major, int minor);
void def_add_export(const char *name, const char *internal_name, int ordinal, int noname,
                    int constant, int data, int is_private, const char *its_name);
void def_add_import(const char *application_name, const char *module, const char *extension,
                    const char *entry, int ordinal, const char *its_name);
void def_syntax_error(const char *message);

// The `.def` scanner and parser over the scanner input layer.
enum def_token : int {
  DEF_END = 0,
  DEF_NAME = 256,
  DEF_LIBRARY,
  DEF_DESCRIPTION,
  DEF_STACKSIZE,
  DEF_HEAPSIZE,
  DEF_CODE,
  DEF_DATA,
  DEF_SECTIONS,
  DEF_EXPORTS,
  DEF_IMPORTS,
  DEF_VERSION,
  DEF_BASE,
  DEF_CONSTANT,
  DEF_NONAME,
  DEF_PRIVATE,
  DEF_READ,
  DEF_WRITE,
  DEF_EXECUTE,
  DEF_SHARED,
  DEF_NONSHARED,
  DEF_SINGLE,
  DEF_MULTIPLE,
  DEF_INITINSTANCE,
  DEF_INITGLOBAL,
  DEF_TERMINSTANCE,
  DEF_TERMGLOBAL,
  DEF_INTEGER,
  DEF_WORD,
  DEF_EQUAL_EQUAL,
  DEF_BAD_CHARACTER,  // a character no other token takes
};

// The value of the last token: the text of a WORD or INTEGER (the scanner's
// own copy until the next token) and the number of an INTEGER.
struct def_token_value {
  const char *text;
  long number;
  bool number_overflows;  // the digits do not fit a long
};
extern def_token_value def_lval;
// The line being scanned (from 1), and the line where the last token other
// than the end of input began (what a syntax error reports).
extern int def_line_count;
extern int def_error_line;
int def_scan_token();
// The spelling of a keyword token.
const char *def_keyword_text(int token);
// Whether the scanner reads the text back, unquoted, as one WORD.
bool def_reads_as_word(const char *text);
// 0 accepted, 1 syntax error, 2 too deeply nested.
int def_parse();

// Export processing: merge duplicates, number, order by ordinal, hint.
void process_exports();
void write_def_output();
// Puts a finished temporary in place of `name`; the temporary is gone after.
// Non-zero, reported, when it could not be done.
int put_output_in_place(char **temporary, const char *name);
void scan_object_exports(zob *object);
void scan_input_file(const char *name);
void identify_dll_for_implib();

// Frees everything the `.def` file and the objects added (for tests and
// the fuzz target).
void reset_definitions();
