// The display switches and dump requests of one run, and the per-object
// display entry.
#pragma once

#include <cstdint>
#include <cstdio>

enum dump_bits : unsigned char {
  DUMP_HEX = 0x01,
  DUMP_DEBUG = 0x04,
  DUMP_STRINGS = 0x08,
  DUMP_RELOCATED = 0x10,
};

struct named_dump_request {
  char *name;
  unsigned char bits;
  named_dump_request *next;
};

// Each switch counts the options that turned it on.
struct display_switches {
  int show_file_header;
  int show_sections;
  int show_section_details;
  int show_section_groups;
  int show_segments;
  int show_symbols;
  int show_dyn_symbols;
  int show_relocs;
  int show_unwind;
  int show_dynamic;
  int show_version_info;
  int show_histogram;
  int show_arch_specific;
  int show_notes;
  int show_archive_index;
  int use_dynamic_info;
  int dump_request_count;
  int dump_all_debug;
  int show_file_names;

  // Requests by section number, for the current object and as given on
  // the command line; requests by name, the last one given first.
  unsigned char *dump_request_table;
  std::uint32_t dump_request_length;
  unsigned char *cmdline_dump_requests;
  std::uint32_t cmdline_dump_length;
  named_dump_request *named_dump_requests;
};

extern display_switches switches;

void add_dump_request(const char *text, unsigned char bits);
void add_dump_request_by_number(std::uint32_t section, unsigned char bits);

// Whether any display switch or dump request is on.
bool any_display_requested();

// Displays one file named on the command line: an ELF object or an archive
// of them; 0 or 1.
int process_file(const char *path);

// The library lists of the current object's loaded section headers.
void show_library_lists(std::FILE *stream);

// Displays the ELF object that starts at object.object_offset in stream;
// 1 when its file header is unreadable or not ELF, else 0.
int process_object(const char *name, std::FILE *stream);
