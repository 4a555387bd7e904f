// What an image takes over: the import, IAT and TLS directories from the
// symbols of a link, and PE private data copied from another descriptor.
#include "tests/zob_coff/fixture.h"
#include "zob/zob_link.h"

namespace pecoff {
namespace {

// Directory entries hold addresses relative to this base, so the tests expect 0x3000 for the start
// of the section at 0x403000.
constexpr uint64_t BASE = 0x400000;
constexpr uint32_t DATA = SEC_ALLOC | SEC_LOAD | SEC_DATA | SEC_CONTENTS;

// An output image with one import section and a link symbol table over it.
struct link_fixture {
  scratch_dir dir;
  std::string path = dir.file("linked.exe");
  zob *z = nullptr;
  zob_section *idata = nullptr;
  zob_link_job job{};
  link_fixture() {
    z = zob_open_write(path.c_str(), "pei-i386");
    EXPECT_TRUE(zob_set_format(z, zob_format_object));
    pe_data_of(z)->optional.ImageBase = BASE;
    idata = zob_section_create_with_flags(z, ".idata", DATA);
    idata->vma = BASE + 0x3000;
    // The section stands for both input and output of the link. A symbol value of 0x28 in it thus
    // ends up at 0x403028, or 0x3028 in a directory.
    idata->output_section = idata;
    job.symbols = _zob_generic_linktab_new(z);
  }
  ~link_fixture() {
    _zob_generic_linktab_free(job.symbols);
    // Both fields are changed before the close, so that zob_close sees a descriptor of unknown
    // format opened for reading and not a half-made output.
    z->direction = zob_dir_read;
    z->format = zob_format_unknown;
    zob_close(z);
  }
  // Enters the name if it is new; `value` is relative to the start of the section.
  void define(const char *name, uint64_t value) {
    zob_link_symbol *e = zob_link_symbol_find(job.symbols, name, true, true, false);
    e->kind = ZOB_LSYM_DEFINED;
    e->u.def.section = idata;
    e->u.def.value = value;
  }
  // Leaves an entry that exists but has no section, which is a different case from a name never
  // entered.
  void undefined(const char *name) {
    zob_link_symbol_find(job.symbols, name, true, true, false)->kind = ZOB_LSYM_UNDEFINED;
  }
  pe_data_directory dir_entry(int i) { return pe_data_of(z)->optional.DataDirectory[i]; }
  // Call it once all symbols are entered, as the directories are derived from them here.
  bool after() { return coff_backend(z)->after_final_link(z, &job); }
};

void expect_dir(const pe_data_directory &d, uint64_t address, uint64_t size, int index) {
  EXPECT_EQ(d.virtual_address, address) << index;
  EXPECT_EQ(d.size, size) << index;
}

TEST(PeAfterLink, ImportAndTlsDirectoriesFromSymbols) {
  link_fixture f;
  f.define(".idata$2", 0);
  f.define(".idata$4", 0x14);
  f.define(".idata$5", 0x28);
  f.define(".idata$6", 0x3c);
  f.define("__tls_used", 0x100);
  message_recorder messages;
  EXPECT_TRUE(f.after());
  EXPECT_EQ(messages.text(), "");
  // Sizes are differences between neighbouring symbols: 0x14 - 0 for the import directory and 0x3c
  // - 0x28 for the address table. The TLS entry has the fixed size 0x18 of the 32-bit directory.
  expect_dir(f.dir_entry(1), 0x3000, 0x14, 1);
  expect_dir(f.dir_entry(12), 0x3028, 0x14, 12);
  expect_dir(f.dir_entry(9), 0x3100, 0x18, 9);
}

TEST(PeAfterLink, MissingSymbolsAreReportedAndTheRestFilled) {
  link_fixture f;
  // `.idata$6` is never entered while `.idata$4` is entered undefined; both must count as missing.
  // One failure must not stop the later directories from being tried.
  f.define(".idata$2", 0);
  f.undefined(".idata$4");
  f.define(".idata$5", 0x28);
  f.undefined("__tls_used");
  message_recorder messages;
  EXPECT_FALSE(f.after());
  EXPECT_EQ(messages.text(),
            f.path + ": unable to fill in DataDictionary[1] because .idata$4 is missing\n" +
                f.path +
                ": unable to fill in DataDictionary[PE_IMPORT_ADDRESS_TABLE (12)] because "
                ".idata$6 is missing\n" +
                f.path + ": unable to fill in DataDictionary[9] because __tls_used is missing\n");
  // Where the end symbol is missing, the address is set and the size stays 0. For TLS it is the
  // reverse: the size is filled in without an address.
  expect_dir(f.dir_entry(1), 0x3000, 0, 1);
  expect_dir(f.dir_entry(12), 0x3028, 0, 12);
  expect_dir(f.dir_entry(9), 0, 0x18, 9);
}

TEST(PeAfterLink, AddressTableFromItsBounds) {
  {
    link_fixture f;
    // Without `.idata$2` the address table is taken from these two bounds, 0x50 - 0x40 = 0x10
    // bytes, and the absent `.idata` symbols are no error.
    f.define("__IAT_start__", 0x40);
    f.define("__IAT_end__", 0x50);
    EXPECT_TRUE(f.after());
    expect_dir(f.dir_entry(12), 0x3040, 0x10, 12);
    // `__tls_used` was never entered, so the entry stays zero and the call succeeds, unlike the
    // undefined symbol in the test above.
    expect_dir(f.dir_entry(9), 0, 0, 9);
  }
  {
    link_fixture f;
    f.define("__IAT_start__", 0x40);
    message_recorder messages;
    EXPECT_FALSE(f.after());
    // On this path the message has no space before "(12)", so the text differs from the one in the
    // previous test.
    EXPECT_EQ(messages.text(), f.path + ": unable to fill in DataDictionary[PE_IMPORT_ADDRESS_TABLE(12)] "
                                        "because .idata$6 is missing\n");
  }
  {
    // An empty table keeps its address unset.
    link_fixture f;
    f.define("__IAT_start__", 0x40);
    f.define("__IAT_end__", 0x40);
    EXPECT_TRUE(f.after());
    expect_dir(f.dir_entry(12), 0, 0, 12);
  }
}

struct output_file {
  // Declared before `z`, whose initialiser reads it.
  std::string path;
  zob *z;
  output_file(scratch_dir &dir, const char *name, const char *target)
      : path(dir.file(name)), z(zob_open_write(path.c_str(), target)) {
    EXPECT_TRUE(zob_set_format(z, zob_format_object));
  }
  ~output_file() {
    z->direction = zob_dir_read;
    z->format = zob_format_unknown;
    zob_close(z);
  }
};

TEST(PeCopyPrivate, SubsystemDllAndRelocationFlags) {
  scratch_dir dir;
  // The source may itself be an output descriptor, since only its private data is set up and
  // copied.
  output_file in(dir, "in.exe", "pei-i386");
  pe_private_data *from = pe_data_of(in.z);
  from->dll = 1;
  from->file_flags = 0x20;  // large address aware, relocations kept
  struct row {
    const char *target;
    // The value expected after the copy: an image target keeps its subsystem, a plain object
    // target has it reset to 0.
    uint16_t subsystem;
  } rows[] = {{"pei-i386", 3}, {"pe-i386", 0}};
  for (const row &r : rows) {
    output_file out(dir, "out", r.target);
    pe_private_data *to = pe_data_of(out.z);
    to->optional.Subsystem = 3;
    // Filled with nonzero values so that the check for zeros below proves the copy cleared the
    // base relocation entry.
    to->optional.DataDirectory[5] = {0x5000, 0xc};
    EXPECT_TRUE(out.z->target->copy_private_file_data(in.z, out.z));
    EXPECT_EQ(to->optional.Subsystem, r.subsystem) << r.target;
    EXPECT_EQ(to->dll, 1u);
    EXPECT_EQ(to->file_flags & 0x20, 0x20u);
    EXPECT_EQ(to->keep_reloc_section, 1u);
    expect_dir(to->optional.DataDirectory[5], 0, 0, 5);
  }
  // Relocations stripped in the input: nothing asks to keep them.
  from->file_flags = 0x1;
  // A fresh output is needed, because the ones in the loop had already been told to keep
  // relocations. The assignment above also dropped 0x20 from the input, so that flag must not
  // appear here.
  output_file out(dir, "stripped", "pei-i386");
  EXPECT_TRUE(out.z->target->copy_private_file_data(in.z, out.z));
  EXPECT_EQ(pe_data_of(out.z)->keep_reloc_section, 0u);
  EXPECT_EQ(pe_data_of(out.z)->file_flags & 0x20, 0u);
}

}  // namespace
}  // namespace pecoff
