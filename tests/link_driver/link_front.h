// The test link driver's front end: what a linker front end does around the
// library's link entry points (open inputs, add symbols, map and place the
// output sections, run the final link).  Only its PE side is built so far.
#pragma once

#include <string>
#include <vector>

struct link_options {
  std::string output = "a.out";
  std::string target;
  bool relocatable = false;
  bool dll = false;
  std::string entry = "_start";
  bool base_given = false;
  uint64_t base = 0;
  std::vector<std::string> search_dirs;
  std::string base_file;  // receives the addresses needing base relocations
  // Images larger than this are refused (a PE32 image stays below 2 GiB).
  uint64_t max_image_size = 0x80000000;
  // The job's strip and discard modes (ZOB_STRIP_*, ZOB_DISCARD_*), set by
  // callers in the same process: the command line has no switch for them.
  uint32_t strip = 0;
  uint32_t discard = 0;
  std::vector<std::string> inputs;  // files, and "-lNAME" in place
};

// Parses argv; false with a message for a usage error.
bool link_parse_args(int argc, char **argv, link_options *options, std::string *error);

// Runs the link; false with the message ("FILE: TEXT") when it fails.
bool link_run(const link_options &options, std::string *error);
