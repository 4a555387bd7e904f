// A frame-editing link set up by hand: an i386 output with `.eh_frame` and
// `.text`, inputs placed in them (or discarded), and the frame steps run on
// each input's `.eh_frame`.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/zob_elf/elf_fixtures.h"
#include "zob/elf/link/elf_eh_frame.h"
#include "zob/zob_link.h"

namespace ehtest {

// The formats the link printed, in order.
extern std::vector<std::string> printed;

struct eh_link {
  explicit eh_link(const testsupport::scratch_dir &dir, bool shared = false);
  ~eh_link();
  eh_link(const eh_link &) = delete;
  eh_link &operator=(const eh_link &) = delete;

  // Opens an object and places its sections; those named in `dropped`
  // go to the absolute section.
  zob *add(const std::string &path, const std::set<std::string> &dropped = {});
  // Gives the input's globals link entries, as adding its symbols would:
  // defined in their section, or undefined.
  void enter_globals(zob *input);
  // Parses (and prunes) every `.eh_frame` of the input.
  void parse(zob *input, bool prune);
  // Opens an object, places it and parses its frames.
  zob *add_parsed(const std::string &path);
  // Starts parsing, then parses (and prunes) every input in order.
  void parse_all(bool prune);
  zob_elf_eh_frame_link_state *state() { return _zob_elf_eh_state(&job); }
  // The edited section's bytes: its input bytes, as relocated by `patch`
  // (offset, value) pairs, rewritten.
  std::string rewrite(zob_section *section,
                      const std::vector<std::pair<uint32_t, uint32_t>> &patch = {});

  zob *output = nullptr;
  zob_section *out_eh = nullptr, *out_text = nullptr;
  zob_link_hooks hooks{};
  zob_link_job job{};
  std::vector<zob *> inputs;
};

zob_section *eh_frame_of(zob *input);
const zob_elf_eh_frame_section_map *map_of(zob *input);
std::string hex(const std::string &bytes);
// Assembles a `.s` text with clang for i686.
std::string assemble(const testsupport::scratch_dir &dir, const std::string &name,
                     const std::string &source);

}  // namespace ehtest
