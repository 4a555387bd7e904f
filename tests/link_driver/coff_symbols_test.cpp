// Symbol adding of the COFF link table, called through the PE vector's link
// slots: the archive-member rules, common alignment, native type warnings,
// and the link-once key.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "tests/zob_coff/fixture.h"
#include "zob/coff/coff_link.h"
#include "zob/zob_archive.h"

using testsupport::compile;
using testsupport::scratch_dir;
using testsupport::target;

namespace {

// Adds small compiled or crafted objects to a COFF link table and checks the entries, messages and
// archive members that result. Each test builds a coff_link, which opens a pe-i386 output, sets up
// the job and closes everything at the end. Inputs are opened through it and added in the order
// the test needs, since what is already in the table decides what an archive member or a later
// type does. The hook records the name that pulled each member in `pulled`, a global that every
// new coff_link clears.
std::string pulled;

bool note_member(zob_link_job *, zob *, const char *name, zob **) {
  pulled += std::string(name) + "\n";
  return true;
}

constexpr zob_link_hooks hooks = [] {
  zob_link_hooks h{};
  h.member_added = note_member;
  return h;
}();

// One link with its inputs. The job holds a pointer into itself and the link-once table is shared
// by the whole process, so do not copy a coff_link or keep two alive at once.
struct coff_link {
  scratch_dir dir;
  zob *output = nullptr;
  zob_link_job job{};
  std::vector<zob *> inputs;

  coff_link() {
    pulled.clear();
    // Link-once entries point at sections of the inputs, so none may survive from one link into
    // the next; the destructor clears the table again.
    _zob_linkonce_table_clear();
    output = zob_open_write(dir.file("out").c_str(), "pe-i386");
    EXPECT_TRUE(output != nullptr && zob_set_format(output, zob_format_object));
    job.output = output;
    job.hooks = &hooks;
    // The input list starts empty, so its tail is the address of its head.
    job.inputs_tail = &job.inputs;
    job.symbols = output->target->link_table_create(output);
  }
  ~coff_link() {
    _zob_generic_linktab_free(job.symbols);
    for (zob *z : inputs) zob_close(z);
    zob_close(output);
    _zob_linkonce_table_clear();
  }

  // A deque also leaves its strings in place as it grows, so the c_str() pointers handed out
  // earlier stay valid.
  std::deque<std::string> names;  // descriptors keep their file names

  // Opens a file and registers it for closing, but does not add it to the link; archives need
  // their format passed.
  zob *open(const std::string &path, zob_format format = zob_format_object) {
    names.push_back(path);
    zob *z = zob_open_read(names.back().c_str(), nullptr);
    EXPECT_TRUE(z != nullptr && zob_recognize(z, format)) << path;
    inputs.push_back(z);
    return z;
  }
  // Goes through the input's own target, which lets a test swap that target to change how symbols
  // are read.
  bool add(zob *z) { return z->target->link_add_symbols(z, &job); }
  zob *object(const char *name, const char *source) {
    zob *z = open(compile(dir, target::mingw_i386, name, source));
    EXPECT_TRUE(add(z)) << zob_error_message(zob_get_error());
    return z;
  }
  // Only builds the library and returns its path; the caller opens and adds it.
  std::string archive(const char *name, const char *source) {
    std::string member = compile(dir, target::mingw_i386, name, source);
    std::string lib = dir.file(std::string(name) + ".lib");
    testsupport::run_result r =
        testsupport::run({"lld-link", "/lib", "/machine:x86", "/out:" + lib, member});
    EXPECT_EQ(r.status, 0) << r.err;
    return lib;
  }
  // The cast holds because the output's own target created the table. A missing name gives null
  // and is not created, which the empty-section test relies on.
  coff_link_symbol *find(const char *name) {
    return reinterpret_cast<coff_link_symbol *>(
        zob_link_symbol_find(job.symbols, name, false, false, false));
  }
};

TEST(CoffLinkSymbols, ImportNamePullsAMemberOnlyWithAutoImport) {
  for (int auto_import : {0, 1}) {
    coff_link link;
    link.job.auto_import = auto_import;
    // The reference to _foo must be in the table before the archive is added, or there would be
    // nothing for a member to satisfy. The library defines only __imp__foo.
    link.object("main.s", "  .text\n  call _foo\n");
    std::string lib = link.archive("imp.s", "  .data\n  .globl __imp__foo\n__imp__foo:\n  .long 0\n");
    ASSERT_TRUE(link.add(link.open(lib, zob_format_archive)));
    EXPECT_EQ(pulled, auto_import != 0 ? "__imp__foo\n" : "") << auto_import;
  }
}

// A common symbol already counts as present, so the member that defines _cm with data stays in the
// archive.
TEST(CoffLinkSymbols, CommonIsNotSatisfiedByAMember) {
  coff_link link;
  link.object("main.s", "  .comm _cm,16\n");
  std::string lib = link.archive("cm.s", "  .data\n  .globl _cm\n_cm:\n  .long 1\n");
  ASSERT_TRUE(link.add(link.open(lib, zob_format_archive)));
  EXPECT_EQ(pulled, "");
  coff_link_symbol *cm = link.find("_cm");
  ASSERT_NE(cm, nullptr);
  // The common part of the union may be read only for this kind, so the test stops here on any
  // other.
  ASSERT_EQ(cm->root.kind, ZOB_LSYM_COMMON);
  // Sixteen bytes would ask for 2^4; the back end allows 2^2.
  EXPECT_EQ(cm->root.u.common.info->alignment_power, 2u);
}

TEST(CoffLinkSymbols, NativeTypeChangesWarn) {
  const char *def = "  .def _bar\n  .scl 2\n  .type %d\n  .endef\n";
  // Gives _bar a native type, either beside its definition or beside a mere reference to it.
  auto source = [&](int type, bool define) {
    char text[128];
    std::snprintf(text, sizeof text, def, type);
    std::string s = text;
    return define ? "  .data\n" + s + "  .globl _bar\n_bar:\n  .long 0\n" : s + "  .long _bar\n";
  };
  {
    // Declared before the link, so it is in place for the link's whole life and destroyed after
    // it.
    pecoff::message_recorder messages;
    coff_link link;
    // The reference enters first with 0x24, which is 36, and the definition then brings 0x21,
    // which is 33; the warning names them in that order.
    link.object("b.s", source(0x24, false).c_str());
    link.object("a.s", source(0x21, true).c_str());
    EXPECT_NE(messages.text().find("Warning: type of symbol `_bar' changed from 36 to 33 in "),
              std::string::npos)
        << messages.text();
  }
  {
    pecoff::message_recorder messages;
    coff_link link;
    // The low four bits of 0x20 give no base type, so moving to 0x24 only fills it in: no warning,
    // and the new type is stored.
    link.object("b.s", source(0x20, false).c_str());
    link.object("a.s", source(0x24, true).c_str());
    EXPECT_EQ(messages.text(), "");
    EXPECT_EQ(link.find("_bar")->type, 0x24);
  }
}

// The PE vectors read a class-104 entry as a static one, so their section
// symbols never enter the table; a back end keeping the class shows the rule.
void keep_section_class(zob *z, const uint8_t *raw, coff_native_symbol *out) {
  _zob_pei_swap_sym_in(z, raw, out);
  // Byte 16 of a raw COFF symbol is its storage class; it is put back after the normal reader has
  // changed it.
  if (raw[16] == COFF_CLASS_SECTION) out->storage_class = COFF_CLASS_SECTION;
}
void section_aux_in(zob *z, const uint8_t *raw, int type, int storage_class, int index, int count,
                    coff_aux_record *out) {
  // The normal reader knows the section record under the static class, so the class is changed for
  // this call only.
  if (storage_class == COFF_CLASS_SECTION) storage_class = COFF_CLASS_STATIC;
  pe_aux_entry_in(z, raw, type, storage_class, index, count, out);
}

TEST(CoffLinkSymbols, EmptySectionTakesItsSectionSymbolsLength) {
  pecoff::crafted_object o;
  o.name = ".bss";
  o.characteristics = 0xc0300080;
  o.size = 0;
  o.symbols = {pecoff::crafted_object::symbol(".bss", 0, 1, 0, COFF_CLASS_SECTION, 1),
               pecoff::aux_section(0x40, 0, 0, 0)};
  // Both runs read the same bytes. Only the one that keeps the class enters .bss in the table and
  // raises the section's size from 0 to the 0x40 of its auxiliary record.
  for (bool keeps_class : {false, true}) {
    coff_link link;
    zob *z = link.open(link.dir.write("b.obj", o.bytes()));
    const zob_target *pe = z->target;
    // Copies are changed rather than the shared tables, so other descriptors using the same target
    // are not affected.
    coff_backend_table backend = *coff_backend(z);
    backend.symbol_entry_in = keep_section_class;
    backend.aux_entry_in = section_aux_in;
    zob_target keeping = *pe;
    keeping.backend_data = &backend;
    if (keeps_class) z->target = &keeping;
    EXPECT_TRUE(link.add(z));
    // The changed target lives in this loop body and is gone before the link's destructor closes
    // z, so the original must be back by then.
    z->target = pe;
    coff_link_symbol *entry = link.find(".bss");
    EXPECT_EQ(entry != nullptr, keeps_class);
    if (entry != nullptr) EXPECT_EQ(entry->coff_flags & COFF_LINK_PE_SECTION, COFF_LINK_PE_SECTION);
    EXPECT_EQ(zob_section_by_name(z, ".bss")->size, keeps_class ? 0x40u : 0u) << keeps_class;
  }
}

TEST(CoffLinkSymbols, LinkOnceKeyOfANamedSection) {
  coff_link link;
  const char *source = "  .section .wox.linkonce.t.foo,\"dr\"\n  .long 1\n";
  // Opened but not added, so the two checks below are called directly and in a known order.
  zob *a = link.open(compile(link.dir, target::mingw_i386, "a.s", source));
  zob *b = link.open(compile(link.dir, target::mingw_i386, "b.s", source));
  zob_section *first = zob_section_by_name(a, ".wox.linkonce.t.foo");
  zob_section *second = zob_section_by_name(b, ".wox.linkonce.t.foo");
  ASSERT_TRUE(first != nullptr && second != nullptr);
  // Not link-once as written: mark them so, as a front end may.
  first->flags |= SEC_LINK_ONCE;
  second->flags |= SEC_LINK_ONCE;
  // The first section is recorded under "foo", the part after ".t.", and is not a duplicate. The
  // second has the same key, so it is reported as one and points to the first as the section kept.
  EXPECT_FALSE(coff_linkonce_check(a, first, &link.job));
  zob_linkonce_entry *entry = zob_linkonce_table_find("foo");
  ASSERT_NE(entry, nullptr);
  ASSERT_NE(entry->sections, nullptr);
  EXPECT_EQ(entry->sections->section, first);
  EXPECT_TRUE(coff_linkonce_check(b, second, &link.job));
  EXPECT_EQ(second->kept_section, first);
}

TEST(CoffLinkSymbols, DirectiveScanStopsAtTheEnd) {
  coff_link link;
  zob *a = link.object("a.s", "  .text\n  ret\n");
  pe_optional_header *pe = &pe_data_of(link.output)->optional;
  // Ends in "-stack" with no number, so the scan meets the end of the data just where it would
  // look for one.
  const char text[] = "-heap 0x80000000,0x2000 -stack";
  // No NUL inside: the scan must not read past the bytes given.
  std::string bytes(text, sizeof text - 1);
  coff_apply_directives(a, link.output, reinterpret_cast<const uint8_t *>(bytes.data()),
                        bytes.size());
  // The expected reserve is 0x80000000 with its top bit copied into the upper half; 0x2000 has
  // that bit clear and comes through unchanged.
  EXPECT_EQ(pe->SizeOfHeapReserve, 0xffffffff80000000u);
  EXPECT_EQ(pe->SizeOfHeapCommit, 0x2000u);
}

}  // namespace
