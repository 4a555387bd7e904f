// Parsing input `.eh_frame` sections: compiler output with personality and
// LSDA pointers, and assembled sections with the malformed and edge forms.
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/zob_elf_link/eh_frame_fixture.h"

namespace {

using ehtest::assemble;
using ehtest::eh_frame_of;
using ehtest::eh_link;
using ehtest::map_of;
using ehtest::printed;
using testsupport::scratch_dir;

// Compares what the frame parser records with an independent reading of the same bytes. Compiled C
// and C++ inputs are decoded by `read_cie` and set against the map's entries and CIE keys;
// assembled ones from `frames` carry one chosen defect or edge form each. A section that can't be
// parsed leaves no map, prints this message once and turns the search table off. The last test
// calls the LEB128 and CFA readers directly, with no link.
const char unparsed[] = "%P: error in %B(%A); no .eh_frame_hdr table will be created.\n";

const char cxx_source[] =
    "int thrower(int x) { if (x) throw x; return 0; }\n"
    "int catcher(int x) { try { return thrower(x); } catch (int e) { return e; } }\n";

// What the CIE at `at` says, read straight from the bytes: augmentation,
// the offset of each encoding byte (from the CIE start after the id) and the
// byte.  Only the single-byte LEB128 forms compilers write are handled.
struct cie_bytes {
  std::string augmentation;
  int personality_offset = -1;
  uint8_t personality = 0xff, lsda = 0xff, fde = 0xff;
};

// Skips the length, id and version (9 bytes), the string with its NUL, then three one-byte fields,
// and for 'z' the one-byte augmentation length. For "zPLR" at 0 that is 9 + 5 + 3 + 1 = 18: the
// personality encoding is byte 18, its pointer starts at 19, so `personality_offset` is 19 - 8 =
// 11, and the LSDA and FDE encodings are bytes 23 and 24. The pointer is taken to be four bytes
// wide.
cie_bytes read_cie(const std::string &s, size_t at) {
  cie_bytes c;
  size_t p = at + 9;
  c.augmentation = s.c_str() + p;
  p += c.augmentation.size() + 1 + 3;
  if (c.augmentation[0] == 'z') ++p;
  for (char letter : c.augmentation.substr(1)) {
    uint8_t byte = static_cast<uint8_t>(s[p++]);
    if (letter == 'P') {
      c.personality = byte;
      c.personality_offset = static_cast<int>(p - (at + 8));
      p += 4;
    } else if (letter == 'L') {
      c.lsda = byte;
    } else if (letter == 'R') {
      c.fde = byte;
    }
  }
  return c;
}

// Finds the CIE that starts exactly at `offset`, or returns null. The flag is tested before
// `a.key` is used, because FDE entries use `a.cie` instead.
const zob_elf_eh_cie_key *key_of(const zob_elf_eh_frame_section_map *map, uint32_t offset) {
  for (uint32_t i = 0; i < map->count; ++i)
    if (map->entries[i].offset == offset && (map->entries[i].flags & ZOB_EH_IS_CIE) != 0)
      return map->entries[i].a.key;
  return nullptr;
}

// Copies the bytes into a string and frees the buffer that the loader allocated, so callers own
// nothing.
std::string section_bytes(zob *input) {
  uint8_t *bytes = nullptr;
  zob_section *s = eh_frame_of(input);
  EXPECT_TRUE(zob_section_load_contents(input, s, &bytes));
  std::string out(reinterpret_cast<char *>(bytes), s->size);
  std::free(bytes);
  return out;
}

TEST(EhFrameRead, PicPersonalityCieAndLsdaOffsets) {
  scratch_dir dir;
  std::string path = elftest::run_clang(dir, "i686-linux", "pic.cpp", cxx_source,
                                        {"-fPIC", "-fexceptions", "-O1"});
  ASSERT_FALSE(path.empty());
  eh_link link(dir);
  zob *in = link.add_parsed(path);
  ASSERT_NE(in, nullptr);
  const zob_elf_eh_frame_section_map *map = map_of(in);
  ASSERT_NE(map, nullptr);
  EXPECT_TRUE(printed.empty());
  std::string bytes = section_bytes(in);
  const zob_elf_eh_frame_entry *cie = nullptr;
  for (uint32_t i = 0; i < map->count; ++i)
    if ((map->entries[i].flags & ZOB_EH_IS_CIE) != 0 &&
        read_cie(bytes, map->entries[i].offset).augmentation == "zPLR")
      cie = &map->entries[i];
  ASSERT_NE(cie, nullptr);
  cie_bytes expected = read_cie(bytes, cie->offset);
  EXPECT_EQ(expected.personality, 0x9b);
  const zob_elf_eh_cie_key *key = key_of(map, cie->offset);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->personality_encoding, expected.personality);
  EXPECT_EQ(key->lsda_encoding, expected.lsda);
  EXPECT_EQ(key->fde_encoding, expected.fde);
  EXPECT_EQ(cie->b.cie.personality_offset, expected.personality_offset);
  EXPECT_NE(cie->b.cie.bits & ZOB_EH_CIE_PER_IS_PCREL, 0);
  // The recorded relocation sits on the personality pointer.
  zob_section *s = eh_frame_of(in);
  zob_elf_reloc_entry *relocs = _zob_elf_fetch_section_relocs(in, s, nullptr, nullptr, false);
  ASSERT_NE(relocs, nullptr);
  ASSERT_LT(key->personality, s->reloc_count);
  // Relocation offsets count from the section start, while `personality_offset` counts from after
  // the CIE's length and id; the 8 makes up the difference. A CIE at 0 with offset 11 has its
  // relocation at 19.
  EXPECT_EQ(relocs[key->personality].r_offset, cie->offset + 8u + expected.personality_offset);
  // FDEs of this CIE have their LSDA pointer after the range and the
  // one-byte augmentation length.
  int fdes = 0;
  for (uint32_t i = 0; i < map->count; ++i) {
    const zob_elf_eh_frame_entry &e = map->entries[i];
    // The CIE test comes first because `a.cie` has a meaning for FDEs only. A 4-byte entry is a
    // terminator and belongs to no CIE.
    if ((e.flags & ZOB_EH_IS_CIE) != 0 || e.size == 4 || e.a.cie != cie) continue;
    ++fdes;
    EXPECT_EQ(e.lsda_offset, 2 * 4 + 1);
    EXPECT_EQ(e.lsda_encoding, expected.lsda);
    bool found = false;
    // The LSDA pointer must have a relocation of its own: 8 bytes of length and id plus 9 put it
    // 17 bytes into the FDE.
    for (uint32_t r = 0; r < s->reloc_count; ++r)
      found |= relocs[r].r_offset == e.offset + 8u + e.lsda_offset;
    EXPECT_TRUE(found) << "FDE at " << e.offset;
  }
  EXPECT_GE(fdes, 1);
  std::free(relocs);
}

// Absolute encodings for C++ without -fPIC; C frames keep 0x1b.
TEST(EhFrameRead, EncodingsAsTheCompilerWroteThem) {
  scratch_dir dir;
  struct {
    const char *name, *source;
    std::vector<std::string> flags;
  } cases[] = {
      {"nopic.cpp", cxx_source, {"-fno-pic", "-fexceptions", "-O1"}},
      {"unwind.c", "int f(int x) { return x + 1; }\n", {"-funwind-tables", "-fno-pic", "-O1"}},
  };
  for (auto &c : cases) {
    std::string path = elftest::run_clang(dir, "i686-linux", c.name, c.source, c.flags);
    ASSERT_FALSE(path.empty());
    eh_link link(dir);
    zob *in = link.add_parsed(path);
    const zob_elf_eh_frame_section_map *map = map_of(in);
    ASSERT_NE(map, nullptr) << c.name;
    std::string bytes = section_bytes(in);
    for (uint32_t i = 0; i < map->count; ++i) {
      const zob_elf_eh_frame_entry &e = map->entries[i];
      if ((e.flags & ZOB_EH_IS_CIE) == 0) continue;
      cie_bytes expected = read_cie(bytes, e.offset);
      const zob_elf_eh_cie_key *key = key_of(map, e.offset);
      ASSERT_NE(key, nullptr);
      EXPECT_EQ(key->augmentation, expected.augmentation) << c.name;
      EXPECT_EQ(key->fde_encoding, expected.fde) << c.name;
      EXPECT_EQ(key->personality_encoding, expected.personality) << c.name;
      if (std::string(c.name) == "unwind.c") EXPECT_EQ(key->fde_encoding, 0x1b);
      // 0xff stands for "no personality" in both readings and has the 0x70 bits set, so it must be
      // left out of the check that the pointer is absolute.
      if (expected.personality != 0xff) EXPECT_EQ(expected.personality & 0x70, 0) << c.name;
    }
  }
}

// A section around a CIE and one FDE of local function f; the pieces are
// the CIE's version and augmentation, its tail and the FDE's instructions.
std::string frames(const std::string &version, const std::string &augmentation,
                   const std::string &cie_tail, const std::string &fde_body,
                   const std::string &extra = "") {
  // Lengths are label differences, so a piece may grow or shrink without any count being changed
  // by hand. The FDE's id field holds the distance from itself back to `cie`, which is how an FDE
  // names its CIE. The function `f` has a range of 1 and the fill puts `g` at 16, so a second FDE
  // for `g` doesn't overlap the first. No padding is added, which leaves entry sizes at the exact
  // sum of their pieces.
  return "  .text\nf:\n  ret\n  .fill 15, 1, 0x90\ng:\n  ret\n"
         "  .section .eh_frame,\"a\",@progbits\n"
         "cie:\n  .long cie_end - cie_id\ncie_id:\n  .long 0\n  .byte " +
         version +
         "\n"
         "  .asciz \"" +
         augmentation +
         "\"\n"
         "  .uleb128 1\n  .sleb128 -4\n  .byte 8\n" +
         cie_tail +
         "  .byte 0x0c, 4, 4, 0x88, 1\ncie_end:\n"
         "fde:\n  .long fde_end - fde_id\nfde_id:\n  .long fde_id - cie\n"
         "  .long f - .\n  .long 1\n" +
         fde_body + "fde_end:\n" + extra;
}

// The tail that goes with "zR": one byte of augmentation data, the PC-relative encoding that
// matches the `f - .` written in the FDE.
const char zr[] = "  .uleb128 1\n  .byte 0x1b\n";

// Each source breaks one rule: a version that isn't accepted, an unknown augmentation letter, an
// FDE whose id points back 0x1000 bytes to before the section, a DW_CFA_set_loc among a CIE's
// instructions, and a LEB128 whose bytes all have the continuation bit. In the last, the length 9
// covers the id (4), version (1), empty string (1) and three 0x81 bytes, so the number runs into
// the entry's end.
TEST(EhFrameRead, MalformedSectionsStayUnparsed) {
  scratch_dir dir;
  struct {
    const char *name;
    std::string source;
  } cases[] = {
      {"version2", frames("2", "zR", zr, "  .uleb128 0\n")},
      {"letter_x", frames("1", "zX", "  .uleb128 0\n", "  .uleb128 0\n")},
      {"outside_cie", frames("1", "zR", zr, "  .uleb128 0\n",
                             "fde2:\n  .long fde2_end - fde2_id\nfde2_id:\n  .long 0x1000\n"
                             "  .long g - .\n  .long 1\n  .uleb128 0\nfde2_end:\n")},
      {"cie_set_loc",
       "  .text\nf:\n  ret\n  .section .eh_frame,\"a\",@progbits\n"
       "cie:\n  .long cie_end - cie_id\ncie_id:\n  .long 0\n  .byte 1\n"
       "  .asciz \"zR\"\n  .uleb128 1\n  .sleb128 -4\n  .byte 8\n"
       "  .uleb128 1\n  .byte 0x1b\n  .byte 0x01\n  .long 0\ncie_end:\n"},
      {"cut_leb",
       "  .section .eh_frame,\"a\",@progbits\n"
       "  .long 9\n  .long 0\n  .byte 1\n  .asciz \"\"\n  .byte 0x81, 0x81, 0x81\n"},
  };
  for (auto &c : cases) {
    std::string path = assemble(dir, std::string(c.name) + ".s", c.source);
    ASSERT_FALSE(path.empty()) << c.name;
    eh_link link(dir);
    zob *in = link.add(path);
    ASSERT_NE(in, nullptr);
    _zob_elf_eh_begin_parsing(&link.job);
    // Set by hand after parsing begins, so that finding it false below shows that the failed parse
    // cleared it.
    link.state()->build_table = true;
    link.parse(in, false);
    EXPECT_EQ(map_of(in), nullptr) << c.name;
    ASSERT_EQ(printed.size(), 1u) << c.name;
    EXPECT_EQ(printed[0], unparsed) << c.name;
    EXPECT_FALSE(link.state()->build_table) << c.name;
    // In "outside_cie" a well-formed FDE for `f` comes before the bad one, so this also shows that
    // a failure leaves no earlier FDE hooked to `.text`.
    EXPECT_EQ(zob_elf_section_data(zob_section_by_name(in, ".text"))->fde_list, nullptr) << c.name;
  }
}

TEST(EhFrameRead, EdgeFormsThatParse) {
  scratch_dir dir;
  // Trailing nops shrink the FDE; a DW_CFA_set_loc in a PC-relative FDE is
  // recorded; a lone zero word is an empty frame section.
  std::string path = assemble(dir, "edges.s",
                              frames("1", "zR", zr,
                                     "  .uleb128 0\n  .byte 0x41, 0x01\n  .long f - .\n"
                                     "  .byte 0, 0, 0, 0, 0\n"));
  std::string zero = assemble(dir, "zero.s", "  .section .eh_frame,\"a\",@progbits\n  .long 0\n");
  ASSERT_FALSE(path.empty());
  ASSERT_FALSE(zero.empty());
  eh_link link(dir);
  zob *in = link.add(path);
  zob *empty = link.add(zero);
  _zob_elf_eh_begin_parsing(&link.job);
  link.parse(in, false);
  link.parse(empty, false);
  EXPECT_TRUE(printed.empty());
  // A null map alone doesn't mean failure: the lone terminator has none either, but prints
  // nothing.
  EXPECT_EQ(map_of(empty), nullptr);
  const zob_elf_eh_frame_section_map *map = map_of(in);
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(map->count, 2u);
  const zob_elf_eh_frame_entry &fde = map->entries[1];
  // length 4 + id 4 + pc 4 + range 4 + aug 1 + 0x41 + set_loc 5 = 23.
  EXPECT_EQ(fde.size, 23u);
  ASSERT_NE(fde.set_loc, nullptr);
  EXPECT_EQ(fde.set_loc[0], 1u);
  // Element 0 is the count and the offsets follow, measured from after the id: address, range,
  // augmentation length, the 0x41 and the set_loc opcode make 11, where the operand starts. Adding
  // the 8 header bytes and the 4-byte operand gives the 23 above; the five nops are gone.
  EXPECT_EQ(fde.set_loc[1], 4u + 4 + 1 + 1 + 1);
  // Parsed without pruning, the FDE carries the removed flag although its code section was kept,
  // so at this stage the flag says nothing about the code.
  EXPECT_NE(fde.flags & ZOB_EH_REMOVED, 0);
}

TEST(EhFrameRead, FdeListNewestFirst) {
  scratch_dir dir;
  std::string path =
      elftest::run_clang(dir, "i686-linux", "two.c",
                         "int f(int x) { return x + 1; }\nint g(int x) { return x * 3; }\n",
                         {"-funwind-tables", "-O1"});
  ASSERT_FALSE(path.empty());
  eh_link link(dir);
  zob *in = link.add_parsed(path);
  const zob_elf_eh_frame_section_map *map = map_of(in);
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(map->count, 3u);
  // New FDEs go to the head, so `g`, parsed last, comes first and `f` ends the list. The nodes are
  // the map's own entries, which therefore must stay in place once linked.
  auto *head = static_cast<zob_elf_eh_frame_entry *>(
      zob_elf_section_data(zob_section_by_name(in, ".text"))->fde_list);
  ASSERT_EQ(head, &map->entries[2]);
  EXPECT_EQ(head->b.next_fde, &map->entries[1]);
  EXPECT_EQ(map->entries[1].b.next_fde, nullptr);
}

TEST(EhFrameRead, Leb128AndCfaBounds) {
  // Three values read in turn through the same advancing pointer. The first is 0x65 + (0x0e << 7)
  // + (0x26 << 14) = 101 + 1792 + 622592 = 624485. In 0x7f the sign bit 0x40 is set, which gives
  // -1, and 0x80 asks for another byte that isn't there.
  const uint8_t bytes[] = {0xe5, 0x8e, 0x26, 0x7f, 0x80};
  const uint8_t *at = bytes;
  uint64_t u = 0;
  ASSERT_TRUE(_zob_eh_read_uleb128(&at, bytes + 3, &u));
  EXPECT_EQ(u, 624485u);
  int64_t s = 0;
  ASSERT_TRUE(_zob_eh_read_sleb128(&at, bytes + 4, &s));
  EXPECT_EQ(s, -1);
  EXPECT_FALSE(_zob_eh_read_uleb128(&at, bytes + 5, &u));  // runs into the end
  // The pairs show where each operand form ends: two LEB128 operands, a pointer of the width
  // passed as the last argument (4), and a block led by its length. {0x10, 1, 3, 0} promises three
  // bytes and has one. 0x3f isn't a known opcode, and 0x85 holds its register in the low bits, so
  // one operand follows.
  struct {
    std::vector<uint8_t> op;
    bool ok;
  } ops[] = {{{0x0c, 4, 4}, true},  {{0x0c, 4}, false},      {{0x01, 0, 0, 0, 0}, true},
             {{0x01, 0, 0}, false}, {{0x0f, 2, 9, 9}, true}, {{0x10, 1, 3, 0}, false},
             {{0x3f}, false},       {{0x85, 0x03}, true}};
  for (auto &c : ops) {
    const uint8_t *p = c.op.data();
    EXPECT_EQ(_zob_eh_skip_cfa_op(&p, c.op.data() + c.op.size(), 4), c.ok);
    if (c.ok) EXPECT_EQ(p, c.op.data() + c.op.size());
  }
}

}  // namespace
