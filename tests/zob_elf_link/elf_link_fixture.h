// An ELF link set up by hand: an output, its ELF link table and job, entries
// filled through the table, and inputs built by clang and ld.lld.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <fnmatch.h>
#include <string>
#include <vector>

#include "tests/zob_elf/elf_fixtures.h"
#include "zob/elf/link/elf_link_table.h"

namespace elflinktest {

using elftest::holder;
using elftest::message_capture;
using testsupport::scratch_dir;

// Assertion reports, counted while the capture lives.
struct assert_capture {
  // A function-local static, because the handler is a plain function with no context to count
  // through, and because a header can hold it without a separate definition. All captures share
  // this one count.
  static int &count() {
    static int n = 0;
    return n;
  }
  static void note(const char *, const char *, const char *, int) { count()++; }
  zob_assert_handler previous;
  // Installs the counting handler, keeps the one it replaces for the destructor, and starts again
  // from zero. A capture made inside another one therefore clears the outer one's count too.
  assert_capture() : previous(zob_set_assert_handler(note)) { count() = 0; }
  ~assert_capture() { zob_set_assert_handler(previous); }
};

// Literal patterns and shell wildcards, as a script's patterns.
inline zob_version_pattern *match_pattern(zob_version_pattern_list *head,
                                          zob_version_pattern *previous, const char *name) {
  // Resumes after `previous`, or starts at the head of the list when it is null, so repeated calls
  // walk through the matches in list order and end with null.
  for (zob_version_pattern *p = previous != nullptr ? previous->next : head->list; p != nullptr;
       p = p->next)
    if (fnmatch(p->pattern, name, 0) == 0) return p;
  return nullptr;
}

// Owns what a hand-made link needs, so that a test just sets fields and calls the step under test.
// The job, table and output refer to each other by pointer, hence no copying.
struct link_fixture {
  scratch_dir dir;
  std::deque<std::string> names;  // texts outlive what points at them
  std::vector<zob *> inputs;
  zob *output = nullptr;
  zob_elf_link_table *table = nullptr;
  zob_link_job job{};

  explicit link_fixture(const char *target = "elf32-i386", bool shared = false) {
    output = zob_open_write(keep(dir.file("out")), target);
    EXPECT_NE(output, nullptr);
    EXPECT_TRUE(zob_set_format(output, zob_format_object));
    // The cast relies on the table made for an ELF output being the ELF one, with the generic
    // table as its `base`.
    table = reinterpret_cast<zob_elf_link_table *>(_zob_elf_link_table_new(output));
    EXPECT_NE(table, nullptr);
    job.output = output;
    job.symbols = &table->base;
    job.shared = shared;
    job.executable = !shared;
    table->dynamic_holder = output;
  }
  // The table goes first, while the output and the inputs that its entries point into are still
  // open.
  ~link_fixture() {
    _zob_elf_link_table_destroy(&table->base);
    // Nothing is written: the output only carried the link's state.
    output->direction = zob_dir_read;
    zob_close(output);
    for (zob *z : inputs) zob_close(z);
  }
  link_fixture(const link_fixture &) = delete;
  link_fixture &operator=(const link_fixture &) = delete;

  // Returns a pointer that stays valid for the fixture's life. A deque doesn't move its elements
  // on push_back; a vector would, and short strings keep their text inside the object.
  const char *keep(std::string text) {
    names.push_back(std::move(text));
    return names.back().c_str();
  }

  // Creates the entry if the name is new; a second call with the same name gives the same entry,
  // with whatever was set on it before.
  zob_elf_link_entry *entry(const char *name) {
    return zob_elf_entry(zob_link_symbol_find(&table->base, name, true, false, false));
  }
  // Sets just the kind, the section and the ELF mark. On an entry that already exists the other
  // flags keep their values, so a test that reuses a name must reset them.
  zob_elf_link_entry *defined(const char *name, zob_section *section) {
    zob_elf_link_entry *h = entry(name);
    h->base.kind = ZOB_LSYM_DEFINED;
    h->base.u.def.section = section;
    h->seen_outside_elf = false;
    return h;
  }

  zob_section *out_section(const char *name, uint32_t flags) {
    zob_section *s = zob_section_create_with_flags(output, name, flags);
    EXPECT_NE(s, nullptr);
    return s;
  }

  // An empty path, as from a failed build, gives null without a test failure, so callers check the
  // result. An opened object is closed by the fixture.
  zob *open(const std::string &path) {
    if (path.empty()) return nullptr;
    zob *z = elftest::open_object_file(path);
    EXPECT_NE(z, nullptr) << path << ": " << zob_error_message(zob_get_error());
    if (z != nullptr) inputs.push_back(z);
    return z;
  }
  zob *object(const char *name, const char *source, testsupport::target tgt =
                                                         testsupport::target::elf_i386,
              const std::vector<std::string> &flags = {}) {
    return open(testsupport::compile(dir, tgt, name, source, flags));
  }
  // A shared library from one C source and an optional version script.
  std::string library_path(const char *name, const char *source, const char *script = nullptr) {
    std::string object = testsupport::compile(dir, testsupport::target::elf_i386,
                                              std::string(name) + ".c", source, {"-fPIC"});
    std::vector<std::string> args{"-shared", "-soname", name, object};
    if (script != nullptr) args.push_back("--version-script=" + dir.write(std::string(name) + ".map", script));
    return testsupport::link_elf(dir, name, args);
  }
  zob *library(const char *name, const char *source, const char *script = nullptr) {
    return open(library_path(name, source, script));
  }
};

}  // namespace elflinktest
