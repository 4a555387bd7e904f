// In-memory files whose symbols the test lists, a link job over a generic
// link symbol table, and a log of every hook the link calls.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "zob/core/target_defaults.h"

namespace linktest {

// The symbols of a test file hang off its user data.
inline std::vector<zob_symbol *> &symbols_of(zob *z) {
  // The test_file constructor sets user_data to its vector; on a file made another way this cast
  // would not hold.
  return *static_cast<std::vector<zob_symbol *> *>(z->user_data);
}

// The size is in bytes, with one slot more than there are symbols for the closing null: 3 symbols
// need 4 pointers.
inline int64_t listed_table_size(zob *z) {
  return static_cast<int64_t>((symbols_of(z).size() + 1) * sizeof(zob_symbol *));
}

// The table must have room for listed_table_size bytes. The count returned leaves out the closing
// null.
inline int64_t listed_fill(zob *z, zob_symbol **table) {
  size_t n = 0;
  for (zob_symbol *s : symbols_of(z)) table[n++] = s;
  table[n] = nullptr;
  return static_cast<int64_t>(n);
}

// Symbol reading is redirected to the test's list; what is not set here comes from the default
// little-endian target.
constexpr zob_target make_listed_target(char leading_char) {
  zob_target t = _zob_default_target(zob_endian_little);
  t.target_name = "test-listed";
  t.symbol_leading_char = leading_char;
  t.symbol_table_size = listed_table_size;
  t.fill_symbol_table = listed_fill;
  return t;
}

inline const zob_target *listed_target() {
  static constexpr zob_target t = make_listed_target(0);
  return &t;
}
inline const zob_target *underscore_target() {
  static constexpr zob_target t = make_listed_target('_');
  return &t;
}

// Copying is deleted below because user_data holds the address of this object's own symbols
// member. A copy would share z, whose user_data would still name the first object's vector, and
// both destructors would delete it.
struct test_file {
  zob *z;
  std::vector<zob_symbol *> symbols;
  zob_section *text;
  zob_section *data;

  explicit test_file(const char *name, const zob_target *target = listed_target()) {
    z = _zob_new_descriptor();
    // The pointer is stored, not the text, so name must outlive the file; string literals do.
    z->filename = name;
    z->target = target;
    // Set directly, since there are no bytes to recognize a format from.
    z->format = zob_format_object;
    z->direction = zob_dir_read;
    z->user_data = &symbols;
    text = zob_section_create_with_flags(z, ".text", SEC_CODE);
    data = zob_section_create_with_flags(z, ".data", SEC_DATA);
  }
  ~test_file() { _zob_delete(z); }
  test_file(const test_file &) = delete;
  test_file &operator=(const test_file &) = delete;

  // The link reads the symbols in the order of the add calls.
  zob_symbol *add(const char *name, zob_section *section, uint64_t value, uint32_t flags) {
    zob_symbol *s = _zob_generic_new_symbol(z);
    s->name = name;
    s->section = section;
    s->value = value;
    s->flags = flags;
    symbols.push_back(s);
    return s;
  }
  zob_symbol *global(const char *name, uint64_t value = 0) {
    return add(name, text, value, SYM_GLOBAL);
  }
  // The section is what makes the symbol undefined; the flags stay 0.
  zob_symbol *undefined(const char *name) { return add(name, &zob_und_section, 0, 0); }
  // A common has no address yet, so value carries its size.
  zob_symbol *common(const char *name, uint64_t size) {
    return add(name, &zob_com_section, size, SYM_GLOBAL);
  }
};

// Everything the hooks were told, one line per call.
inline std::string &hook_log() {
  // One string serves the whole test program, so text from an earlier test stays until a test_link
  // is constructed or a test clears it.
  static std::string log;
  return log;
}
inline void note(const char *format, ...) {
  // Longer text is cut to 511 characters; the newline is added afterwards.
  char line[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  hook_log() += line;
  hook_log() += '\n';
}
inline const char *file_name(const zob *z) { return z != nullptr ? z->filename : "-"; }

inline bool on_member(zob_link_job *, zob *member, const char *name, zob **) {
  note("member %s for %s", file_name(member), name);
  return true;
}
inline bool on_duplicate(zob_link_job *, zob_link_symbol *symbol, zob *z, zob_section *,
                         uint64_t value) {
  note("duplicate %s %s %llu", symbol->root.string, file_name(z),
       static_cast<unsigned long long>(value));
  return true;
}
// The kind is logged as a number, so expected lines depend on the enumerator's value.
inline bool on_common(zob_link_job *, zob_link_symbol *symbol, zob *z,
                      zob_link_symbol_kind kind, uint64_t size) {
  note("common %s %s kind %d size %llu", symbol->root.string, file_name(z), kind,
       static_cast<unsigned long long>(size));
  return true;
}
inline bool on_set(zob_link_job *, zob_link_symbol *symbol, zob_reloc_id code, zob *z,
                   zob_section *, uint64_t value) {
  note("set %s %u %s %llu", symbol->root.string, code, file_name(z),
       static_cast<unsigned long long>(value));
  return true;
}
inline bool on_constructor(zob_link_job *, bool constructor, const char *name, zob *z,
                           zob_section *, uint64_t) {
  note("%s %s %s", constructor ? "constructor" : "destructor", name, file_name(z));
  return true;
}
inline bool on_warning(zob_link_job *, const char *text, const char *name, zob *z,
                       zob_section *, uint64_t) {
  note("warning \"%s\" %s %s", text, name, file_name(z));
  return true;
}
inline bool on_noticed(zob_link_job *, zob_link_symbol *symbol, zob *z, zob_section *,
                       uint64_t, uint32_t, const char *) {
  note("noticed %s %s", symbol->root.string, file_name(z));
  return true;
}

// Hooks not assigned here stay null from h{}.
constexpr zob_link_hooks logging_hooks = [] {
  zob_link_hooks h{};
  h.member_added = on_member;
  h.duplicate_definition = on_duplicate;
  h.duplicate_common = on_common;
  h.set_element_added = on_set;
  h.constructor_seen = on_constructor;
  h.warning_seen = on_warning;
  h.symbol_noticed = on_noticed;
  return h;
}();

// A link job over a new generic table, its output the given file.
struct test_link {
  zob_link_job job{};
  // The table is made for output, so declare the file before the link and it will outlive the
  // table. Constructing a second link also clears what the first one logged.
  explicit test_link(zob *output, const zob_link_hooks *hooks = &logging_hooks) {
    job.output = output;
    job.hooks = hooks;
    job.symbols = _zob_generic_linktab_new(output);
    EXPECT_NE(job.symbols, nullptr);
    hook_log().clear();
  }
  ~test_link() { _zob_generic_linktab_free(job.symbols); }
  test_link(const test_link &) = delete;
  test_link &operator=(const test_link &) = delete;

  // Nothing is created here: a name the link has not met gives null.
  zob_link_symbol *find(const char *name, bool follow = false) {
    return zob_link_symbol_find(job.symbols, name, false, false, follow);
  }
  // The string argument falls back to the name when it is not given. The entry that comes back is
  // dropped; use find to get at it.
  bool add(zob *z, const char *name, uint32_t flags, zob_section *section, uint64_t value,
           const char *string = nullptr, bool collect = false) {
    zob_link_symbol *entry = nullptr;
    return _zob_generic_link_add_one_symbol(&job, z, name, flags, section, value,
                                            string != nullptr ? string : name, false, collect,
                                            &entry);
  }
  // The names on the undefined list, in order.
  std::string undefined_list() const {
    std::string names;
    for (zob_link_symbol *e = job.symbols->undefined_head; e != nullptr; e = e->undefined_next) {
      names += names.empty() ? "" : " ";
      names += e->root.string;
      // Stopping at the tail keeps the walk from depending on the tail's own next pointer.
      if (e == job.symbols->undefined_tail) break;
    }
    return names;
  }
};

// A name hash of the given names, for the wrap, notice and keep lists.
struct name_list {
  zob_name_hash hash{};
  explicit name_list(std::initializer_list<const char *> names) {
    EXPECT_TRUE(zob_hash_setup(&hash, zob_hash_base_entry, sizeof(zob_name_hash_entry)));
    // A name is entered when first looked up, so a repeated one still gives a single entry.
    for (const char *n : names) zob_hash_find(&hash, n, true, true);
  }
  // The hash goes with this object, so a job that points at it must be finished by then.
  ~name_list() { zob_hash_discard(&hash); }
};

}  // namespace linktest
