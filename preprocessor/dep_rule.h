// The make rule collected while files are stacked: targets, dependencies
// simplified by a search path and quoted for make, the wrapped rule, phony
// rules, and the binary dependency list kept beside precompiled headers.
#pragma once

#include <cstdint>
#include <cstdio>

struct dep_record {
  char **targets;
  uint32_t target_count, target_cap;
  char **deps;
  uint32_t dep_count, dep_cap;
  char **vpaths;
  uint64_t *vpath_lens;
  uint32_t vpath_count, vpath_cap;
};

dep_record *rule_new();
void rule_free(dep_record *record);
void rule_add_target(dep_record *record, const char *text, bool quote);
// Only while there is no target: "-" for the empty name, else the base name with its
// suffix made ".o".
void rule_add_default_target(dep_record *record, const char *main_file);
void rule_add_prereq(dep_record *record, const char *text);
// Splits at every ':'; empty pieces count, but a final ':' adds none.
void rule_add_search_dir(dep_record *record, const char *text);
// A maximum of 1 to 33 counts as 34; 0 writes one line.
void rule_write(const dep_record *record, std::FILE *stream, unsigned maximum);
void rule_write_phony(const dep_record *record, std::FILE *stream);
int rule_save(const dep_record *record, std::FILE *stream);
// Dependencies equal to own_name are skipped (none when it is null).
int rule_restore(dep_record *record, std::FILE *stream, const char *own_name);
