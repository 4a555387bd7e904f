// A test link front end: the command line, library search, the section map
// and the steps a linker runs around the library's link entry points.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zob/zob.h"
#include "zob/zob_link.h"

struct link_input {
  std::string path;
  bool as_needed = false;
  bool static_only = false;  // a -l after -static
};

struct link_options {
  std::string output = "a.out";
  std::string target = "elf32-i386";
  bool is_static = false, shared = false, pie = false, relocatable = false;
  std::string entry = "_start";
  bool base_given = false;
  uint64_t base = 0;
  std::vector<std::string> lib_dirs;
  std::vector<link_input> inputs;
  std::string dynamic_linker, soname, rpath;
  std::vector<std::string> job_fields;  // FIELD or FIELD=VALUE, in order
  // For suites: an ELF link table instead of the output target's, and a
  // call after the inputs' symbols are in whose status ends the run.
  bool elf_link_table = false;
  std::function<int(zob_link_job &)> after_add;
  // For suites: a call before the dynamic steps (a version tree, say), and
  // one after them whose status ends the run.
  std::function<void(zob_link_job &)> before_dynamic;
  std::function<int(zob_link_job &)> after_sizing;
};

// 0 when the arguments parse; 2 with a usage message on standard error.
int link_parse_args(const std::vector<std::string> &args, link_options *options);

// The path of -lNAME in the -L folders, or "" ("cannot find -lNAME").
std::string link_find_library(const link_options &options, const std::string &name,
                              bool static_only);

// Sets one --job field; false for a field no link job has.
bool link_set_job_field(zob_link_job *job, const std::string &field);

// One output section of the map: what placement reads and sets.
struct placed_section {
  std::string name;
  bool alloc = true, code = false, write = false, tls = false, nobits = false;
  uint64_t size = 0;
  uint32_t align_power = 0;
  uint64_t vma = 0;
  size_t origin = 0;  // the caller's own index of what it stands for
};

// The map rank of an output section name; sections of equal rank keep
// their order.  Unallocated sections sort last.
int link_map_rank(const placed_section &section);

// Orders the sections by the map and gives each allocated one its address:
// from `base` + `headers`, each at its alignment, the writable part on a
// new page, `.tbss` taking no room from what follows.
void link_place_sections(std::vector<placed_section> *sections, uint64_t base, uint64_t headers,
                         uint64_t page_size);

// Places the sections at the output's base, after its headers, with its
// page size.
void link_place_for_output(zob *output, zob_link_job *job, const link_options &options,
                           std::vector<placed_section> *places);

// Gathers the inputs' sections into output sections by the map and, but
// for -r, gives them addresses; false on failure.
bool link_map_and_place(zob *output, zob_link_job *job, const link_options &options);

// The dynamic steps after the map: planning (and `.interp` replacement);
// then, after the discard pass, placement, the sizing of the dynamic
// symbols and placement again.  False on failure.
bool link_plan_dynamic(zob *output, zob_link_job *job, const link_options &options);
bool link_size_dynamic(zob *output, zob_link_job *job, const link_options &options);
// Sizes the output sections from their inputs again and gives them their
// addresses anew.
void link_place_again(zob *output, zob_link_job *job, const link_options &options);

// Common symbols become definitions in their files' COMMON sections (not
// in a relocatable link).
bool link_place_commons(zob_link_job *job, const link_options &options);

// The output's machine and entry, then the final link; false on failure.
bool link_final(zob *output, zob_link_job *job, const link_options &options);

// Runs the whole link; the exit status (0, 1).
int link_run(const link_options &options);
