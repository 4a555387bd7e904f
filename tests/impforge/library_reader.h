// Import libraries read back through the object-file library: each member's
// sections with their contents and relocations, and its symbols.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "zob/zob.h"

namespace impforgetest {

// Opens an archive with the object-file library and turns each member recognized as an object into
// plain values that a test can compare. read_library walks the archive and hands such members to
// read_member, which reads the symbol table first and then each section with its relocations.
// Names and bytes are copied into the views, so these stay usable after the archive is closed.
struct reloc_view {
  uint64_t address;
  std::string kind;    // the howto's name
  std::string symbol;
};

struct section_view {
  uint64_t size = 0;
  uint32_t flags = 0;
  std::string contents;  // empty unless the section has contents
  std::vector<reloc_view> relocs;
};

struct member_view {
  std::string name;
  std::map<std::string, section_view> sections;
  std::vector<std::string> globals;    // defined global symbols
  std::vector<std::string> undefined;
};

inline member_view read_member(zob *member) {
  member_view view;
  view.name = member->filename != nullptr ? member->filename : "";
  int64_t bound = member->target->symbol_table_size(member);
  // The bound counts bytes, so it is divided by the pointer size; the extra slot keeps data()
  // usable even when there are no symbols.
  std::vector<zob_symbol *> symbols(bound > 0 ? static_cast<size_t>(bound) / sizeof(zob_symbol *) + 1 : 1);
  int64_t count = bound > 0 ? member->target->fill_symbol_table(member, symbols.data()) : 0;
  for (int64_t i = 0; i < count; i++) {
    zob_symbol *s = symbols[static_cast<size_t>(i)];
    // Tested before the global flag, so an undefined symbol never lands among the globals; a
    // symbol that is neither is dropped.
    if (s->section == &zob_und_section)
      view.undefined.push_back(s->name);
    else if (s->flags & SYM_GLOBAL)
      view.globals.push_back(s->name);
  }
  for (zob_section *s = member->sections; s != nullptr; s = s->next) {
    // Sections of the same name share one entry: the later size and flags win, while relocations
    // pile up.
    section_view &sv = view.sections[s->name];
    sv.size = s->size;
    sv.flags = s->flags;
    if ((s->flags & SEC_CONTENTS) && s->size != 0) {
      sv.contents.resize(s->size);
      EXPECT_TRUE(zob_section_get_contents(member, s, sv.contents.data(), 0, s->size));
    }
    int64_t reloc_bound = member->target->reloc_table_size(member, s);
    if (reloc_bound <= 0) continue;
    std::vector<zob_reloc_entry *> relocs(static_cast<size_t>(reloc_bound) / sizeof(void *) + 1);
    // Relocations reach their symbols through the table filled above, which must stay alive until
    // the names are copied.
    int64_t n = zob_read_relocs(member, s, relocs.data(), symbols.data());
    for (int64_t i = 0; i < n; i++) {
      zob_reloc_entry *r = relocs[static_cast<size_t>(i)];
      sv.relocs.push_back({r->address, r->howto != nullptr ? r->howto->name : "?",
                           r->sym_ptr_ptr != nullptr && *r->sym_ptr_ptr != nullptr ? (*r->sym_ptr_ptr)->name : "?"});
    }
  }
  return view;
}

// The members in archive order; empty when the file is no archive.
inline std::vector<member_view> read_library(const std::string &path) {
  std::vector<member_view> members;
  zob_library_init();
  zob *archive = zob_open_read(path.c_str(), nullptr);
  if (archive == nullptr) return members;
  if (zob_recognize(archive, zob_format_archive)) {
    zob *previous = nullptr;
    for (zob *m = zob_archive_next_member(archive, nullptr); m != nullptr;
         m = zob_archive_next_member(archive, m)) {
      if (zob_recognize(m, zob_format_object)) members.push_back(read_member(m));
      previous = m;
    }
    (void)previous;
  }
  zob_close(archive);
  return members;
}

}  // namespace impforgetest
