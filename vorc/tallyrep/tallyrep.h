// The coverage report tool: its program-wide state, the records of functions,
// blocks, arcs and sources, and the operations its files share.
#pragma once

#include <cstdint>
#include <cstdio>

#include "vorc/diagnostics/diagnostics.h"

struct tally_block;

struct tally_arc {
  tally_block *source;
  tally_block *target;
  int64_t count;
  int64_t cycle_count;
  unsigned count_known : 1;
  unsigned no_counter : 1;
  unsigned fake : 1;
  unsigned fall_through : 1;
  unsigned is_throw : 1;
  unsigned call_no_return : 1;
  unsigned nonlocal_return : 1;
  unsigned unconditional : 1;
  unsigned in_cycle : 1;
  tally_arc *next_on_line;
  tally_arc *next_outgoing;
  tally_arc *next_incoming;
};

struct tally_block {
  tally_arc *outgoing;
  tally_arc *incoming;
  int64_t unsolved_outgoing;
  int64_t unsolved_incoming;
  int64_t count;
  unsigned flags : 12;
  unsigned count_known : 1;
  unsigned on_valid_chain : 1;
  unsigned on_invalid_chain : 1;
  unsigned exceptional : 1;
  unsigned call_site : 1;
  unsigned call_return : 1;
  unsigned nonlocal_return_target : 1;
  // The line encoding while lines are read and credited: line numbers, and
  // pairs (0, source index) where the source changes.
  uint32_t *line_encoding;
  uint32_t line_entries;
  // The cycle search's state once the encoding is gone.
  tally_arc *reached_by;
  uint32_t line_id;
  // Marks the blocks that can lead back to the cycle search's start block.
  unsigned chain_visit : 1;
  tally_block *chain;
};

struct tally_function {
  char *name;
  uint32_t identifier;
  uint32_t line_checksum;
  uint32_t graph_checksum;
  unsigned catch_flag : 1;
  tally_block *blocks;
  uint32_t block_count;
  uint32_t blocks_executed;
  int64_t *counters;
  uint32_t counter_count;
  uint32_t first_line;
  uint32_t source_index;
  tally_function *next_in_source;
  tally_function *next;
};

struct tally_coverage {
  int32_t lines;
  int32_t lines_executed;
  int32_t branches;
  int32_t branches_executed;
  int32_t branches_taken;
  int32_t calls;
  int32_t calls_executed;
  const char *name;
};

struct tally_line {
  int64_t count;
  // Branch arcs (through next_on_line) or, with all blocks, blocks (through chain).
  tally_arc *branches;
  tally_block *blocks;
  unsigned exists : 1;
  unsigned unexceptional : 1;
};

struct tally_source {
  char *name;
  int64_t time;
  tally_line *lines;
  uint32_t line_count;
  tally_coverage coverage;
  tally_function *functions;
};

struct tally_name_entry {
  char *name;
  uint32_t source_index;
};

// The whole run's state: options, the current input, the tables.
struct tally_state {
  bool all_blocks = false;
  bool branches = false;
  bool counts = false;
  bool progress = false;
  bool function_summaries = false;
  bool long_names = false;
  bool write_listings = true;
  const char *object_directory = nullptr;
  bool preserve_paths = false;
  bool relative_only = false;
  const char *source_prefix = nullptr;
  std::size_t source_prefix_length = 0;
  bool unconditional = false;
  bool multiple_inputs = false;

  char *notes_name = nullptr;
  char *data_name = nullptr;
  int64_t notes_time = 0;
  uint32_t notes_stamp = 0;
  bool no_data_file = false;
  bool listing_lost = false;  // a listing could not be written: the run ends with 1
  uint32_t program_count = 0;
  uint32_t run_count = 0;

  tally_name_entry *names = nullptr;
  uint32_t name_count = 0;
  uint32_t name_room = 0;
  tally_source *sources = nullptr;
  uint32_t source_count = 0;
  uint32_t source_room = 0;

  // The current input's functions while its files are read, then the run's.
  tally_function *input_functions = nullptr;
  tally_function *functions = nullptr;
  tally_function *functions_tail = nullptr;

  uint32_t line_total = 0;
  uint32_t lines_executed_total = 0;
  bool newer_source_explained = false;
  // Line numbers above this make a notes file corrupt, so that no line table
  // grows beyond what memory can hold.
  uint32_t line_limit = 1u << 24;

  char *source_line_buffer = nullptr;
  std::size_t source_line_room = 0;
};

extern tally_state tally;

// Record tags.
enum tally_record_tag : uint32_t {
  TLY_REC_FUNCTION = 0x01000000,
  TLY_REC_BLOCKS = 0x01410000,
  TLY_REC_ARCS = 0x01430000,
  TLY_REC_LINES = 0x01450000,
  TLY_REC_ARC_COUNTS = 0x01a10000,
  TLY_REC_PROGRAM_SUMMARY = 0xa3000000,
};

constexpr uint32_t tally_notes_magic = 0x746c796e;  // "tlyn"
constexpr uint32_t tally_data_magic = 0x746c7964;   // "tlyd"
constexpr uint32_t tally_version = 0x3430382a;      // "408*"

// Arc flags in the notes file.
constexpr uint32_t tally_arc_no_counter = 1;
constexpr uint32_t tally_arc_fake = 2;
constexpr uint32_t tally_arc_fall_through = 4;

// Unlocked streams and block copies.
void set_stream_unlocked(std::FILE *stream);
void unlock_given_stream(std::FILE *stream);
void unlock_standard_streams();
std::FILE *open_stream_unlocked(const char *path, const char *mode);
std::FILE *open_fd_stream_unlocked(int descriptor, const char *mode);
std::FILE *reopen_stream_unlocked(const char *path, const char *mode, std::FILE *stream);
int print_notice(std::FILE *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
void *xdup_block(const void *source, std::size_t copy_size, std::size_t allocation_size);

// Internal errors go through the message module, which names the failed
// check's operation and where it sits.
#define TALLY_INTERNAL_ABORT(op) MESSAGE_INTERNAL_ABORT(op)

// The word reader of notes and data files.
int tallyrep_open(const char *name);
const uint32_t *tallyrep_read_words(uint64_t count);
uint32_t tallyrep_get_word();
const char *tallyrep_get_string();
int64_t tallyrep_get_counter();
uint64_t tallyrep_position();
void tallyrep_sync(uint64_t base, uint64_t length);
void tallyrep_file_close();
bool tallyrep_is_open();
// Words between the read position and the end of the file.
uint64_t tallyrep_words_left();
uint32_t tallyrep_swap_word(uint32_t word);
// Reads the magic word; a byte-reversed match makes every later word reversed.
bool tallyrep_read_magic(uint32_t magic);

tally_function *read_notes_records();
void read_count_data(tally_function *functions);

// The flow graph.
void propagate_arc_counts(tally_function *function);
void mark_exceptional_blocks(tally_block *blocks, uint32_t block_count);
void free_function_record(tally_function *function);

// Sources, line counts and summaries.
uint32_t lookup_source_file(const char *name);
char *normalize_path_name(const char *path);
void add_function_to_source(tally_function *function);
void extend_source_line_counts(const tally_function *function);
void credit_block_lines(tally_coverage *coverage, tally_function *function);
void total_source_lines(tally_source *source);
void accumulate_branch_counts(tally_coverage *coverage, const tally_arc *arc);
void print_coverage_summary(const tally_coverage *coverage, const char *title);
void print_lines_executed(int64_t total, int64_t executed);
const char *format_percentage(int64_t top, int64_t bottom, int places);

// Annotated listings.
char *build_listing_name(const char *input_name, const char *display_name);
void write_or_remove_listing(const char *input_name, tally_source *source);
void write_annotated_listing(std::FILE *stream, tally_source *source);
int print_branch_line(std::FILE *stream, int index, const tally_arc *arc);
const char *read_source_line(std::FILE *stream);

// The driver.
void derive_input_file_names(const char *input_name);
void process_input_object(const char *input_name);
void emit_coverage_results(const char *input_name);
void release_tally_tables();
int tallyrep_main(int argc, char **argv);
