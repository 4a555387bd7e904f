// The archive tool, built as the index tool (symmark) or as the archive tool
// with librarian scripts (packle): its settings, the emulation hooks, the
// member operations and the archive rewrite.
#pragma once

#include <cstdio>
#include <string>

#include "zob/zob.h"
#include "zob/zob_archive.h"

enum archive_operation {
  ARCHIVE_OP_NONE,
  ARCHIVE_OP_DELETE,
  ARCHIVE_OP_REPLACE,
  ARCHIVE_OP_PRINT,
  ARCHIVE_OP_QUICK_APPEND,
  ARCHIVE_OP_MOVE,
  ARCHIVE_OP_TABLE,
  ARCHIVE_OP_EXTRACT,
};

enum insert_position { INSERT_DEFAULT, INSERT_BEFORE, INSERT_AFTER, INSERT_AT_END };

struct archive_tool_state {
  archive_operation operation = ARCHIVE_OP_NONE;
  bool alters = false;  // d, m, q, r
  insert_position position = INSERT_DEFAULT;
  const char *position_name = nullptr;
  int symbol_map_request = 0;  // s 1, S -1
  int deterministic = -1;      // D 1, U 0
  bool verbose = false;
  bool silent_create = false;
  bool newer_only = false;
  bool preserve_dates = false;
  bool full_path = false;
  bool truncate_names = false;
  bool make_thin = false;
  bool counted_names = false;
  bool mri_mode = false;
  bool show_help = false;
  bool show_version = false;
  bool touch = false;  // -t of the index mode
  int counted_instance = 0;
  const char *target = nullptr;
};

// What the exit handler removes when a run ends before a write completes.
struct archive_cleanup_state {
  const char *file_name = nullptr;
  zob *descriptor = nullptr;
  FILE *stream = nullptr;
};

extern archive_tool_state archive_tool;
extern archive_cleanup_state archive_cleanup;

// Emulation hooks; a null slot does nothing and answers false.
struct archive_emulation {
  void (*show_usage)(FILE *stream);
  bool (*append_member)(zob **slot, const char *file_name, const char *target, bool verbose,
                        bool flatten);
  bool (*replace_member)(zob **slot, const char *file_name, const char *target, bool verbose);
  bool (*parse_option)(const char *argument);
};

extern const archive_emulation default_emulation;
void emulation_show_usage(FILE *stream);
bool emulation_append(zob **slot, const char *file_name, const char *target, bool verbose,
                      bool flatten);
bool emulation_replace(zob **slot, const char *file_name, const char *target, bool verbose);
bool emulation_parse_option(const char *argument);
// Closes the member files the emulation opened, which otherwise stay open to
// the end of the program: for a caller that runs operations one after
// another in one process.
void close_member_files();

// Exit handlers, run newest first by exit_with_cleanup.
int register_exit_handler(void (*handler)());
void run_exit_handlers();
void remove_partial_output();

// The operation the settings name, on the archive named (opened for
// reading or for change as the operation needs), with the member files
// named.  The archive descriptor, which a rewrite has closed; a missing
// archive ends the run.
zob *run_archive_operation(const char *archive_name, char **files, int count);

// The whole program; index_mode picks symmark or packle.
int symmark_main(int argc, char **argv, bool index_mode);
// The mode a negative build setting takes from the invocation name.
bool index_mode_from_name(const char *invocation);

// Command lines.  Both answer the index of the first operand.
int parse_index_options(int argc, char **argv);
int parse_archive_options(int argc, char **argv);
[[noreturn]] void show_index_usage(bool help);
[[noreturn]] void show_archive_usage(bool help);
// The first operand of packle split into one option per letter; a new vector
// when it was split, else argv.
char **split_first_operand(int *argc, char **argv);

// Opening, rewriting and indexing archives.  An archive opened to be read
// only has none of its members read yet.
zob *open_archive_to_read(const char *archive_name);
zob *open_archive_for_update(const char *archive_name, const char *first_file);
void rewrite_archive_via_temp(zob *archive);
int rebuild_archive_index(const char *archive_name);
int update_archive_map_timestamp(const char *archive_name);

// Member operations of the archive mode.
// The part after the last '/', cut to the archive target's name limit
// with f.
std::string matching_member_name(const char *path, const zob *archive);
zob **member_insert_position(zob **head, insert_position position, const char *name);
// A member as the operations that only read see it: its name, what its
// header says and where its bytes are: in `source` from `data_start` on
// (the archive itself, or the member's own descriptor from 0).
struct listed_member {
  const char *name;
  const zob_archive_member_info *info;
  zob *source;
  uint64_t data_start;
  const char *archive_name;  // for messages
  zob_archive_member_info *owned;  // the walk's record, or null
};
// Walks the archive once (an ordinary archive header to header, with no
// descriptor per member) and applies `operation` to every member, or to the
// one each name given picks.  The error that ended the walk: "No more
// archived files" at the end, else a fault after the members before it.
zob_error_code apply_to_named_members(zob *archive, void (*operation)(const listed_member &member),
                                      char **files, int count);
void delete_members(zob *archive, char **files, int count);
void move_members(zob *archive, char **files, int count);
void replace_or_add_members(zob *archive, char **files, int count, bool quick);
void print_member_data(const listed_member &member);
// Small members are still in the buffer: a failed write of them shows here.
void finish_printed_members();
void print_member_summary(const listed_member &member);
void extract_member(const listed_member &member);
void extract_member_file(zob *member);
// Whether a member name may become a file name when extracted.
bool extraction_name_is_safe(const char *name);
// The status of each extraction: 1 once a member was refused.
extern int extraction_status;

// Librarian scripts.
extern bool mri_interactive;
int mri_script_parse();
void mri_exit_unless_interactive();
