// What the programs built on the object-file library share: messages that
// start with the program name, reports of library failures, target and
// architecture lists, the -i matrix, archive member lines, address options,
// input-file checks and temporary names beside an output.
#pragma once

#include <sys/types.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "quarrix/tool_banner/tool_banner.h"
#include "zob/zob.h"

// Each message flushes standard output first, then goes to standard error.
void tool_vreport(const char *format, va_list args);
void tool_nonfatal(const char *format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void tool_fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));
// "prog: text: library message", or "prog: library message" without text.
void tool_library_error(const char *text);
[[noreturn]] void tool_library_fatal(const char *text);
// "prog:file[section]: message: library message"; the file name defaults to
// the descriptor's archive(member) name, the section and message are optional.
void tool_library_error_at(const char *file_name, zob *z, zob_section *section,
                           const char *format, ...);
void tool_list_matching_formats(char **names);

// Locales from the environment, the program name, response files
// expanded (a new argv the caller frees when it differs) and the default
// target set.
void tool_start_program(int *argc, char ***argv);

void tool_set_default_target();
void tool_list_supported_targets(const char *program_name, FILE *stream);
void tool_list_supported_architectures(const char *program_name, FILE *stream);
// The -i listing; 1 when trying some target failed.
int tool_display_target_info();

// With `verbose`, the mode, owner, size and time of the member before its name.
void tool_print_member_description(FILE *stream, zob *member, bool verbose);
// The same line from a member's name and what its header says (null: the
// name alone).
void tool_print_member_line(FILE *stream, const char *name, const struct stat *header);
// Ten characters, no terminator.
void tool_mode_string(mode_t mode, char *out);
uint64_t tool_parse_address(const char *text, const char *option_name);
// The size of an input file, or -1 after a message when it is missing or not
// an ordinary file.
int64_t tool_file_size(const char *path);
// "archive(member)" for an archive member, else the file name; the text
// lives until the next call.
const char *zob_get_archive_filename(const zob *z);

// "dir/stXXXXXX" beside the file (a heap text).
char *temp_name_template(const char *file_name);
// The two make the file or folder and note it among the names a signal
// removes (tool_note_made); replace_output_file forgets a temporary it puts
// in place, and a caller that removes one itself forgets it.
char *tool_make_temp_file_name(const char *file_name);
char *tool_make_temp_dir(const char *file_name);
