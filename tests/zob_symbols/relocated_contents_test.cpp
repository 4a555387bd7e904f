// The generic relocated-contents routine: relocating a section's contents
// through the relocated_section_contents slot and reporting to the link
// job's hooks.
#include <cstdlib>

#include "support/test_support.h"
#include "tests/zob_symbols/fixture.h"

using symtest::memory_file;

namespace {

// The tests relocate a section's bytes through zob_relocated_section_contents and check both the
// bytes and what the link job's hooks were told. A link_fixture builds an input and an output
// descriptor, two placed sections and a link order; a test then adds relocations with reloc() and
// calls run(). The hooks append one piece of text for each call to a shared log, whose answer
// field decides what the reporting hooks return. The log and the relocation list are global, so
// constructing a fixture resets both. Relocations have to be added before run(), since the table
// it is given points into that list.
struct hook_log {
  std::string text;
  bool answer = true;
};
hook_log &log() {
  static hook_log l;
  return l;
}

bool on_undefined(zob_link_job *, const char *name, zob *z, zob_section *section,
                  uint64_t address, bool fatal) {
  log().text += "undefined " + std::string(name) + " " + z->filename + " " + section->name +
                " " + std::to_string(address) + (fatal ? " fatal" : "") + "\n";
  return log().answer;
}

bool on_overflow(zob_link_job *, zob_link_symbol *symbol, const char *name,
                 const char *reloc_name, int64_t addend, zob *, zob_section *,
                 uint64_t address) {
  // The log shows a dash for a null link symbol; these relocations use plain symbols, so the hook
  // has just the name to go by.
  log().text += "overflow " + std::string(symbol == nullptr ? "-" : "?") + " " + name + " " +
                reloc_name + " " + std::to_string(addend) + " " + std::to_string(address) +
                "\n";
  return log().answer;
}

bool on_dangerous(zob_link_job *, const char *message, zob *, zob_section *, uint64_t address) {
  log().text += "dangerous " + std::string(message) + " " + std::to_string(address) + "\n";
  return log().answer;
}

// Only the format is kept, with its placeholders unexpanded, so a test sees the raw text and the
// variable arguments are not read.
void on_print(zob_link_job *, const char *format, ...) { log().text += format; }

constexpr zob_link_hooks recording_hooks = [] {
  zob_link_hooks h{};
  h.undefined_reference = on_undefined;
  h.overflow_report = on_overflow;
  h.dangerous_report = on_dangerous;
  h.print_error = on_print;
  return h;
}();

struct link_fixture {
  memory_file f;
  memory_file out;
  zob_section *text;
  zob_section *data;
  zob_link_job job{};
  zob_link_order_entry order{};
  // A relocation entry holds a pointer to a symbol pointer, so each one needs a slot with a stable
  // address. Slots run from 0 to 7.
  static inline zob_symbol *symbols[8];

  link_fixture() {
    text = f.section(".text", std::string("\x11\x11\x11\x11\x22\x22\x22\x22\0\0\0\0\0\0\0\0", 16),
                     SEC_CODE);
    text->vma = 0x1000;
    // Each section is its own output section, so final addresses come straight from the vma set
    // here.
    text->output_section = text;
    data = f.section(".data", std::string(8, '\0'), SEC_DATA);
    data->vma = 0x2000;
    data->output_section = data;
    job.hooks = &recording_hooks;
    order.kind = ZOB_LO_INDIRECT;
    order.u.indirect.section = text;
    // This empties the text and also sets the answer back to true.
    log() = {};
  }
  void reloc(int slot, zob_symbol *symbol, uint64_t address, int64_t addend,
             const zob_howto *howto) {
    symbols[slot] = symbol;
    symtest::test_relocs().push_back({&symbols[slot], address, addend, howto});
  }
  uint8_t *run(uint8_t *buffer = nullptr, bool relocatable = false) {
    // With a null buffer the routine allocates one, which the caller must free; a buffer passed in
    // is returned itself on success.
    return zob_relocated_section_contents(out.z, &job, &order, buffer, relocatable, nullptr);
  }
};

zob_howto pc32() {
  // The copy keeps pcrel_offset set from zob_howto_vrt32, so the relocation's own address is
  // subtracted along with the section's.
  zob_howto h = zob_howto_vrt32;
  h.pc_relative = true;
  h.partial_in_place = true;
  h.name = "pc32";
  return h;
}

TEST(RelocatedContents, FinalResultInANewBuffer) {
  link_fixture l;
  static const zob_howto pc = pc32();
  l.reloc(0, l.f.symbol("counter", l.data, 4, SYM_GLOBAL), 0, 1, &zob_howto_vrt32);
  l.reloc(1, l.f.symbol("counter", l.data, 4, SYM_GLOBAL), 4, 0, &pc);
  uint8_t *result = l.run();
  ASSERT_NE(result, nullptr);
  // The symbol is at 0x2000 + 4 and the addend is 1, which makes 0x2005, added to the bits already
  // in the field.
  EXPECT_EQ(zob_get_le32(result), 0x11111111u + 0x2005);
  // The field sits at offset 4 of a section at 0x1000, so both numbers are taken off the symbol's
  // address 0x2004.
  EXPECT_EQ(zob_get_le32(result + 4), 0x22222222u + 0x2004 - 0x1000 - 4);
  EXPECT_EQ(l.text->contents[0], 0x11);  // the section's own bytes are left alone
  free(result);
  EXPECT_EQ(log().text, "");
}

TEST(RelocatedContents, WithoutRelocationsTheContentsCome) {
  link_fixture l;
  uint8_t buffer[16] = {};
  EXPECT_EQ(l.run(buffer), buffer);
  EXPECT_EQ(zob_get_le32(buffer + 4), 0x22222222u);
}

TEST(RelocatedContents, UndefinedSymbolsGoToTheHook) {
  link_fixture l;
  l.reloc(0, l.f.symbol("missing", &zob_und_section, 0, SYM_GLOBAL), 8, 0, &zob_howto_vrt32);
  uint8_t buffer[16] = {};
  EXPECT_EQ(l.run(buffer), buffer);
  EXPECT_EQ(log().text, "undefined missing fixture.o .text 8 fatal\n");
  log() = {};
  log().answer = false;
  // The marker shows that the contents are copied into the buffer before the hook's refusal stops
  // the run.
  buffer[0] = 0x77;
  EXPECT_EQ(l.run(buffer), nullptr);
  EXPECT_EQ(buffer[0], 0x11);  // the caller's buffer stays the caller's
}

TEST(RelocatedContents, OverflowAndDangerReports) {
  link_fixture l;
  static const zob_howto byte = [] {
    zob_howto h{};
    h.size_code = 0;
    h.bit_size = 8;
    h.overflow_check = ZOB_OVF_UNSIGNED;
    h.source_mask = h.dest_mask = 0xff;
    h.name = "byte8";
    return h;
  }();
  static const zob_howto risky = [] {
    zob_howto h = zob_howto_vrt32;
    h.hook = [](zob *, zob_reloc_entry *, zob_symbol *, void *, zob_section *, zob *,
                char **message) {
      *message = const_cast<char *>("odd place");
      return ZOB_RR_DANGEROUS;
    };
    return h;
  }();
  // 0x1000 + 3 does not fit in eight unsigned bits. The hook answers true, so the run goes on to
  // the second relocation and still returns a buffer.
  l.reloc(0, l.f.symbol("big", &zob_abs_section, 0x1000, SYM_GLOBAL), 9, 3, &byte);
  l.reloc(1, l.f.symbol("odd", &zob_abs_section, 0, SYM_GLOBAL), 12, 0, &risky);
  uint8_t *result = l.run();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(log().text, "overflow - big byte8 3 9\ndangerous odd place 12\n");
  free(result);
}

TEST(RelocatedContents, OutOfRangeIsAnErrorOfTheLink) {
  link_fixture l;
  // A four-byte field at 14 would end at 18, past the section's 16 bytes.
  l.reloc(0, l.f.symbol("s", l.data, 0, SYM_GLOBAL), 14, 0, &zob_howto_vrt32);
  EXPECT_EQ(l.run(), nullptr);
  EXPECT_EQ(log().text, "%X%P: %B(%A): relocation \"%R\" goes out of range\n");
}

TEST(RelocatedContents, DiscardedSectionsClearTheirFields) {
  link_fixture l;
  zob_section *gone = l.f.section(".text.gone", "", SEC_CODE);
  // An input section whose output section is the absolute one counts as discarded, unless its
  // state bits say otherwise.
  gone->output_section = &zob_abs_section;
  zob_section *merged = l.f.section(".rodata.str", "", SEC_DATA);
  merged->output_section = &zob_abs_section;
  // Kind 2 in the state bits exempts this section from the discard rule, so its relocation is
  // applied: 0x22222222 + 0x10.
  merged->state_bits |= 2 << ZOB_SEC_INFO_KIND_SHIFT;
  l.reloc(0, l.f.symbol("g", gone, 0, SYM_GLOBAL), 0, 5, &zob_howto_vrt32);
  l.reloc(1, l.f.symbol("m", merged, 0x10, SYM_GLOBAL), 4, 0, &zob_howto_vrt32);
  uint8_t *result = l.run();
  ASSERT_NE(result, nullptr);
  // The field becomes 0, losing both the old 0x11111111 and the addend 5.
  EXPECT_EQ(zob_get_le32(result), 0u);
  EXPECT_EQ(zob_get_le32(result + 4), 0x22222232u);  // merged sections are relocated
  // The entry itself is rewritten in place, so whoever reads the relocations afterwards finds an
  // absolute symbol, no addend and a howto that does nothing.
  const zob_reloc_entry &cleared = symtest::test_relocs()[0];
  EXPECT_EQ(*cleared.sym_ptr_ptr, zob_abs_section.symbol);
  EXPECT_EQ(cleared.addend, 0);
  EXPECT_EQ(cleared.howto, &zob_howto_unused);
  free(result);
}

TEST(RelocatedContents, RelocatableOutputCollectsTheRelocations) {
  link_fixture l;
  zob_reloc_entry *collected[4] = {};
  // The section is its own output section, so the collected relocations and their count appear on
  // it. The count starts at 0 and the entries fill the table from its first slot.
  l.text->output_relocs = collected;
  l.text->reloc_count = 0;
  l.reloc(0, l.f.symbol("a", l.data, 0, SYM_GLOBAL), 0, 0, &zob_howto_vrt32);
  l.reloc(1, l.f.symbol("b", l.data, 4, SYM_GLOBAL), 4, 0, &zob_howto_vrt32);
  uint8_t *result = l.run(nullptr, true);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(l.text->reloc_count, 2u);
  EXPECT_EQ(collected[0], &symtest::test_relocs()[0]);
  // Symbol b is 4 into .data, and the section's vma of 0x2000 is not added.
  EXPECT_EQ(collected[1]->addend, 4);  // the value became the addend
  EXPECT_EQ(zob_get_le32(result), 0x11111111u);
  free(result);
}

}  // namespace
