// Runs the coverage tool's input steps inside the test process, so the
// records they build can be looked at; the tables go when the value does.
#pragma once

#include <string>

#include "tally_fixture.h"
#include "vorc/tallyrep/tallyrep.h"

namespace tallytest {

class processed_input {
 public:
  // Reads dir/name's notes and data files as one input of a run.
  processed_input(const tally_dir &dir, const std::string &name) { process_input_object(dir.file(name).c_str()); }
  ~processed_input() { release_tally_tables(); }
  processed_input(const processed_input &) = delete;
  processed_input &operator=(const processed_input &) = delete;

  tally_function *function(const std::string &name) const {
    for (tally_function *f = tally.functions; f != nullptr; f = f->next)
      if (name == f->name) return f;
    return nullptr;
  }
  static int64_t count(const tally_function *f, uint32_t block) { return f->blocks[block].count; }
  // The arc from one block to another.
  static const tally_arc *arc(const tally_function *f, uint32_t from, uint32_t to) {
    for (const tally_arc *a = f->blocks[from].outgoing; a != nullptr; a = a->next_outgoing)
      if (a->target == &f->blocks[to]) return a;
    return nullptr;
  }
};

}  // namespace tallytest
