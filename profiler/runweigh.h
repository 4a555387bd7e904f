// runweigh: the profile report tool.  The settings every topic reads, the
// symbol record and table, call arcs, symbol specifications, the image and
// the profile data files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "zob/zob.h"

// Output bits of `report_selection` and `explicit_report_flags`.
enum : uint32_t {
  OUT_FLAT_PROFILE = 0x01,
  OUT_CALL_GRAPH = 0x02,
  OUT_SUMMARY_FILE = 0x04,
  OUT_EXEC_COUNTS = 0x08,
  OUT_ANNOTATED_SOURCE = 0x10,
  OUT_FILE_INFO = 0x20,
  OUT_FUNCTION_ORDER = 0x40,
  OUT_FILE_ORDER = 0x80,
};

// `input_kinds` bits.
enum : uint32_t {
  HAVE_HISTOGRAM = 0x1,
  HAVE_CALL_ARCS = 0x2,
  HAVE_BLOCK_COUNTS = 0x4,
};

enum data_file_format : int {
  FORMAT_AUTO = 0,
  FORMAT_TAGGED = 1,
  FORMAT_BSD = 2,
  FORMAT_BSD44 = 3,
  FORMAT_PROF = 4,
};

// Debug level bits.
enum : uint32_t {
  DBG_CYCLES = 0x0002,
  DBG_CYCLE_LINK = 0x0004,
  DBG_TALLY = 0x0010,
  DBG_ARC_COMPARE = 0x0020,
  DBG_SAMPLES = 0x0040,
  DBG_SYMBOLS = 0x0080,
  DBG_STATIC_CALLS = 0x0100,
  DBG_LOOKUP = 0x0200,
  DBG_PROPAGATE = 0x0400,
  DBG_BLOCKS = 0x0800,
  DBG_SPECS = 0x1000,
  DBG_SOURCE_SEARCH = 0x2000,
};

struct runweigh_settings {
  const char *whoami = "runweigh";
  const char *image_name = "a.out";
  const char *data_name = "gmon.out";
  uint32_t report_selection = 0;
  uint32_t explicit_report_flags = 0;
  uint32_t input_kinds = 0;
  bool line_granularity = false;
  bool no_static = false;
  bool functions_only = false;
  bool static_call_graph = false;
  bool traditional = false;
  bool print_descriptions = true;
  bool ignore_zeros = true;
  bool demangle = true;
  bool print_full_path = false;
  bool separate_files = false;
  bool all_lines = false;
  int width = 80;
  int table_length = 10;
  unsigned long min_count = 1;
  int file_format = FORMAT_AUTO;
  const char *symbol_table_file = nullptr;
  const char *function_map_file = nullptr;
  uint32_t debug_level = 0;
  bool first_output = true;
  std::vector<std::string> search_list;  // source directories
};
extern runweigh_settings rw;

inline bool debugging(uint32_t bits) { return (rw.debug_level & bits) != 0; }

// Ends the run; every fatal error comes here with status 1.  A harness may
// install a hook that does not return to the caller (it must not return).
[[noreturn]] void finish_and_exit(int status);
extern void (*finish_hook)(int status);
// Flushes standard output, prints the formatted text on standard error and
// ends the run with status 1.
[[noreturn]] void rw_fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Prints the C library's message for the name, then ends with status 1.
[[noreturn]] void rw_fatal_errno(const char *name);

// ---------------------------------------------------------------------------
// Symbols

struct source_file {
  source_file *next;
  char *name;
  uint64_t executions;
  int line_count;
  struct profile_symbol **lines;
};

struct call_arc;

constexpr int BLOCK_SLOTS = 10;

enum : uint32_t {
  SYMF_FUNCTION = 0x01,
  SYMF_STATIC = 0x02,
  SYMF_BLOCK_HEAD = 0x04,
  SYMF_MAPPED = 0x08,
  SYMF_PLACED = 0x10,
  // The name comes from debugging information, without the target's
  // leading character.
  SYMF_DEBUG_NAME = 0x20,
};

// The fields the call-graph and lookup passes touch for every arc come
// first, so that those passes read two cache lines of a record, not six.
struct profile_symbol {
  uint64_t address;
  uint64_t end_address;
  uint32_t flags;
  int top_order;
  uint64_t call_count;
  uint64_t self_calls;
  call_arc *parents;
  call_arc *children;
  profile_symbol *cycle_head;
  profile_symbol *next_member;
  double time;
  double child_time;
  double prop_fraction;
  double prop_self;
  double prop_child;
  int print_flag;
  int cycle_number;
  int index;
  int line;
  const char *name;
  source_file *file;
  // The name as reports print it, demangled on first need and kept to the
  // end of the run: a name shown on a million lines is demangled once.
  mutable const char *shown_name;
  uint64_t scaled_address;
  int uses;
  profile_symbol *next;
  profile_symbol *previous;
  uint64_t block_addresses[BLOCK_SLOTS];
  uint64_t block_counts[BLOCK_SLOTS];
};

struct profile_symbol_table {
  uint32_t len;
  profile_symbol *base;
  profile_symbol *limit;
};

extern profile_symbol_table symtab;  // the main table
extern source_file *first_source_file;

void symbol_init(profile_symbol *symbol);
void symtab_finalize(profile_symbol_table *table);
profile_symbol *sym_lookup(const profile_symbol_table *table, uint64_t address);
profile_symbol *dbg_sym_lookup(const profile_symbol_table *table, uint64_t address);
source_file *find_source_by_path(const char *name);
source_file *find_source_by_name(const char *name);
int print_symbol_name(const profile_symbol *symbol);
void print_symbol_label(const profile_symbol *symbol);
// A copy of a name that lives to the end of the run.
const char *keep_name(const char *name);
// Frees the main table's array and the source list.
void symtab_release();

// ---------------------------------------------------------------------------
// The program image

// Architecture numbers of the library that change how the tool reads code.
enum : int {
  ARCH_VAX = 3,
  ARCH_SPARC = 6,
  ARCH_MIPS = 8,
  ARCH_I386 = 9,
  ARCH_TAHOE = 13,
  ARCH_ALPHA = 37,
  ARCH_AARCH64 = 87,
};

struct program_image {
  zob *descriptor;
  zob_section *code;
  zob_symbol **symbols;  // null-terminated
  int64_t symbol_count;
  int min_insn_size;
  int entry_offset;
  bool has_line_info;  // debugging sections or line numbers to look in
};
extern program_image image;

struct function_map_entry {
  std::string function_name;
  std::string file_name;
  uint8_t flags;  // 0x1: first entry of its object file
};
extern std::vector<function_map_entry> function_map;

void load_program_image(const char *file_name);
int core_sym_class(zob_symbol *symbol);
// The class rule for a static symbol's name alone.
bool static_name_taken(const char *name);
void core_create_function_syms();
void core_create_line_syms();
void read_symbol_table_file(const char *file_name);
void read_function_map_file(const char *file_name);
int get_src_info(uint64_t address, const char **file_name, const char **function_name,
                 int *line);
uint64_t code_section_end();  // last address of the code section

// ---------------------------------------------------------------------------
// Profile data files

// How the data file stores numbers: the image's data byte order, its address
// size and whether 4-byte addresses widen with their sign.
struct data_layout {
  uint64_t (*get16)(const void *p);
  uint64_t (*get32)(const void *p);
  uint64_t (*get64)(const void *p);
  void (*put16)(uint64_t v, void *p);
  void (*put32)(uint64_t v, void *p);
  void (*put64)(uint64_t v, void *p);
  int address_size;  // 4 or 8
  bool sign_extend;
};
extern data_layout layout;
void layout_from_image(zob *z);
void layout_little_endian_32();  // for callers without an image

struct histogram_record {
  uint64_t lowpc;
  uint64_t highpc;
  uint32_t bins;
  std::vector<uint32_t> sums;
};

struct profile_data {
  std::vector<histogram_record> histograms;
  double bin_scale = 0;
  long profiling_rate = 0;
  char dimension_unit[16] = "seconds";
  char dimension_abbreviation = 's';
  uint32_t file_version = 0;
  bool warned_blocks = false;
};
extern profile_data profile;

void gmon_out_read(const char *file_name);
// Reads one data file from an open stream (not closed).
void gmon_read_stream(FILE *stream, const char *file_name);
void write_profile_file(const char *file_name);
bool in_histogram_range(uint64_t address);
void clip_to_histogram(uint64_t *start, uint64_t *end);
long measure_clock_rate();
extern long (*clock_rate_probe)();
// Forgets every histogram, arc and count read (for harnesses).
void profile_reset();

// ---------------------------------------------------------------------------
// Call arcs

// A cache line each: the call-graph passes follow arcs one by one.
struct alignas(64) call_arc {
  profile_symbol *parent;
  profile_symbol *child;
  uint64_t count;
  double time;
  double child_time;
  call_arc *next_parent;  // next arc into the same child
  call_arc *next_child;   // next arc out of the same parent
  bool placed;
};

extern std::vector<call_arc *> all_arcs;

void cg_tally(uint64_t frompc, uint64_t selfpc, uint64_t count);
call_arc *arc_lookup(profile_symbol *parent, profile_symbol *child);
void arc_add(profile_symbol *parent, profile_symbol *child, uint64_t count);
void arcs_release();

// Each main-table symbol's children and parents lists as arrays in list
// order (newest first), made from the arcs in creation order: the passes of
// the call graph read them instead of following the lists arc by arc.
struct arc_adjacency {
  std::vector<uint32_t> child_start;   // symbol i: children[child_start[i] ..
  std::vector<call_arc *> children;    //   child_start[i + 1])
  std::vector<profile_symbol *> callees;  // the child of each of children
  std::vector<uint32_t> parent_start;
  std::vector<call_arc *> parents;
  struct caller {
    profile_symbol *parent;
    uint64_t count;
  };
  std::vector<caller> callers;  // the parent and count of each of parents
};
void build_arc_adjacency(arc_adjacency *adjacency);
// Set when a report has relinked the lists, which then no longer follow
// creation order.
extern bool arc_lists_relinked;

// ---------------------------------------------------------------------------
// Symbol specifications

enum spec_table : int {
  INCL_GRAPH = 0,
  EXCL_GRAPH,
  INCL_ARCS,
  EXCL_ARCS,
  INCL_FLAT,
  EXCL_FLAT,
  INCL_TIME,
  EXCL_TIME,
  INCL_ANNO,
  EXCL_ANNO,
  INCL_EXEC,
  EXCL_EXEC,
  SPEC_TABLE_COUNT,
};

struct spec_side {
  int last_entry;
  profile_symbol *last_match;
  profile_symbol *first_entry;
  profile_symbol pattern;
};

struct symbol_spec {
  symbol_spec *next;
  char *text;
  int table;
  bool has_right;
  spec_side left;
  spec_side right;
};

extern symbol_spec *symbol_specs;
extern profile_symbol_table syms[SPEC_TABLE_COUNT];
extern profile_symbol_table arc_target_table;

void add_symbol_spec(const char *text, int table);
void sym_id_parse();
bool arc_spec_present(const profile_symbol_table *table, profile_symbol *parent,
                      profile_symbol *child);
// In INCL_kind, or INCL_kind empty and not in EXCL_kind.
bool symbol_selected(int include_table, uint64_t address);
