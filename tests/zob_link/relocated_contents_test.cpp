// A section read as a link of its file against itself leaves it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "support/test_support.h"
#include "zob/core/zob_internal.h"

using testsupport::scratch_dir;
using testsupport::target;

namespace {

// Words that refer to symbols of three sections, one undefined, and one to
// a section plus an offset.
constexpr char elf_source[] =
    "  .text\n"
    "  nop\n"
    "  nop\n"
    "target:\n"
    "  nop\n"
    "  .globl gfunc\n"
    "gfunc:\n"
    "  ret\n"
    "  .data\n"
    "  .long 0\n"
    "other:\n"
    "  .long 0\n"
    "  .long target\n"
    "  .section .debug_info,\"\",@progbits\n"
    "  .long target\n"
    "  .long other+8\n"
    "  .long gfunc\n"
    "  .long missing\n"
    "  .long .text+1\n"
    "  .section .debug_str,\"MS\",@progbits,1\n"
    "  .asciz \"plain\"\n";

// Owns one object file: opens it, has it recognised, and closes it when the scope ends. If opening
// fails, z stays null and the failure is recorded.
struct opened {
  zob *z = nullptr;
  explicit opened(const std::string &path) {
    // The names live here so that the pointer given to zob_open_read outlasts the caller's string.
    // The slots are reused in turn, so the seventeenth opening overwrites the first name; keep no
    // more than 16 files open at once.
    static std::string kept[16];
    static int next;
    kept[next % 16] = path;
    z = zob_open_read(kept[next++ % 16].c_str(), nullptr);
    EXPECT_NE(z, nullptr);
    if (z != nullptr) {
      EXPECT_TRUE(zob_recognize(z, zob_format_object)) << zob_error_message(zob_get_error());
    }
  }
  ~opened() {
    if (z != nullptr) zob_close(z);
  }
  zob_section *section(const char *name) const {
    // A missing section is recorded as a failure but still returned as null, so callers have to
    // check before using it.
    zob_section *s = zob_section_by_name(z, name);
    EXPECT_NE(s, nullptr) << name;
    return s;
  }
};

// Frees contents that were allocated for the caller. Don't give it a buffer of the test's own, and
// don't copy it, since both copies would free the same pointer; a null pointer does no harm.
struct freed {
  uint8_t *p;
  ~freed() { free(p); }
};

// The index counts words, not bytes: index 3 reads bytes 12 to 15.
uint32_t word(const uint8_t *bytes, int index) { return zob_get_le32(bytes + 4 * index); }

std::string elf_object(const scratch_dir &dir) {
  return testsupport::compile(dir, target::elf_i386, "refs.s", elf_source);
}

}  // namespace

TEST(RelocatedContents, DebuggingSectionGetsSectionOffsets) {
  scratch_dir dir;
  std::string object = elf_object(dir);
  ASSERT_FALSE(object.empty());
  opened f(object);
  zob_section *info = f.section(".debug_info");
  ASSERT_NE(info, nullptr);
  // Guards the test itself: without relocations the section would come back as stored, and the
  // words below would prove nothing.
  ASSERT_NE(info->flags & SEC_RELOC, 0u);
  // A null buffer makes the call allocate the result, which the caller frees; null symbols make it
  // read the file's own table.
  freed result{zob_section_contents_relocated(f.z, info, nullptr, nullptr)};
  ASSERT_NE(result.p, nullptr) << zob_error_message(zob_get_error());
  EXPECT_EQ(word(result.p, 0), 2u);   // target, .text + 2
  EXPECT_EQ(word(result.p, 1), 12u);  // other + 8, .data + 4 + 8
  // Three one-byte nops come before gfunc, so it is at .text + 3.
  EXPECT_EQ(word(result.p, 2), 3u);   // gfunc
  EXPECT_EQ(word(result.p, 3), 0u);   // undefined: nothing to add
  // A reference to the section itself, .text + 1; the section counts from 0.
  EXPECT_EQ(word(result.p, 4), 1u);
  // Asked again, the same answer (the relocations are cached by then).
  freed again{zob_section_contents_relocated(f.z, info, nullptr, nullptr)};
  ASSERT_NE(again.p, nullptr);
  EXPECT_EQ(std::memcmp(result.p, again.p, info->size), 0);
}

TEST(RelocatedContents, PlacementIsKeptAndRestored) {
  scratch_dir dir;
  std::string object = elf_object(dir);
  ASSERT_FALSE(object.empty());
  opened f(object);
  zob_section *text = f.section(".text");
  zob_section *data = f.section(".data");
  zob_section *info = f.section(".debug_info");
  ASSERT_TRUE(text != nullptr && data != nullptr && info != nullptr);
  // A section that has an output section keeps it during the call.
  text->output_section = data;
  text->output_offset = 0x40;
  uint8_t buffer[64];
  // The filler makes a word the call failed to write stand out.
  std::memset(buffer, 0xee, sizeof buffer);
  // With a buffer given, the result is that buffer, so nothing is to be freed. It must hold the
  // whole section, here five words or 20 bytes.
  uint8_t *result = zob_section_contents_relocated(f.z, info, buffer, nullptr);
  ASSERT_EQ(result, buffer);
  // target is 2 into .text, and .text is 0x40 into its output section: 0x42.
  EXPECT_EQ(word(buffer, 0), 0x42u);
  // .data had no placement, so its offsets still count from its own start: 4 + 8.
  EXPECT_EQ(word(buffer, 1), 12u);
  EXPECT_EQ(text->output_section, data);
  EXPECT_EQ(text->output_offset, 0x40u);
  // Sections that came without an output section must be without one again, or a later real link
  // would take them as placed.
  EXPECT_EQ(data->output_section, nullptr);
  EXPECT_EQ(data->output_offset, 0u);
  EXPECT_EQ(info->output_section, nullptr);

  // A data section relocates the same way.
  text->output_section = nullptr;
  text->output_offset = 0;
  freed words{zob_section_contents_relocated(f.z, data, nullptr, nullptr)};
  ASSERT_NE(words.p, nullptr);
  // The third word of .data is the reference to target, after two words of zero.
  EXPECT_EQ(word(words.p, 2), 2u);
}

TEST(RelocatedContents, CallersSymbolTableIsUsed) {
  scratch_dir dir;
  std::string object = elf_object(dir);
  ASSERT_FALSE(object.empty());
  opened f(object);
  zob_section *info = f.section(".debug_info");
  ASSERT_NE(info, nullptr);
  // The size is in bytes, which is why it is divided by the pointer size below; a negative value
  // means failure.
  int64_t bound = f.z->target->symbol_table_size(f.z);
  ASSERT_GT(bound, 0);
  std::unique_ptr<zob_symbol *[]> symbols(new zob_symbol *[bound / sizeof(zob_symbol *)]);
  // Fills the array and returns the number of symbols, or a negative value on failure. Zero passes
  // here, and the word checked below shows that the symbols are usable.
  ASSERT_GE(f.z->target->fill_symbol_table(f.z, symbols.get()), 0);
  freed result{zob_section_contents_relocated(f.z, info, nullptr, symbols.get())};
  ASSERT_NE(result.p, nullptr);
  // gfunc is global, so this word is resolved through its symbol and depends on the table passed
  // in.
  EXPECT_EQ(word(result.p, 2), 3u);
}

TEST(RelocatedContents, OtherSectionsComeAsStored) {
  scratch_dir dir;
  std::string object = elf_object(dir);
  ASSERT_FALSE(object.empty());
  // The source leaves missing undefined, so the linker is told to ignore that and write the file
  // anyway.
  std::string linked = testsupport::link_elf(dir, "refs", {"-e", "gfunc", "--noinhibit-exec",
                                                           "--unresolved-symbols=ignore-all",
                                                           object});
  ASSERT_FALSE(linked.empty());
  // The object's two sections have nothing to relocate, and in the linked file the references are
  // already resolved. In all four rows the relocated read must therefore equal the plain one.
  const struct {
    std::string path;
    const char *section;
  } rows[] = {{object, ".debug_str"}, {object, ".text"}, {linked, ".data"},
              {linked, ".debug_info"}};
  for (const auto &r : rows) {
    SCOPED_TRACE(std::string(r.path) + " " + r.section);
    opened f(r.path);
    zob_section *s = f.section(r.section);
    ASSERT_NE(s, nullptr);
    uint8_t *stored = nullptr;
    // stored starts as null, so the call allocates the bytes and keep frees them.
    ASSERT_TRUE(zob_get_full_section_contents(f.z, s, &stored));
    freed keep{stored};
    freed result{zob_section_contents_relocated(f.z, s, nullptr, nullptr)};
    ASSERT_NE(result.p, nullptr);
    EXPECT_EQ(std::memcmp(result.p, stored, s->size), 0);
  }
}

TEST(RelocatedContents, PeObjectSection) {
  scratch_dir dir;
  // The same kind of references as in the ELF source, but in COFF form and with a single nop
  // before target.
  std::string object = testsupport::compile(dir, target::mingw_i386, "refs.s",
                                            "  .text\n"
                                            "  nop\n"
                                            "target:\n"
                                            "  ret\n"
                                            "  .data\n"
                                            "  .long 0\n"
                                            "other:\n"
                                            "  .long 0\n"
                                            "  .section .debug_info,\"dr\"\n"
                                            "  .long target\n"
                                            "  .long other+8\n");
  ASSERT_FALSE(object.empty());
  opened f(object);
  zob_section *info = f.section(".debug_info");
  ASSERT_NE(info, nullptr);
  freed result{zob_section_contents_relocated(f.z, info, nullptr, nullptr)};
  ASSERT_NE(result.p, nullptr) << zob_error_message(zob_get_error());
  // One nop comes first, so target is at .text + 1.
  EXPECT_EQ(word(result.p, 0), 1u);
  // other follows one word of .data: 4 + 8 = 12, as in the ELF object.
  EXPECT_EQ(word(result.p, 1), 12u);
}

TEST(RelocatedContents, CompiledDebugInformation) {
  scratch_dir dir;
  const target targets[] = {target::elf_i386, target::mingw_i386};
  for (target t : targets) {
    SCOPED_TRACE(t == target::elf_i386 ? "elf" : "pe");
    // The unit mixes kinds of symbols: counter is a common under -fcommon, ev is undefined, helper
    // is static and compute is global.
    std::string object = testsupport::compile(dir, t, "unit.c",
                                              "int counter; extern int ev;\n"
                                              "static int helper(int x) { return x + ev; }\n"
                                              "int compute(int y) { return helper(y) + counter; }\n",
                                              {"-gdwarf-4", "-fcommon", "-fno-pic"});
    ASSERT_FALSE(object.empty());
    opened f(object);
    for (const char *name : {".debug_info", ".debug_line"}) {
      SCOPED_TRACE(name);
      zob_section *s = f.section(name);
      ASSERT_NE(s, nullptr);
      freed first{zob_section_contents_relocated(f.z, s, nullptr, nullptr)};
      ASSERT_NE(first.p, nullptr) << zob_error_message(zob_get_error());
      freed second{zob_section_contents_relocated(f.z, s, nullptr, nullptr)};
      ASSERT_NE(second.p, nullptr);
      // The bytes depend on the compiler, so none are written down here; the test asks that a
      // second read, after the first has touched the file's cached state, gives the same result.
      EXPECT_EQ(std::memcmp(first.p, second.p, s->size), 0);
    }
    // No symbol keeps a pointer into the link's table, which is gone.
    for (uint32_t i = 0; f.z->symbols != nullptr && i < f.z->symbol_count; i++)
      EXPECT_EQ(f.z->symbols[i]->format_word.p, nullptr) << f.z->symbols[i]->name;
  }
}
