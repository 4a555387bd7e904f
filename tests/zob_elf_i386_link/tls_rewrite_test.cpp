// TLS at relocation time: each rewrite into a cheaper model compared byte
// for byte, and the GOT words and dynamic records of each GOT kind.
#include <cstring>

#include "reloc_fixture.h"

namespace {

using i386test::link_fixture;
using i386test::object_spec;
using i386test::rel;
using i386test::relocated;
using i386test::word_at;
using i386test::word_of;

// Taking ints lets values above 0x7f be listed without a cast, and the string keeps its zero
// bytes, which a plain literal converted to std::string would be cut short by.
std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out += static_cast<char>(b);
  return out;
}

// Gives the four bytes in the order i386 stores them: 0x12345678 becomes 78 56 34 12. The last
// shift needs no mask, as only eight bits remain.
std::string le32(uint32_t v) {
  return bytes({static_cast<int>(v & 0xff), static_cast<int>((v >> 8) & 0xff),
                static_cast<int>((v >> 16) & 0xff), static_cast<int>(v >> 24)});
}

// Symbol table indexes for the relocations below. Index 0 is the null symbol, then come the
// locals, then the globals in the order the spec lists them, so reordering the spec's symbols
// would make these constants point elsewhere.
constexpr uint32_t X = 1, TLS_GET_ADDR = 2, G = 3;

// Local TLS `x' (1, value 4), `___tls_get_addr' (2) and the TLS global
// `g' (3), which a shared library defines when `g_from_library'.
struct tls_link {
  link_fixture f;
  zob *input = nullptr;
  relocated r;
  bool ok = false;

  // Runs the whole link in the constructor. Fatal gtest assertions cannot be used there, so a
  // failing step returns early with `ok' still false, and each test asserts `ok' before reading
  // `r'. Symbols are placed after the scan has counted their uses and before sizing, which depends
  // on the outcome.
  tls_link(const std::string &code, std::vector<rel> relocs, bool shared = false)
      : f(shared) {
    object_spec lib;
    lib.globals = {{"g", 0, 4, i386test::GLOBAL_TLS, 0, i386test::TDATA}};
    object_spec spec;
    // Pads the code to 64 bytes, so a rewrite that runs too far shows up as damaged 0x90 bytes.
    // The code must not exceed 64 bytes, or the unsigned subtraction would wrap.
    spec.text = code + std::string(64 - code.size(), '\x90');
    spec.locals = {{"x", 4, 4, i386test::LOCAL_TLS, 0, i386test::TDATA}};
    spec.globals = {{"___tls_get_addr", 0, 0, i386test::GLOBAL_NOTYPE, 0, 0},
                    {"g", 0, 0, i386test::GLOBAL_NOTYPE, 0, 0}};
    spec.text_relocs = std::move(relocs);
    input = f.add(spec);
    if (f.add(lib, true) == nullptr || input == nullptr || !f.make_dynamic()) return;
    // Adding the library's symbols made `g' dynamic.
    if (!zob_elf_enter_dynamic_symbol(&f.job, &f.entry("g")->base.base) || !f.scan(input)) return;
    for (const char *name : {"g", "___tls_get_addr"})
      if (!elf_i386_place_dynamic_symbol(&f.job, &f.entry(name)->base.base)) return;
    if (!f.size()) return;
    i386test::place_link(f, input);
    r = i386test::relocate(f, input);
    ok = r.result == 1;
  }
  std::string text(size_t n) const { return std::string(r.bytes.begin(), r.bytes.begin() + n); }
  // The distance that rewritten code subtracts from the thread pointer to reach an address. Forms
  // that add it instead carry 0 - tp, as the expectations below show.
  uint32_t tp(uint64_t address) { return static_cast<uint32_t>(elf_i386_tp_offset(f.table, f.output, address)); }
  uint64_t x_address() { return zob_section_by_name(input, ".tdata")->vma + 4; }
  // Gives the field value that code uses to reach a GOT entry, measured from the got_plt section.
  // Bit 0 of a stored offset is not part of the position and is masked off, so 4 and 5 both name
  // the entry at 4.
  uint32_t got_entry(int64_t offset) {
    return static_cast<uint32_t>(f.table->base.got_section->vma + (offset & ~int64_t{1}) -
                                 f.table->base.got_plt_section->vma);
  }
  std::string why() const { return f.messages.messages.empty() ? "" : f.messages.messages[0]; }
};

// Both sequences are 12 bytes, the length of their replacement. The plain form has 6 bytes of
// address computation and a 5-byte call, so it needs the trailing 0x90 to make room; the other
// form has 7 and 5. This also moves the two fields from 2 and 7 to 3 and 8.
const std::string gd_plain = bytes({0x8d, 0x83, 0, 0, 0, 0, 0xe8, 0, 0, 0, 0, 0x90});
const std::string gd_sib = bytes({0x8d, 0x04, 0x1d, 0, 0, 0, 0, 0xe8, 0, 0, 0, 0});

TEST(I386TlsRewrite, GeneralDynamicToLocalExec) {
  {
    tls_link t(gd_sib, {{3, R_386_TLS_GD, X}, {8, R_386_PC32, TLS_GET_ADDR}});
    ASSERT_TRUE(t.ok) << t.why();
    // The replacement is 6 bytes, then 2 of opcode, then the offset in bytes 8 to 11. That covers
    // the field of the old call, so the call's relocation must be skipped or it would corrupt the
    // offset. The last four bytes compared are padding that must be untouched.
    EXPECT_EQ(t.text(16), bytes({0x65, 0xa1, 0, 0, 0, 0, 0x81, 0xe8}) + le32(t.tp(t.x_address())) +
                              std::string(4, '\x90'));
  }
  {
    tls_link t(gd_plain, {{2, R_386_TLS_GD, X}, {7, R_386_PLT32, TLS_GET_ADDR}});
    ASSERT_TRUE(t.ok) << t.why();
    EXPECT_EQ(t.text(16), bytes({0x65, 0xa1, 0, 0, 0, 0, 0x81, 0xe8}) + le32(t.tp(t.x_address())) +
                              std::string(4, '\x90'));
  }
}

// A global of a shared library: GD becomes IE; with a GOTIE use of the same
// symbol the GOT word is positive and the subtraction an addition.
TEST(I386TlsRewrite, GeneralDynamicToInitialExec) {
  {
    tls_link t(gd_plain, {{2, R_386_TLS_GD, G}, {7, R_386_PLT32, TLS_GET_ADDR}});
    ASSERT_TRUE(t.ok) << t.why();
    int64_t got = t.f.entry("g")->base.got;
    // The executable cannot know the thread offset of a library's variable, so the second half of
    // the sequence reads it from a GOT word that the loader fills in.
    EXPECT_EQ(t.text(12), bytes({0x65, 0xa1, 0, 0, 0, 0, 0x2b, 0x83}) + le32(t.got_entry(got)));
    auto records = i386test::records_of(t.f.output, t.f.table->base.got_reloc_section, 1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].r_info & 0xff, uint64_t{R_386_TLS_TPOFF32});
  }
  {
    // The extra load follows the 12-byte sequence, which puts its field at 12 + 2 = 14.
    std::string code = gd_plain + bytes({0x8b, 0x83, 0, 0, 0, 0});
    tls_link t(code, {{2, R_386_TLS_GD, G}, {7, R_386_PLT32, TLS_GET_ADDR}, {14, R_386_TLS_GOTIE, G}});
    ASSERT_TRUE(t.ok) << t.why();
    int64_t got = t.f.entry("g")->base.got;
    // Both uses share one GOT word, so its sign has to suit both. The GOTIE load is left as it is,
    // and the rewritten sequence adapts by using 0x03 where the block above has 0x2b.
    EXPECT_EQ(t.text(18), bytes({0x65, 0xa1, 0, 0, 0, 0, 0x03, 0x83}) + le32(t.got_entry(got)) +
                              bytes({0x8b, 0x83}) + le32(t.got_entry(got)));
    zob_section *rel_got = t.f.table->base.got_reloc_section;
    ASSERT_EQ(rel_got->reloc_count, 1u);
    auto records = i386test::records_of(t.f.output, rel_got, 1);
    EXPECT_EQ(records[0].r_info, (uint64_t(t.f.entry("g")->base.dynamic_index) << 8) | R_386_TLS_TPOFF);
    // The record names `g' by its dynamic index, so the loader supplies the whole value and the
    // addend left in the word is 0.
    EXPECT_EQ(word_of(t.f.table->base.got_section, got & ~1), 0u);
  }
}

TEST(I386TlsRewrite, LocalDynamicToLocalExec) {
  tls_link t(bytes({0x8d, 0x83, 0, 0, 0, 0, 0xe8, 0, 0, 0, 0}),
             {{2, R_386_TLS_LDM, X}, {7, R_386_PLT32, TLS_GET_ADDR}});
  ASSERT_TRUE(t.ok) << t.why();
  // The sequence asks only for the start of the module's TLS block, so no symbol offset appears in
  // the result. Six bytes of load and five of filler replace the original 11, and byte 11 is
  // untouched padding.
  EXPECT_EQ(t.text(12), bytes({0x65, 0xa1, 0, 0, 0, 0, 0x90, 0x8d, 0x74, 0x26, 0, 0x90}));
}

TEST(I386TlsRewrite, Descriptors) {
  {
    // The DESC_CALL relocation is at 6, the start of the two-byte call itself, and marks an
    // instruction to rewrite instead of a field to fill.
    tls_link t(bytes({0x8d, 0x83, 0, 0, 0, 0, 0xff, 0x10}),
               {{2, R_386_TLS_GOTDESC, X}, {6, R_386_TLS_DESC_CALL, X}});
    ASSERT_TRUE(t.ok) << t.why();
    // The result of a descriptor call is added to the thread pointer, so the negated distance is
    // stored, and the call becomes a two-byte no-op.
    EXPECT_EQ(t.text(8), bytes({0x8d, 0x05}) + le32(0 - t.tp(t.x_address())) + bytes({0x66, 0x90}));
  }
  {
    tls_link t(bytes({0x8d, 0x83, 0, 0, 0, 0, 0xff, 0x10}),
               {{2, R_386_TLS_GOTDESC, G}, {6, R_386_TLS_DESC_CALL, G}});
    ASSERT_TRUE(t.ok) << t.why();
    int64_t got = t.f.entry("g")->base.got;
    // The GOT word holds the distance to be subtracted, while users of a descriptor expect a value
    // to add. The two bytes of the call therefore become a negation of the loaded value.
    EXPECT_EQ(t.text(8), bytes({0x8b, 0x83}) + le32(t.got_entry(got)) + bytes({0xf7, 0xd8}));
  }
}

TEST(I386TlsRewrite, InitialExecToLocalExec) {
  // Each rewrite keeps the instruction's length, with the four-byte field still at the end. In the
  // two-byte forms the register moves from bits 3 to 5 of the second byte to its low three bits:
  // 0x1d holds 3 there and becomes 0xc3. The sign depends on the relocation type and not on the
  // opcode: IE and GOTIE rows store 0 - tp, the IE_32 row stores tp.
  struct {
    std::string code;
    uint32_t offset, type;
    std::string want;  // the rewritten opcode bytes
    bool negated;
  } cases[] = {
      {bytes({0xa1, 0, 0, 0, 0}), 1, R_386_TLS_IE, bytes({0xb8}), true},
      {bytes({0x03, 0x1d, 0, 0, 0, 0}), 2, R_386_TLS_IE, bytes({0x81, 0xc3}), true},
      {bytes({0x8b, 0x0d, 0, 0, 0, 0}), 2, R_386_TLS_IE, bytes({0xc7, 0xc1}), true},
      {bytes({0x8b, 0x83, 0, 0, 0, 0}), 2, R_386_TLS_GOTIE, bytes({0xc7, 0xc0}), true},
      {bytes({0x2b, 0x8b, 0, 0, 0, 0}), 2, R_386_TLS_GOTIE, bytes({0x81, 0xe9}), true},
      {bytes({0x03, 0x93, 0, 0, 0, 0}), 2, R_386_TLS_IE_32, bytes({0x81, 0xc2}), false},
  };
  for (const auto &c : cases) {
    tls_link t(c.code, {{c.offset, c.type, X}});
    ASSERT_TRUE(t.ok) << t.why();
    uint32_t tp = t.tp(t.x_address());
    EXPECT_EQ(t.text(c.code.size()), c.want + le32(c.negated ? 0 - tp : tp)) << i386test::hex(t.r.bytes.data(), 6);
  }
}

// A shared output keeps every model: the GOT words and their records.
TEST(I386TlsRewrite, GotWordsOfEachKind) {
  {  // GD of a local: module and offset, one record
    tls_link t(gd_plain, {{2, R_386_TLS_GD, X}, {7, R_386_PLT32, TLS_GET_ADDR}}, true);
    ASSERT_TRUE(t.ok) << t.why();
    zob_section *got = t.f.table->base.got_section;
    auto records = i386test::records_of(t.f.output, t.f.table->base.got_reloc_section, 1);
    ASSERT_EQ(t.f.table->base.got_reloc_section->reloc_count, 1u);
    EXPECT_EQ(records[0].r_info, uint64_t{R_386_TLS_DTPMOD32});
    EXPECT_EQ(records[0].r_offset, got->vma);
    EXPECT_EQ(word_of(got, 0), 0u);
    // The module number is known only to the loader, but the offset of a local within its TLS
    // block is known now, so the second word is written as 4 and needs no record.
    EXPECT_EQ(word_of(got, 4), 4u);
    EXPECT_EQ(word_at(&t.r.bytes[2]), t.got_entry(0));
  }
  {  // GD of a global: DTPMOD32 and DTPOFF32 against its index
    tls_link t(gd_plain, {{2, R_386_TLS_GD, G}, {7, R_386_PLT32, TLS_GET_ADDR}}, true);
    ASSERT_TRUE(t.ok) << t.why();
    uint64_t index = static_cast<uint64_t>(t.f.entry("g")->base.dynamic_index);
    zob_section *got = t.f.table->base.got_section;
    auto records = i386test::records_of(t.f.output, t.f.table->base.got_reloc_section, 2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].r_info, index << 8 | R_386_TLS_DTPMOD32);
    // `g' is defined in the library, so neither its module nor its offset is known here and each
    // of the two words gets its own record.
    EXPECT_EQ(records[1].r_info, index << 8 | R_386_TLS_DTPOFF32);
    EXPECT_EQ(records[1].r_offset, got->vma + 4);
  }
  {  // GOTIE: TPOFF, positive
    tls_link t(bytes({0x8b, 0x83, 0, 0, 0, 0}), {{2, R_386_TLS_GOTIE, X}}, true);
    ASSERT_TRUE(t.ok) << t.why();
    auto records = i386test::records_of(t.f.output, t.f.table->base.got_reloc_section, 1);
    EXPECT_EQ(records[0].r_info, uint64_t{R_386_TLS_TPOFF});
    // With no symbol in the record, the word itself holds the addend, which is the offset of `x'
    // in the TLS block.
    EXPECT_EQ(word_of(t.f.table->base.got_section, 0), 4u);
  }
  {  // IE_32: TPOFF32, negative
    tls_link t(bytes({0x8b, 0x83, 0, 0, 0, 0}), {{2, R_386_TLS_IE_32, X}}, true);
    ASSERT_TRUE(t.ok) << t.why();
    auto records = i386test::records_of(t.f.output, t.f.table->base.got_reloc_section, 1);
    EXPECT_EQ(records[0].r_info, uint64_t{R_386_TLS_TPOFF32});
    // TPOFF32 counts in the opposite direction from TPOFF, so the same offset 4 is stored negated.
    EXPECT_EQ(word_of(t.f.table->base.got_section, 0), static_cast<uint32_t>(-4));
  }
  {  // a descriptor: TLS_DESC in ".rel.plt" after the jump slot of the call
    tls_link t(bytes({0x8d, 0x83, 0, 0, 0, 0, 0xff, 0x10, 0xe8, 0, 0, 0, 0}),
               {{2, R_386_TLS_GOTDESC, X}, {6, R_386_TLS_DESC_CALL, X}, {9, R_386_PLT32, TLS_GET_ADDR}},
               true);
    ASSERT_TRUE(t.ok) << t.why();
    zob_section *relplt = t.f.table->base.plt_reloc_section, *gotplt = t.f.table->base.got_plt_section;
    ASSERT_NE(relplt, nullptr);
    i386_local_arrays locals;
    ASSERT_TRUE(elf_i386_local_arrays(t.input, false, &locals));
    // Descriptors lie in the got_plt section behind the jump slots, and tlsdesc_got, indexed by
    // symbol, counts from the end of those slots. The sum is therefore the position in the
    // section. The single call makes the jump table 4 bytes long.
    uint64_t at = t.f.table->jump_table_size + static_cast<uint64_t>(locals.tlsdesc_got[X]);
    ASSERT_EQ(t.f.entry("___tls_get_addr")->base.plt, 16);
    auto records = i386test::records_of(t.f.output, relplt, 2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].r_info, 0u);  // the jump slot, written at completion
    EXPECT_EQ(records[1].r_info, uint64_t{R_386_TLS_DESC});
    EXPECT_EQ(records[1].r_offset, gotplt->vma + at);
    EXPECT_EQ(t.f.table->jump_table_size, 4u);
    // A descriptor is two words; the second holds the argument, here the offset of `x' in its TLS
    // block.
    EXPECT_EQ(word_of(gotplt, at + 4), 4u);
    // The field needs no base adjustment, because the descriptor is in the very section from which
    // GOT offsets are measured.
    EXPECT_EQ(word_at(&t.r.bytes[2]), static_cast<uint32_t>(at));
    EXPECT_EQ(t.text(8).substr(6), bytes({0xff, 0x10}));
  }
  {  // two local-dynamic sequences share one slot and one record
    std::string ldm = bytes({0x8d, 0x83, 0, 0, 0, 0, 0xe8, 0, 0, 0, 0});
    // One sequence is 11 bytes, so the second copy's relocations are at 2 + 11 = 13 and 7 + 11 =
    // 18. The slot belongs to the link table and not to a symbol, which is what lets both copies
    // use it.
    tls_link t(ldm + ldm, {{2, R_386_TLS_LDM, X}, {7, R_386_PLT32, TLS_GET_ADDR},
                           {13, R_386_TLS_LDM, X}, {18, R_386_PLT32, TLS_GET_ADDR}}, true);
    ASSERT_TRUE(t.ok) << t.why();
    zob_section *rel_got = t.f.table->base.got_reloc_section;
    EXPECT_EQ(rel_got->reloc_count, 1u);
    auto records = i386test::records_of(t.f.output, rel_got, 1);
    EXPECT_EQ(records[0].r_info, uint64_t{R_386_TLS_DTPMOD32});
    uint32_t slot = t.got_entry(t.f.table->tls_ld_got);
    EXPECT_EQ(word_at(&t.r.bytes[2]), slot);
    EXPECT_EQ(word_at(&t.r.bytes[13]), slot);
  }
}

}  // namespace

namespace {

// Called without the scan that checks them, rewrites whose bytes would
// reach outside the section fail with the transition message and write
// nothing there.
TEST(I386TlsRewrite, HostileRewriteOutsideTheSection) {
  // The section is 16 bytes long. A GD or GOTIE field at 1 would need an opcode byte at -1. GD at
  // 10 starts at 8 and its 12 bytes end at 20; LDM at 9 starts at 7 and its 11 bytes end at 18. An
  // IE field at 14 ends at 18, and the two-byte call at 15 ends at 17. The last offset is far past
  // the end.
  struct {
    std::vector<i386test::rel> relocs;
    const char *message;
  } cases[] = {
      {{{1, R_386_TLS_GD, X}, {6, R_386_PLT32, TLS_GET_ADDR}},
       "TLS transition from R_386_TLS_GD to R_386_TLS_LE_32 against `x' at 0x1 in section `.text' failed"},
      {{{10, R_386_TLS_GD, X}, {12, R_386_PLT32, TLS_GET_ADDR}}, "R_386_TLS_GD to R_386_TLS_LE_32 against `x' at 0xa"},
      {{{9, R_386_TLS_LDM, X}, {12, R_386_PLT32, TLS_GET_ADDR}}, "R_386_TLS_LDM to R_386_TLS_LE_32 against `x' at 0x9"},
      {{{14, R_386_TLS_IE, X}}, "R_386_TLS_IE to R_386_TLS_LE_32 against `x' at 0xe"},
      {{{1, R_386_TLS_GOTIE, X}}, "R_386_TLS_GOTIE to R_386_TLS_LE_32 against `x' at 0x1"},
      {{{15, R_386_TLS_DESC_CALL, X}}, "R_386_TLS_DESC_CALL to R_386_TLS_LE_32 against `x' at 0xf"},
      {{{0x7ffffff0, R_386_TLS_GOTDESC, X}}, "at 0x7ffffff0 in section `.text' failed"},
  };
  for (const auto &c : cases) {
    link_fixture f;
    object_spec spec;
    spec.text = std::string(16, '\x8b');
    spec.locals = {{"x", 4, 4, i386test::LOCAL_TLS, 0, i386test::TDATA}};
    // `x' and `___tls_get_addr' keep the order used in tls_link, so X and TLS_GET_ADDR remain
    // valid indexes here; `g' is absent and G must not be used.
    spec.globals = {{"___tls_get_addr", 0, 0, i386test::GLOBAL_NOTYPE, 0, 0}};
    spec.text_relocs = c.relocs;
    zob *input = f.add(spec);
    ASSERT_NE(input, nullptr);
    i386test::place_link(f, input);
    relocated r = i386test::relocate(f, input);
    EXPECT_EQ(r.result, 0) << c.message;
    EXPECT_EQ(zob_get_error(), zob_err_bad_value);
    EXPECT_TRUE(f.message_has(c.message)) << c.message << ": "
                                         << (f.messages.messages.empty() ? "" : f.messages.messages[0]);
    EXPECT_EQ(r.bytes.size(), 16u);
  }
}

}  // namespace

namespace {

// clang's -fPIC code for a variable of its own, relocated for an
// executable: every access becomes local-exec.
TEST(I386TlsRewrite, ClangGeneralDynamicObject) {
  link_fixture f;
  // The assembler option keeps it from emitting the relaxable GOT relocation types, so the object
  // uses the older ones.
  std::string path = elftest::run_clang(f.dir, "i686-linux", "gd.c",
                                        "__thread int value = 42;\n"
                                        "int get(void) { return value; }\n",
                                        {"-fPIC", "-O2", "-Wa,-mrelax-relocations=no"});
  ASSERT_FALSE(path.empty());
  zob *input = f.add_file(path);
  ASSERT_NE(input, nullptr);
  ASSERT_TRUE(f.scan(input)) << (f.messages.messages.empty() ? "" : f.messages.messages[0]);
  ASSERT_TRUE(f.size());
  i386test::place_link(f, input);
  relocated r = i386test::relocate(f, input);
  ASSERT_EQ(r.result, 1) << (f.messages.messages.empty() ? "" : f.messages.messages[0]);
  std::string text(r.bytes.begin(), r.bytes.end());
  // The compiler chooses where the sequence goes, so it is searched for, and only its eight fixed
  // bytes are compared because the offset after them depends on the layout. Both strings carry
  // their length, so the zero bytes take part in the match.
  EXPECT_NE(text.find(bytes({0x65, 0xa1, 0, 0, 0, 0, 0x81, 0xe8})), std::string::npos)
      << i386test::hex(r.bytes.data(), r.bytes.size());
}

}  // namespace
