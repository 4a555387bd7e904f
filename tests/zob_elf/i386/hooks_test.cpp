// The small hooks of the i386 back ends, their PLT templates and how the
// five back-end tables differ.
#include <cstring>
#include <string>

#include "tests/zob_elf/elf_fixtures.h"
#include "zob/elf/elf_i386.h"
#include "zob/elf/elf_link_services.h"
#include "zob/core/zob_internal.h"

namespace {

using elftest::holder;
using elftest::image;
using elftest::open_object;
using testsupport::scratch_dir;

// The smallest object these tests need, with just two bytes of code. The caller owns the handle,
// puts it in a holder and checks it for null.
zob *small_object(const scratch_dir &dir) {
  image im;
  im.sections.push_back({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, "\x90\xc3"});
  im.build();
  return open_object(dir, im.bytes);
}

// Bytes from a hex text, "xx" standing for a zero byte filled at link time.
std::string hex(const std::string &text) {
  std::string out;
  // The index has no step of its own in the loop head, because a space takes one character and a
  // byte takes two. So "ff 35 xx" gives the three bytes ff, 35 and 00.
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      i++;
      continue;
    }
    std::string pair = text.substr(i, 2);
    out += pair == "xx" ? '\0' : static_cast<char>(std::stoi(pair, nullptr, 16));
    i += 2;
  }
  return out;
}

// Takes the size explicitly because the templates contain zero bytes, which would end a plain C
// string early.
std::string bytes(const uint8_t *p, uint32_t size) {
  return std::string(reinterpret_cast<const char *>(p), size);
}

// Besides the general ELF beginnings, i386 takes any name starting with ".X". The names "." and ""
// are shorter than every prefix and have to be refused.
TEST(I386Hooks, LocalLabels) {
  scratch_dir dir;
  holder z(small_object(dir));
  ASSERT_NE(z.z, nullptr);
  struct {
    const char *name;
    bool local;
  } cases[] = {
      {".X1", true},   {".Xfoo", true}, {".L5", true},  {"..x", true},
      {"_.L_1", true}, {"X.1", false},  {".x1", false}, {".l", false},
      {"_.Lx", false}, {"main", false}, {".", false},   {"", false},
  };
  for (const auto &c : cases) {
    // Only the owner and the name are set, so the answer has to come from the name and the owner's
    // target, not from symbol flags.
    zob_symbol symbol{};
    symbol.owner = z;
    symbol.name = c.name;
    EXPECT_EQ(zob_is_local_symbol_label(z, &symbol), c.local) << c.name;
  }
}

// The generic vectors keep the ELF rule without the i386 ".X" names.
TEST(I386Hooks, GenericVectorsHaveNoDotXLabels) {
  // The null file shows that this rule looks at nothing but the name.
  for (const zob_target *vector : {&zob_elf32_little_vec, &zob_elf32_big_vec}) {
    EXPECT_FALSE(vector->is_local_label_name(nullptr, ".X1"));
    EXPECT_TRUE(vector->is_local_label_name(nullptr, ".L1"));
    EXPECT_TRUE(vector->is_local_label_name(nullptr, "_.L_1"));
  }
}

TEST(I386Hooks, DynamicRelocationClasses) {
  struct {
    uint32_t type;
    int reloc_class;
  } cases[] = {{R_386_RELATIVE, 1}, {R_386_JUMP_SLOT, 2}, {R_386_COPY, 3},
               {R_386_32, 0},       {R_386_GLOB_DAT, 0},  {R_386_IRELATIVE, 0}};
  for (const auto &c : cases) {
    // The symbol index sits above the low eight bits and the type within them: index 7 with type 8
    // makes 0x708. The index is not zero, so a hook that forgot to mask it off would give a wrong
    // class.
    zob_elf_reloc_entry record{0, (7u << 8) | c.type, 0};
    EXPECT_EQ(elf_i386_reloc_class_of(&record), c.reloc_class) << c.type;
  }
}

// The header takes up one entry's space, so entry n starts at (n + 1) times the entry size. For
// index 2 that is 3 * 16 = 48 with the standard templates and 3 * 64 = 192 with the NaCl ones.
TEST(I386Hooks, PltEntryAddressSkipsTheHeaderEntry) {
  struct {
    const zob_target *vector;
    uint64_t offset_of_third;
  } cases[] = {{&zob_elf32_i386_vec, 48},
               {&zob_elf32_i386_freebsd_vec, 48},
               {&zob_elf32_i386_vxworks_vec, 48},
               {&zob_elf32_i386_nacl_vec, 192}};
  for (const auto &c : cases) {
    // The hook finds its templates through the section's owner and that owner's target, so these
    // three bare records are enough and no file is opened.
    zob owner{};
    owner.target = c.vector;
    zob_section plt{};
    plt.owner = &owner;
    plt.vma = 0x8049000;
    zob_reloc_entry reloc{};
    EXPECT_EQ(zob_elf_backend(c.vector)->plt_entry_address_hook(2, &plt, &reloc),
              0x8049000u + c.offset_of_third)
        << c.vector->target_name;
  }
  // A ".plt" of a file without the i386 templates has no entries to name.
  for (const zob_target *vector : {&zob_elf32_little_vec, &zob_pe_i386_vec}) {
    zob owner{};
    owner.target = vector;
    zob_section plt{};
    plt.owner = &owner;
    zob_reloc_entry reloc{};
    // All bits set means "no address". Zero would not do, as it could be a real address.
    EXPECT_EQ(elf_i386_plt_entry_address(0, &plt, &reloc), ~uint64_t{0}) << vector->target_name;
  }
}

// The offsets say where the linker fills in values, and each has to match the start of a run of
// "xx": 2, 7 and 12 in the entry. The lazy offset 6 is the byte right after the first jump, where
// the push begins.
TEST(I386Hooks, StandardPltTemplates) {
  const i386_plt_templates &t = i386_standard_plt;
  EXPECT_EQ(bytes(t.header, t.header_size), hex("ff 35 xx xx xx xx ff 25 xx xx xx xx"));
  EXPECT_EQ(t.header_got4_offset, 2u);
  EXPECT_EQ(t.header_got8_offset, 8u);
  EXPECT_EQ(bytes(t.entry, t.entry_size), hex("ff 25 xx xx xx xx 68 xx xx xx xx e9 xx xx xx xx"));
  EXPECT_EQ(t.entry_got_offset, 2u);
  EXPECT_EQ(t.entry_reloc_offset, 7u);
  EXPECT_EQ(t.entry_jump_offset, 12u);
  EXPECT_EQ(t.entry_lazy_offset, 6u);
  // The position-independent forms are read with the same sizes as the absolute ones, so both
  // forms of a template must have equal length.
  EXPECT_EQ(bytes(t.pic_header, t.header_size), hex("ff b3 04 00 00 00 ff a3 08 00 00 00"));
  EXPECT_EQ(bytes(t.pic_entry, t.entry_size),
            hex("ff a3 xx xx xx xx 68 xx xx xx xx e9 xx xx xx xx"));
  EXPECT_EQ(bytes(t.eh_frame, t.eh_frame_size),
            hex("14 00 00 00 00 00 00 00 01 7a 52 00 01 7c 08 01 1b 0c 04 04 88 01 00 00 "
                "24 00 00 00 1c 00 00 00 00 00 00 00 00 00 00 00 00 0e 08 46 0e 0c 4a 0f "
                "0b 74 04 78 00 3f 1a 3b 2a 32 24 22 00 00 00 00"));
}

TEST(I386Hooks, NaclPltTemplates) {
  const i386_plt_templates &t = i386_nacl_plt;
  // The two runs of nops bring the halves of an entry to 32 bytes each: 11 + 21 and 10 + 22. The
  // lazy part therefore starts at 32, and its two values follow at 33 and 38.
  const std::string nops21(21, '\x90'), nops22(22, '\x90');
  EXPECT_EQ(bytes(t.header, t.header_size),
            hex("ff 35 xx xx xx xx 8b 0d xx xx xx xx 83 e1 e0 ff e1"));
  EXPECT_EQ(t.header_got4_offset, 2u);
  EXPECT_EQ(t.header_got8_offset, 8u);
  EXPECT_EQ(bytes(t.entry, t.entry_size), hex("8b 0d xx xx xx xx 83 e1 e0 ff e1") + nops21 +
                                              hex("68 xx xx xx xx e9 xx xx xx xx") + nops22);
  EXPECT_EQ(t.entry_got_offset, 2u);
  EXPECT_EQ(t.entry_reloc_offset, 33u);
  EXPECT_EQ(t.entry_jump_offset, 38u);
  EXPECT_EQ(t.entry_lazy_offset, 32u);
  // This header needs only 11 bytes of code and is filled with six nops up to 17, the length of
  // the absolute one, since both share header_size.
  EXPECT_EQ(bytes(t.pic_header, t.header_size),
            hex("ff 73 04 8b 4b 08 83 e1 e0 ff e1 90 90 90 90 90 90"));
  EXPECT_EQ(bytes(t.pic_entry, t.entry_size), hex("8b 8b xx xx xx xx 83 e1 e0 ff e1") + nops21 +
                                                  hex("68 xx xx xx xx e9 xx xx xx xx") + nops22);
  EXPECT_EQ(bytes(t.eh_frame, t.eh_frame_size),
            hex("14 00 00 00 00 00 00 00 01 7a 52 00 01 7c 08 01 1b 0c 04 04 88 01 00 00 "
                "24 00 00 00 1c 00 00 00 00 00 00 00 00 00 00 00 00 0e 08 46 0e 0c 7a 0f "
                "0d 74 04 78 00 08 3f 1a 08 25 2a 32 24 22 00 00"));
}

// Where the five back ends part ways.
TEST(I386Hooks, BackEndVariants) {
  // One row for each vector, one column for each point where they may differ. A change to a
  // back-end table that is meant to affect a single vector should change a single row here.
  struct {
    const zob_target *vector;
    uint32_t os_abi;
    uint64_t page_size;
    const i386_machine_extra *extra;
    uint8_t pad;
    uint32_t vxworks;
    bool nacl_hook;
    bool plain_link_symbol_hook;
    void (*header_fixup)(zob *, zob_link_job *);
    bool same_target_test;
    uint32_t tls_align;
    bool plt_symbol;
    // A power of two: 4 aligns the PLT to 16 bytes and 5 to 32.
    uint32_t plt_align;
  } cases[] = {
      {&zob_elf32_i386_vec, 0, 0x1000, &i386_standard_extra, 0, 0, false, true,
       _zob_elf_finish_file_header, false, 1, false, 4},
      {&zob_elf32_i386_freebsd_vec, 9, 0x1000, &i386_standard_extra, 0, 0, false, false,
       elf_i386_freebsd_finish_header, false, 1, false, 4},
      {&zob_elf32_i386_sol2_vec, 0, 0x1000, &i386_standard_extra, 0, 0, false, false,
       elf_i386_freebsd_finish_header, false, 8, true, 4},
      {&zob_elf32_i386_nacl_vec, 0, 0x10000, &i386_nacl_extra, 0x90, 0, true, false,
       _zob_elf_finish_file_header, false, 1, false, 5},
      {&zob_elf32_i386_vxworks_vec, 0, 0x10000, &i386_vxworks_extra, 0x90, 1, false, false, nullptr,
       true, 1, true, 4},
  };
  for (const auto &c : cases) {
    // Adds the vector's name to each failure in the loop, since the checks themselves do not say
    // which row they belong to.
    SCOPED_TRACE(c.vector->target_name);
    const zob_elf_backend_info *b = zob_elf_backend(c.vector);
    EXPECT_EQ(b->arch_id, 9u);
    EXPECT_EQ(b->private_data_kind, 10u);
    EXPECT_EQ(b->e_machine_value, 3u);
    EXPECT_EQ(b->os_abi_value, c.os_abi);
    EXPECT_EQ(b->page_size_max, c.page_size);
    EXPECT_EQ(b->page_size_min, c.page_size);
    EXPECT_EQ(b->page_size_common, c.page_size);
    // Compares addresses and not contents: vectors with the same extra record have to point at the
    // same object.
    EXPECT_EQ(b->machine_extra, c.extra);
    EXPECT_EQ(c.extra->plt_header_pad, c.pad);
    EXPECT_EQ(c.extra->is_vxworks, c.vxworks);
    EXPECT_EQ(b->recognise_hook != nullptr, c.nacl_hook);
    // Both sides are booleans, so a false row says only that the hook is a different one or null,
    // not which.
    EXPECT_EQ(b->link_symbol_hook == elf_i386_link_symbol_hook, c.plain_link_symbol_hook);
    EXPECT_EQ(b->header_fixup_hook, c.header_fixup);
    EXPECT_EQ(b->reloc_target_compatible == _zob_elf_same_target_test, c.same_target_test);
    EXPECT_EQ(b->tls_segment_align, c.tls_align);
    EXPECT_EQ(b->make_plt_symbol, c.plt_symbol);
    EXPECT_EQ(b->plt_align_power, c.plt_align);
    EXPECT_EQ(b->rel_to_howto, elf_i386_set_howto);
    EXPECT_EQ(b->rela_to_howto, elf_i386_set_howto);
    // Three words of four bytes are kept free at the start of the GOT. This and the following
    // checks have no column because all five back ends agree on them.
    EXPECT_EQ(b->got_reserved_size, 12u);
    EXPECT_TRUE(b->rel_possible);
    EXPECT_FALSE(b->rela_possible);
    EXPECT_FALSE(b->rela_for_plt_and_copy);
    EXPECT_EQ(c.vector->reloc_kind_by_name, elf_i386_howto_for_name);
    EXPECT_EQ(c.vector->is_local_label_name, elf_i386_local_label_test);
  }
}

TEST(I386Hooks, RelocSectionIsWrittenAsProgbits) {
  zob_section section{};
  zob_elf_section_header header{};
  // Only the exact name ".reloc" changes the type. The others share its beginning and must keep
  // theirs, which rules out a prefix comparison.
  for (const char *name : {".reloc", ".relocs", ".rel.text", ".reloc."}) {
    section.name = name;
    // Set again for each name, because the hook overwrites the type for ".reloc" and the next name
    // would start from that.
    header.sh_type = SHT_REL;
    EXPECT_TRUE(elf_i386_prepare_section_header(nullptr, &header, &section));
    EXPECT_EQ(header.sh_type, std::strcmp(name, ".reloc") == 0 ? SHT_PROGBITS : SHT_REL) << name;
  }
}

// The file is first opened as an ordinary object. The hook then keeps the i386 architecture and
// changes only the machine number within it.
TEST(I386Hooks, NaclRecognitionSetsItsMachine) {
  scratch_dir dir;
  holder z(small_object(dir));
  ASSERT_NE(z.z, nullptr);
  EXPECT_TRUE(elf_i386_nacl_recognise(z));
  EXPECT_EQ(zob_get_arch(z), zob_arch_i386);
  EXPECT_EQ(zob_get_mach(z), 0x84u);
}

// An indirect function or unique global read from an object, not from a
// shared library, marks the output, whose header then gets OS ABI 3.
TEST(I386Hooks, SpecialSymbolsMarkTheOutput) {
  scratch_dir dir;
  holder input(small_object(dir));
  holder output(small_object(dir));
  ASSERT_NE(input.z, nullptr);
  ASSERT_NE(output.z, nullptr);
  zob_link_job job{};
  job.output = output;
  struct {
    uint8_t st_info;
    bool shared_input;
    bool marks;
  } cases[] = {
      {0x12, false, false},  // global function
      {0x1a, false, true},   // global indirect function
      {0xa1, false, true},   // unique object
      {0x1a, true, false},   // from a shared library
  };
  for (const auto &c : cases) {
    // Cleared for each case so that the mark from an earlier one cannot pass for a new one; the
    // last case expects none right after one that marks.
    zob_elf_info(output)->has_special_symbols = false;
    input->flags = c.shared_input ? DYNAMIC : 0;
    zob_elf_symbol_entry symbol{};
    // The upper four bits are the binding and the lower four the type. So 0x1a is binding 1 with
    // type 10, a global indirect function, and 0xa1 is binding 10 with type 1, a unique object.
    symbol.st_info = c.st_info;
    EXPECT_TRUE(
        elf_i386_link_symbol_hook(input, &job, &symbol, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(zob_elf_info(output)->has_special_symbols, c.marks) << int(c.st_info);
    // An odd value is put in first, so that an expected 0 proves that the hook wrote the byte.
    zob_elf_info(output)->header.e_ident[7] = 0x55;
    zob_elf_backend(output)->header_fixup_hook(output, &job);
    EXPECT_EQ(zob_elf_info(output)->header.e_ident[7], c.marks ? 3 : 0);
  }
  // The FreeBSD back end always names its own OS ABI.
  zob_elf_info(output)->has_special_symbols = true;
  // Only the vector is exchanged on the open file. The mark is still set, so the 9 shows that it
  // does not override the FreeBSD value.
  output->target = &zob_elf32_i386_freebsd_vec;
  zob_elf_backend(output)->header_fixup_hook(output, &job);
  EXPECT_EQ(zob_elf_info(output)->header.e_ident[7], 9);
  // Puts the original vector back before the holder closes the file, so that it is closed through
  // the target it was opened with.
  output->target = &zob_elf32_i386_vec;
}

}  // namespace
