// Section headers of an ELF output made from its library sections, their
// relocation headers, header indexes, and the contents of group sections.
#include <cstring>

#include "output_fixtures.h"

namespace {

using outtest::assert_capture;
using outtest::output;

zob_elf_section_header *header_of(zob_section *s) { return &zob_elf_section_data(s)->this_hdr; }

// Until the pool is laid out, a header's sh_name is an entry index and not a byte offset, so names
// are looked up by entry. Index 0 and indexes out of range read as the empty name.
const char *pool_text(zob_elf_strpool *pool, uint64_t index) {
  if (index == 0 || index >= pool->count) return "";
  return pool->entries[index]->root.string;
}

// The builder returns nothing and reports through the state, so a fresh state is used per call; a
// failure left over from an earlier section would make it skip this one. A null job means building
// outside a link.
bool build(zob *z, zob_section *s, zob_link_job *job = nullptr) {
  zob_elf_header_build_state state{job, false};
  _zob_elf_build_section_header(z, s, &state);
  return !state.failed;
}

zob_section *made(zob *z, const char *name, uint32_t flags, uint64_t size = 0) {
  zob_section *s = zob_section_create_with_flags(z, name, flags);
  EXPECT_NE(s, nullptr) << name;
  if (s != nullptr) s->size = size;
  return s;
}

TEST(ElfOutputHeaders, TypesAndFlagsFromTheSection) {
  // NOBITS needs SEC_ALLOC with neither SEC_LOAD nor SEC_CONTENTS, so the .lbss row, which is
  // loaded, is PROGBITS. SHF_WRITE appears on the allocated rows that lack SEC_READONLY.
  // SEC_EXCLUDE becomes SHF_EXCLUDE for an ordinary section but not for a group.
  struct row {
    const char *name;
    uint32_t flags;
    uint32_t alignment_power;
    uint32_t type;
    uint64_t header_flags;
  } rows[] = {
      {".bss", SEC_ALLOC, 2, SHT_NOBITS, SHF_ALLOC | SHF_WRITE},
      {".lbss", SEC_ALLOC | SEC_LOAD, 0, SHT_PROGBITS, SHF_ALLOC | SHF_WRITE},
      {".text", SEC_ALLOC | SEC_LOAD | SEC_CONTENTS | SEC_READONLY | SEC_CODE, 4, SHT_PROGBITS,
       SHF_ALLOC | SHF_EXECINSTR},
      {".comment", SEC_CONTENTS | SEC_READONLY, 0, SHT_PROGBITS, 0},
      {".excluded", SEC_CONTENTS | SEC_READONLY | SEC_EXCLUDE, 0, SHT_PROGBITS, SHF_EXCLUDE},
      {".group", SEC_GROUP | SEC_EXCLUDE | SEC_READONLY, 2, SHT_GROUP, 0},
  };
  for (const row &r : rows) {
    output out("elf32-i386");
    // The section is created under a neutral name and renamed afterwards, so its header type has
    // to come from the flags and not from a rule tied to a name such as .bss.
    zob_section *s = made(out.z, "x", r.flags, 8);
    s->name = r.name;
    s->alignment_power = r.alignment_power;
    s->vma = 0x1000;
    ASSERT_TRUE(build(out.z, s)) << r.name;
    const zob_elf_section_header *h = header_of(s);
    EXPECT_EQ(h->sh_type, r.type) << r.name;
    EXPECT_EQ(h->sh_flags, r.header_flags) << r.name;
    // The alignment is stored as a power of two: power 4 gives 16, power 0 gives 1.
    EXPECT_EQ(h->sh_addralign, 1u << r.alignment_power) << r.name;
    EXPECT_EQ(h->sh_size, 8u) << r.name;
    EXPECT_EQ(h->sh_addr, (r.flags & SEC_ALLOC) != 0 ? 0x1000u : 0u) << r.name;
    // A group section is an array of 4-byte words.
    EXPECT_EQ(h->sh_entsize, r.type == SHT_GROUP ? 4u : 0u) << r.name;
    EXPECT_EQ(h->section, s);
    EXPECT_STREQ(pool_text(out.pool, h->sh_name), r.name);
  }
}

TEST(ElfOutputHeaders, AddressOfUnallocatedSections) {
  output out("elf32-i386");
  zob_section *note = made(out.z, ".note.x", SEC_CONTENTS | SEC_READONLY, 4);
  note->vma = 0x40;
  ASSERT_TRUE(build(out.z, note));
  EXPECT_EQ(header_of(note)->sh_addr, 0u);
  // Without SEC_ALLOC the address is written as 0 unless this bit says it was set on purpose. The
  // same section is built twice to show that the bit alone makes the difference.
  note->state_bits |= ZOB_SEC_USER_SET_VMA;
  ASSERT_TRUE(build(out.z, note));
  EXPECT_EQ(header_of(note)->sh_addr, 0x40u);
}

TEST(ElfOutputHeaders, BssWithContentsBecomesProgbits) {
  output out("elf32-i386");
  elftest::message_capture messages;
  zob_section *bss = zob_section_create(out.z, ".bss");
  ASSERT_NE(bss, nullptr);
  ASSERT_EQ(header_of(bss)->sh_type, SHT_NOBITS);  // from the section's name
  // The header is NOBITS already, but the section now has contents that a NOBITS header would
  // leave out of the file, so the builder changes the type and warns.
  bss->flags = SEC_ALLOC | SEC_LOAD | SEC_CONTENTS;
  bss->size = 4;
  ASSERT_TRUE(build(out.z, bss));
  EXPECT_EQ(header_of(bss)->sh_type, SHT_PROGBITS);
  EXPECT_TRUE(messages.contains("warning: section `.bss' type changed to PROGBITS"));

  // Without contents it stays as its name made it.
  output quiet("elf32-i386");
  elftest::message_capture none;
  zob_section *plain = zob_section_create(quiet.z, ".bss");
  plain->flags = SEC_ALLOC;
  plain->size = 4;
  ASSERT_TRUE(build(quiet.z, plain));
  EXPECT_EQ(header_of(plain)->sh_type, SHT_NOBITS);
  EXPECT_TRUE(none.messages.empty());
}

TEST(ElfOutputHeaders, EmptyThreadLocalTakesItsLinkOrderSize) {
  output out("elf32-i386");
  zob_section *tbss = made(out.z, ".tbss", SEC_ALLOC | SEC_THREAD_LOCAL);
  // The section's own size is 0, so the size comes from the end of the last link order: offset 8
  // plus size 8 is 16.
  zob_link_order_entry first{}, last{};
  first.offset = 0;
  first.size = 8;
  last.offset = 8;
  last.size = 8;
  first.next = &last;
  tbss->link_order_head = &first;
  tbss->link_order_tail = &last;
  ASSERT_TRUE(build(out.z, tbss));
  EXPECT_EQ(header_of(tbss)->sh_size, 16u);
  EXPECT_EQ(header_of(tbss)->sh_type, SHT_NOBITS);
  EXPECT_EQ(header_of(tbss)->sh_flags, SHF_ALLOC | SHF_WRITE | SHF_TLS);
  // The link orders are locals declared after the output and go away before it, so the section
  // must let go of them first.
  tbss->link_order_head = tbss->link_order_tail = nullptr;

  // With contents, or without link orders, the section's own size stays.
  output other("elf32-i386");
  // Neither section has link orders here. The first is also PROGBITS through its contents, while
  // both keep their size of 0.
  zob_section *tdata = made(other.z, ".tdata", SEC_ALLOC | SEC_LOAD | SEC_CONTENTS |
                                                   SEC_THREAD_LOCAL, 0);
  zob_section *empty = made(other.z, ".tbss.e", SEC_ALLOC | SEC_THREAD_LOCAL, 0);
  ASSERT_TRUE(build(other.z, tdata));
  ASSERT_TRUE(build(other.z, empty));
  EXPECT_EQ(header_of(tdata)->sh_type, SHT_PROGBITS);
  EXPECT_EQ(header_of(tdata)->sh_size, 0u);
  EXPECT_EQ(header_of(empty)->sh_size, 0u);
}

TEST(ElfOutputHeaders, MergeStringsAndGroupMembers) {
  output out("elf32-i386");
  zob_section *str = made(out.z, ".rodata.str1.1",
                          SEC_ALLOC | SEC_LOAD | SEC_CONTENTS | SEC_READONLY | SEC_MERGE |
                              SEC_STRINGS, 6);
  // The entry size of the section is what reaches sh_entsize for mergeable data; 1 means strings
  // of single bytes.
  str->entry_size = 1;
  zob_section *member = made(out.z, ".text.f", SEC_ALLOC | SEC_LOAD | SEC_CONTENTS |
                                                   SEC_READONLY | SEC_CODE, 1);
  // Having a group name is enough for SHF_GROUP; no group section has to exist in the output.
  zob_elf_section_data(member)->group.name = "f";
  ASSERT_TRUE(build(out.z, str));
  ASSERT_TRUE(build(out.z, member));
  EXPECT_EQ(header_of(str)->sh_flags, SHF_ALLOC | SHF_MERGE | SHF_STRINGS);
  EXPECT_EQ(header_of(str)->sh_entsize, 1u);
  EXPECT_EQ(header_of(member)->sh_flags, SHF_ALLOC | SHF_EXECINSTR | SHF_GROUP);
}

TEST(ElfOutputHeaders, EntrySizesByType) {
  struct row {
    const char *name;  // whose rule gives the header type
    uint32_t type;
    uint64_t entsize;
  } rows[] = {
      {".dynsym", SHT_DYNSYM, 16},       {".dynamic", SHT_DYNAMIC, 8},
      {".hash", SHT_HASH, 4},            {".wox.hash", SHT_SECOND_HASH, 4},
      {".wox.version", SHT_VERSYM, 2},   {".rel.dyn", SHT_REL, 0},
      {".rela.dyn", SHT_RELA, 12},
  };
  // Sections are created by name here, so the header type is in place before the build and picks
  // the entry size: 16 for an ELF32 symbol, 8 for a dynamic entry, 2 for a version index. With a
  // RELA-only back end a REL section gets no entry size and stays at 0.
  for (const row &r : rows) {
    // The generic back end writes RELA only.
    output out("elf32-little");
    zob_section *s = zob_section_create(out.z, r.name);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(header_of(s)->sh_type, r.type) << r.name;
    s->flags = SEC_ALLOC | SEC_LOAD | SEC_CONTENTS | SEC_READONLY;
    ASSERT_TRUE(build(out.z, s));
    EXPECT_EQ(header_of(s)->sh_entsize, r.entsize) << r.name;
  }
  // The i386 back end does use REL, so the same name now gets the 8 bytes of an ELF32 REL record.
  output i386("elf32-i386");
  zob_section *rel = zob_section_create(i386.z, ".rel.dyn");
  rel->flags = SEC_ALLOC | SEC_LOAD | SEC_CONTENTS | SEC_READONLY;
  ASSERT_TRUE(build(i386.z, rel));
  EXPECT_EQ(header_of(rel)->sh_entsize, 8u);
}

TEST(ElfOutputHeaders, VersionTablesCountTheirRecords) {
  output out("elf32-i386");
  zob_elf_info(out.z)->verdef_count = 3;
  zob_elf_info(out.z)->verneed_count = 2;
  zob_section *def = zob_section_create(out.z, ".wox.version_d");
  zob_section *need = zob_section_create(out.z, ".wox.version_r");
  ASSERT_EQ(header_of(def)->sh_type, SHT_VERDEF);
  ASSERT_EQ(header_of(need)->sh_type, SHT_VERNEED);
  def->flags = need->flags = SEC_ALLOC | SEC_LOAD | SEC_CONTENTS | SEC_READONLY;
  // A wrong value is planted to show that the build resets it: version definitions vary in length,
  // so their entry size is 0.
  header_of(def)->sh_entsize = 9;
  ASSERT_TRUE(build(out.z, def));
  ASSERT_TRUE(build(out.z, need));
  EXPECT_EQ(header_of(def)->sh_info, 3u);
  EXPECT_EQ(header_of(def)->sh_entsize, 0u);
  EXPECT_EQ(header_of(need)->sh_info, 2u);

  // An info that disagrees with the count is reported and kept.
  assert_capture asserts;
  // An info of 0 is filled in from the count, as above, while a nonzero one is compared with it.
  // Here 5 meets a count of 2; the mismatch is reported but the build still succeeds.
  header_of(need)->sh_info = 5;
  ASSERT_TRUE(build(out.z, need));
  EXPECT_TRUE(asserts.has("zob/elf", 2709));
  EXPECT_EQ(header_of(need)->sh_info, 5u);
  // The first build left 3 in this header, so raising the count to 4 makes the two disagree.
  zob_elf_info(out.z)->verdef_count = 4;
  ASSERT_TRUE(build(out.z, def));
  EXPECT_TRUE(asserts.has("zob/elf", 2697));
}

TEST(ElfOutputHeaders, RelocationHeaderPerBackEnd) {
  struct row {
    const char *target;
    const char *name;
    uint32_t type;
    uint64_t entsize;
  } rows[] = {
      {"elf32-i386", ".rel.text", SHT_REL, 8},
      {"elf32-little", ".rela.text", SHT_RELA, 12},
      {"elf32-big", ".rela.text", SHT_RELA, 12},
  };
  for (const row &r : rows) {
    output out(r.target);
    // SEC_RELOC is what asks for a relocation header next to the section's own. Its name is the
    // back end's prefix plus the section name, and its size stays 0 because no records are counted
    // at this point.
    zob_section *text = made(out.z, ".text", SEC_ALLOC | SEC_LOAD | SEC_CONTENTS | SEC_CODE |
                                                 SEC_READONLY | SEC_RELOC, 4);
    ASSERT_TRUE(build(out.z, text));
    zob_elf_section_header *h = _zob_elf_only_reloc_header(text);
    ASSERT_NE(h, nullptr) << r.target;
    EXPECT_EQ(h->sh_type, r.type) << r.target;
    EXPECT_EQ(h->sh_entsize, r.entsize) << r.target;
    EXPECT_EQ(h->sh_addralign, 4u);
    EXPECT_EQ(h->sh_flags, 0u);
    EXPECT_EQ(h->sh_size, 0u);
    EXPECT_STREQ(pool_text(out.pool, h->sh_name), r.name);

    // Laid out, ".text" lies inside the relocation header's name.
    uint64_t text_name = header_of(text)->sh_name, reloc_name = h->sh_name;
    _zob_elf_strpool_layout(out.pool);
    uint64_t text_offset = _zob_elf_strpool_offset_of(out.pool, text_name);
    uint64_t reloc_offset = _zob_elf_strpool_offset_of(out.pool, reloc_name);
    // The shorter name shares the tail of the longer one. For ".rel.text", 9 characters, ".text"
    // starts 9 - 5 = 4 bytes into it.
    EXPECT_EQ(text_offset, reloc_offset + strlen(r.name) - 5);
    // The table holds the leading null byte, the longer name and its terminator, for example 1 + 9
    // + 1 = 11 bytes; ".text" adds nothing.
    EXPECT_EQ(_zob_elf_strpool_byte_size(out.pool), strlen(r.name) + 2);
  }
}

TEST(ElfOutputHeaders, RelocatableLinkKeepsBothKinds) {
  output out("elf32-i386");
  zob_link_job job{};
  job.relocatable = true;
  zob_section *text = made(out.z, ".text", SEC_ALLOC | SEC_LOAD | SEC_CONTENTS | SEC_RELOC, 4);
  // In a relocatable link the counts decide: both are nonzero, so both headers are made, whatever
  // kind the back end prefers.
  zob_elf_section_data(text)->rel.count = 2;
  zob_elf_section_data(text)->rela.count = 1;
  ASSERT_TRUE(build(out.z, text, &job));
  const zob_elf_section_info *data = zob_elf_section_data(text);
  ASSERT_NE(data->rel.header, nullptr);
  ASSERT_NE(data->rela.header, nullptr);
  EXPECT_STREQ(pool_text(out.pool, data->rel.header->sh_name), ".rel.text");
  EXPECT_STREQ(pool_text(out.pool, data->rela.header->sh_name), ".rela.text");
  assert_capture asserts;
  // The function expects at most one kind. With both present it reports an assertion and returns
  // the REL header.
  EXPECT_EQ(_zob_elf_only_reloc_header(text), data->rel.header);
  EXPECT_TRUE(asserts.has("zob/elf", 2512));

  // Without counts the section's own kind decides, as outside a link.
  zob_section *data_section =
      made(out.z, ".data", SEC_ALLOC | SEC_LOAD | SEC_CONTENTS | SEC_RELOC, 4);
  // With both counts at 0 this bit selects RELA, although the i386 back end uses REL by default,
  // and no REL header is made.
  data_section->state_bits |= ZOB_SEC_USE_RELA;
  ASSERT_TRUE(build(out.z, data_section, &job));
  EXPECT_EQ(zob_elf_section_data(data_section)->rel.header, nullptr);
  ASSERT_NE(zob_elf_section_data(data_section)->rela.header, nullptr);

  // A header already there stays.
  zob_elf_section_header *kept = zob_elf_section_data(data_section)->rela.header;
  // Asking for a header in a slot already filled is reported, yet returns true and neither
  // replaces nor drops the old header.
  EXPECT_TRUE(_zob_elf_new_reloc_header(out.z, &zob_elf_section_data(data_section)->rela.header,
                                        data_section, true));
  EXPECT_TRUE(asserts.has("zob/elf", 2536));
  EXPECT_EQ(zob_elf_section_data(data_section)->rela.header, kept);
}

bool refuse_header(zob *, zob_elf_section_header *, zob_section *) { return false; }

TEST(ElfOutputHeaders, FailuresStopTheWalk) {
  output out("elf32-i386");
  zob_section *a = made(out.z, ".a", SEC_ALLOC, 4);
  zob_section *b = made(out.z, ".b", SEC_ALLOC, 4);
  // The state starts out failed, as it would after an earlier section went wrong. The builder must
  // then return without touching the header or adding a name.
  zob_elf_header_build_state state{nullptr, true};
  _zob_elf_build_section_header(out.z, a, &state);
  EXPECT_EQ(header_of(a)->sh_name, 0u);  // untouched once failed
  // A count of 1 is a pool to which no name has been added.
  EXPECT_EQ(out.pool->count, 1u);

  // Without a name pool the header cannot be named.
  zob_elf_info(out.z)->output->section_name_pool = nullptr;
  EXPECT_FALSE(build(out.z, b));
  // The pool goes back in place before the next case, so that the failure there can come from the
  // hook alone.
  zob_elf_info(out.z)->output->section_name_pool = out.pool;

  // A back end that refuses the header fails the walk.
  zob_elf_backend_info refusing = *zob_elf_backend(out.z);
  refusing.prepare_section_header_hook = refuse_header;
  zob_target target = *out.z->target;
  target.backend_data = &refusing;
  const zob_target *own = out.z->target;
  out.z->target = &target;
  EXPECT_FALSE(build(out.z, b));
  // The copies are locals that go away before the output does, so its own target must be restored
  // before the descriptor is closed.
  out.z->target = own;
}

TEST(ElfOutputHeaders, HeaderTypeForFlags) {
  EXPECT_EQ(_zob_elf_header_type_for_flags(SEC_ALLOC), SHT_NOBITS);
  EXPECT_EQ(_zob_elf_header_type_for_flags(SEC_ALLOC | SEC_LOAD), SHT_PROGBITS);
  EXPECT_EQ(_zob_elf_header_type_for_flags(SEC_ALLOC | SEC_CONTENTS), SHT_PROGBITS);
  EXPECT_EQ(_zob_elf_header_type_for_flags(0), SHT_PROGBITS);
  // SEC_GROUP makes no difference here: the flags alone give PROGBITS, and SHT_GROUP in a built
  // header is decided outside this function.
  EXPECT_EQ(_zob_elf_header_type_for_flags(SEC_GROUP), SHT_PROGBITS);
}

// Returning false leaves the generic answer in force; returning true makes the index stored here
// the result. Just one section name is accepted, so the test can see both outcomes.
bool place_unplaced(zob *, zob_section *section, uint32_t *index) {
  if (std::strcmp(section->name, ".unplaced") != 0) return false;
  *index = 0xff00;
  return true;
}

TEST(ElfOutputHeaders, HeaderIndexes) {
  output out("elf32-i386");
  zob_section *text = made(out.z, ".text", SEC_ALLOC, 4);
  // Set by hand, as no header numbering is done in this test. The section made below keeps no
  // index, which is what makes it unrepresentable.
  zob_elf_section_data(text)->this_idx = 3;
  EXPECT_EQ(_zob_elf_header_index_of(out.z, text), 3u);
  EXPECT_EQ(_zob_elf_header_index_of(out.z, &zob_abs_section), ELF_SHN_ABS);
  EXPECT_EQ(_zob_elf_header_index_of(out.z, &zob_com_section), ELF_SHN_COMMON);
  EXPECT_EQ(_zob_elf_header_index_of(out.z, &zob_und_section), ELF_SHN_UNDEF);
  zob_set_error(zob_err_ok);
  zob_section *unplaced = made(out.z, ".unplaced", SEC_ALLOC, 4);
  EXPECT_EQ(_zob_elf_header_index_of(out.z, unplaced), ELF_SHN_BAD);
  EXPECT_EQ(zob_get_error(), zob_err_unrepresentable_section);

  // A back end may place sections the generic rules cannot.
  zob_elf_backend_info placing = *zob_elf_backend(out.z);
  placing.section_index_hook = place_unplaced;
  zob_target target = *out.z->target;
  target.backend_data = &placing;
  const zob_target *own = out.z->target;
  out.z->target = &target;
  // The error is cleared so that the check further down proves that an index from the hook leaves
  // no error behind.
  zob_set_error(zob_err_ok);
  EXPECT_EQ(_zob_elf_header_index_of(out.z, unplaced), 0xff00u);
  // The hook refuses this section, so the special index from the generic rules still stands.
  EXPECT_EQ(_zob_elf_header_index_of(out.z, &zob_abs_section), ELF_SHN_ABS);
  EXPECT_EQ(zob_get_error(), zob_err_ok);
  out.z->target = own;
}

// An output whose group section `g` rings the given members, each of them
// with its header index.
struct group_output {
  // Declared first and so destroyed last, because the group and member pointers refer to sections
  // of this output.
  output out{"elf32-i386"};
  zob_section *g = nullptr;
  std::vector<zob_section *> members;
  // Its format_word.i is the symbol index that ends up in the group header's sh_info once a test
  // points group.id here.
  zob_symbol signature{};

  // The size counts the flag word too: a group of n members needs 4 * (1 + n) bytes. Tests of bad
  // sizes pass other values on purpose.
  group_output(uint32_t group_flags, uint64_t size, std::initializer_list<uint32_t> indexes) {
    g = made(out.z, ".group", group_flags, size);
    uint32_t n = 0;
    for (uint32_t index : indexes) {
      std::string name = ".m" + std::to_string(n++);
      zob_section *m = made(out.z, strdup_arena(name), SEC_ALLOC | SEC_LOAD | SEC_CONTENTS, 4);
      zob_elf_section_data(m)->this_idx = index;
      // Each member is its own output section, so it is written whether the routine takes the
      // ring's sections directly or goes through their output sections.
      m->output_section = m;
      members.push_back(m);
    }
    ring(members);
  }
  // Copies the name into memory of the descriptor, since the string built in the loop is gone
  // after each pass while the section keeps being used.
  const char *strdup_arena(const std::string &name) {
    auto *text = static_cast<char *>(zob_alloc(out.z, name.size() + 1));
    std::memcpy(text, name.c_str(), name.size() + 1);
    return text;
  }
  // Links the sections in a circle: the modulo leads the last one back to the first, and a single
  // section to itself. The group points at the first, or at nothing when there are none.
  void ring(const std::vector<zob_section *> &sections) {
    for (size_t i = 0; i < sections.size(); i++) {
      zob_elf_section_data(sections[i])->next_in_group = sections[(i + 1) % sections.size()];
      zob_elf_section_data(sections[i])->group_section = g;
    }
    zob_elf_section_data(g)->next_in_group = sections.empty() ? nullptr : sections[0];
  }
  // Needs contents that have been allocated; it reads as many bytes as the section's size says.
  std::string contents() const {
    return std::string(reinterpret_cast<const char *>(g->contents), g->size);
  }
};

TEST(ElfGroupContents, MembersFillBackwardsAfterTheFlagWord) {
  // Room for the flag word and three members: 4 * (1 + 3) = 16 bytes.
  group_output go(SEC_GROUP | SEC_LINK_ONCE, 16, {5, 6, 7});
  go.g->contents = static_cast<uint8_t *>(zob_alloc(go.out.z, 16));  // as an assembler made it
  go.signature.format_word.i = 9;
  zob_elf_section_data(go.g)->group.id = &go.signature;
  bool failed = false;
  zob_elf_set_group_contents(go.out.z, go.g, &failed);
  ASSERT_FALSE(failed);
  // The ring is walked as 5, 6, 7 while the words are filled from the end, so they come out
  // reversed. The first word is 1 for a link-once group.
  EXPECT_EQ(go.contents(), elftest::words_le({1, 7, 6, 5}));
  EXPECT_EQ(header_of(go.g)->sh_info, 9u);

  // Not a link-once group: flag word 0.  The ring is walked from the
  // group's first member, whichever that is.
  group_output plain(SEC_GROUP, 12, {2, 3});
  plain.g->contents = static_cast<uint8_t *>(zob_alloc(plain.out.z, 12));
  // Starting at the second member, the walk meets 3 and then 2. Filled from the end, that gives 2,
  // 3 after the flag word.
  zob_elf_section_data(plain.g)->next_in_group = plain.members[1];
  plain.signature.format_word.i = 4;
  zob_elf_section_data(plain.g)->group.id = &plain.signature;
  zob_elf_set_group_contents(plain.out.z, plain.g, &failed);
  ASSERT_FALSE(failed);
  EXPECT_EQ(plain.contents(), elftest::words_le({0, 2, 3}));
}

TEST(ElfGroupContents, CopiedGroupsWriteTheOutputSections) {
  // The ring is of input sections; their output sections are written, and
  // an input that was dropped (absolute) or has none is left out.
  group_output go(SEC_GROUP | SEC_LINK_ONCE, 12, {});
  output in("elf32-i386");
  std::vector<zob_section *> inputs;
  // An index of 0 marks an input without a section in the output: the second is sent to the
  // absolute section and the fourth has none.
  const uint32_t output_indexes[] = {4, 0, 8, 0};
  for (int i = 0; i < 4; i++) {
    zob_section *input = made(in.z, i == 0 ? ".a" : i == 1 ? ".b" : i == 2 ? ".c" : ".d",
                              SEC_ALLOC | SEC_LOAD | SEC_CONTENTS, 4);
    if (output_indexes[i] != 0) {
      zob_section *o = made(go.out.z, input->name, input->flags, 4);
      zob_elf_section_data(o)->this_idx = output_indexes[i];
      input->output_section = o;
    } else {
      input->output_section = i == 1 ? &zob_abs_section : nullptr;
    }
    inputs.push_back(input);
  }
  // The group in the output leads to a ring of sections from another file, as after a copy. Its
  // contents are still null, so the routine has to allocate them.
  go.ring(inputs);
  go.signature.format_word.i = 2;
  zob_elf_section_data(go.g)->group.id = &go.signature;
  bool failed = false;
  zob_elf_set_group_contents(go.out.z, go.g, &failed);
  ASSERT_FALSE(failed);
  ASSERT_NE(go.g->contents, nullptr);
  EXPECT_EQ(header_of(go.g)->contents, go.g->contents);
  // Of the four inputs, those with output indexes 4 and 8 remain. Filled from the end, 4 lands
  // last and 8 before it, and the 12 bytes are exactly used up.
  EXPECT_EQ(go.contents(), elftest::words_le({1, 8, 4}));
}

TEST(ElfGroupContents, SignatureFromTheSectionSymbol) {
  group_output go(SEC_GROUP, 8, {3});
  go.g->contents = static_cast<uint8_t *>(zob_alloc(go.out.z, 8));
  zob_elf_output_info *info = zob_elf_info(go.out.z)->output;
  zob_symbol section_symbol{};
  section_symbol.format_word.i = 6;
  // The array is looked up by section index, so it needs index + 1 slots; the group's own slot is
  // the one filled. As group.id is not set, the symbol index must come from here.
  std::vector<zob_symbol *> symbols(static_cast<size_t>(go.g->index) + 1, nullptr);
  symbols[static_cast<size_t>(go.g->index)] = &section_symbol;
  info->section_symbols = symbols.data();
  info->section_symbol_count = static_cast<uint32_t>(symbols.size());
  bool failed = false;
  zob_elf_set_group_contents(go.out.z, go.g, &failed);
  EXPECT_FALSE(failed);
  EXPECT_EQ(header_of(go.g)->sh_info, 6u);

  // An info already given stays.
  header_of(go.g)->sh_info = 11;
  zob_elf_set_group_contents(go.out.z, go.g, &failed);
  EXPECT_EQ(header_of(go.g)->sh_info, 11u);
  // Removes the array for the next case, and also keeps the output from pointing at a local vector
  // that goes away before it.
  info->section_symbols = nullptr;
  info->section_symbol_count = 0;

  // Without a section-symbol array the info stays 0, reported.
  assert_capture asserts;
  // Back to 0, or the info would count as given and the section symbol would not be looked up.
  header_of(go.g)->sh_info = 0;
  zob_elf_set_group_contents(go.out.z, go.g, &failed);
  EXPECT_TRUE(asserts.has("zob/elf", 2836));
  EXPECT_EQ(header_of(go.g)->sh_info, 0u);
}

TEST(ElfGroupContents, SkippedAndRefusedGroups) {
  // Here `written` means that contents were allocated, which also happens for groups that then
  // fail. The members must fill the size exactly: 8 bytes hold one member, so three do not fit,
  // and 16 bytes hold three, so two leave a gap.
  struct row {
    const char *what;
    uint32_t flags;
    uint64_t size;
    std::initializer_list<uint32_t> members;
    bool already_failed;
    bool fails;
    bool written;
  } rows[] = {
      {"made by the linker", SEC_GROUP | SEC_MADE_BY_LINKER, 8, {1}, false, false, false},
      {"not a group", SEC_ALLOC, 8, {1}, false, false, false},
      {"failed before", SEC_GROUP, 8, {1}, true, true, false},
      {"room for fewer members", SEC_GROUP, 8, {1, 2, 3}, false, true, true},
      {"room for more members", SEC_GROUP, 16, {1, 2}, false, true, true},
      {"no room for the flag word", SEC_GROUP, 2, {}, false, true, true},
      {"size not a word multiple", SEC_GROUP, 10, {1, 2}, false, true, true},
      {"no members", SEC_GROUP | SEC_LINK_ONCE, 4, {}, false, false, true},
  };
  for (const row &r : rows) {
    group_output go(r.flags, r.size, r.members);
    go.signature.format_word.i = 1;
    zob_elf_section_data(go.g)->group.id = &go.signature;
    // The flag is passed in as well as out: a group met after an earlier failure is skipped and
    // the failure stays set.
    bool failed = r.already_failed;
    zob_elf_set_group_contents(go.out.z, go.g, &failed);
    EXPECT_EQ(failed, r.fails) << r.what;
    EXPECT_EQ(go.g->contents != nullptr, r.written) << r.what;
  }
  group_output empty(SEC_GROUP | SEC_LINK_ONCE, 4, {});
  zob_elf_section_data(empty.g)->group.id = &empty.signature;
  bool failed = false;
  zob_elf_set_group_contents(empty.out.z, empty.g, &failed);
  // With no members the flag word is the whole contents, 4 bytes.
  EXPECT_EQ(empty.contents(), elftest::words_le({1}));

  // A global signature waits for the ELF linker.
  group_output global(SEC_GROUP, 8, {1});
  // This marker takes the place of a symbol index. No ELF link has resolved it here, so the
  // routine must fail instead of writing it as an index.
  header_of(global.g)->sh_info = ZOB_ELF_GROUP_GLOBAL_SIGNATURE;
  failed = false;
  zob_elf_set_group_contents(global.out.z, global.g, &failed);
  EXPECT_TRUE(failed);
}

}  // namespace

namespace {

TEST(ElfGroupContents, RingThatNeverClosesFails) {
  // The first member leads into a loop that skips it; its sections were
  // dropped from the output, so nothing fills the contents either.
  group_output go(SEC_GROUP, 12, {});
  output in("elf32-i386");
  zob_section *a = made(in.z, ".a", SEC_ALLOC, 4);
  zob_section *b = made(in.z, ".b", SEC_ALLOC, 4);
  // The walk goes from a to b and then stays on b, never returning to a, so a check for the first
  // member alone would not end it. Neither section has an output section, so running out of room
  // cannot stop it either.
  zob_elf_section_data(go.g)->next_in_group = a;
  zob_elf_section_data(a)->next_in_group = b;
  zob_elf_section_data(b)->next_in_group = b;
  go.signature.format_word.i = 1;
  zob_elf_section_data(go.g)->group.id = &go.signature;
  bool failed = false;
  zob_elf_set_group_contents(go.out.z, go.g, &failed);
  // The walk has to end by itself and report a bad value; without a bound on it this call would
  // not return.
  EXPECT_TRUE(failed);
  EXPECT_EQ(zob_get_error(), zob_err_bad_value);
}

}  // namespace
