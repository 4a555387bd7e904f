// PA-RISC unwind descriptors: each function range with the names of its
// flag bits and frame sizes.
#include <cstdlib>
#include <cstring>

#include "quarrix/elfcomm/elfcomm.h"
#include "quarrix/hdrscope/displays.h"
#include "quarrix/dwarf_display/dwarf_display.h"
#include "quarrix/hdrscope/hdrscope.h"
#include "quarrix/hdrscope/reloc_names.h"
#include "quarrix/hdrscope/unwind.h"

namespace {

// Two 4-byte addresses followed by two 4-byte flag words.
constexpr std::uint64_t descriptor_size = 16;

// A decoded descriptor. The section index in start and end is 0 until a relocation ties the
// address to the section of its symbol.
struct parisc_descriptor {
  section_address start, end;
  std::uint32_t flags1, flags2;
};

// A one-bit field, its bits numbered from the most significant down.
bool bit(std::uint32_t word, unsigned n) { return ((word >> (31 - n)) & 1) != 0; }

struct flag_name {
  unsigned word;  // 1 or 2
  unsigned bit;
  const char *name;
};

// The flags are split into two lists because the Entry_FR and Entry_GR counts are printed between
// them. Within a list the array order is the output order.
const flag_name leading_flags[] = {
    {1, 0, "Cannot_unwind"}, {1, 1, "Millicode"}, {1, 2, "Millicode_save_sr0"}, {1, 6, "Entry_SR"}};
const flag_name trailing_flags[] = {
    {1, 16, "Args_stored"},       {1, 17, "Variable_Frame"},
    {1, 18, "Separate_Package_Body"}, {1, 19, "Frame_Extension_Millicode"},
    {1, 20, "Stack_Overflow_Check"},  {1, 21, "Two_Instruction_SP_Increment"},
    {1, 22, "Ada_Region"},        {1, 23, "cxx_info"},
    {1, 24, "cxx_try_catch"},     {1, 25, "sched_entry_seq"},
    {1, 27, "Save_SP"},           {1, 28, "Save_RP"},
    {1, 29, "Save_MRP_in_frame"}, {1, 30, "extn_ptr_defined"},
    {1, 31, "Cleanup_defined"},   {2, 0, "MPE_XL_interrupt_marker"},
    {2, 1, "HP_UX_interrupt_marker"}, {2, 2, "Large_frame"},
    {2, 3, "Pseudo_SP_Set"},
};

template <std::size_t N>
void print_flags(const parisc_descriptor &d, const flag_name (&names)[N]) {
  for (const flag_name &f : names) {
    // Word 1 selects flags1 and any other number flags2. For {1, 6} the shift is 31 - 6 = 25,
    // which tests mask 0x02000000.
    if (bit(f.word == 1 ? d.flags1 : d.flags2, f.bit)) std::printf("%s ", f.name);
  }
}

void print_descriptor(const parisc_descriptor &d, const unwind_symbols &symbols) {
  std::uint64_t distance;
  // distance is how far the start lies past the symbol found, and it is read just when a name came
  // back. A start 0x10 bytes into a function prints as "<name+10>"; without a name the brackets
  // stay empty.
  const char *name = find_function_symbol(symbols, d.start.offset, d.start, &distance);
  std::printf("\n<");
  if (name != nullptr) {
    std::printf("%s", name);
    if (distance != 0) std::printf("+%lx", static_cast<unsigned long>(distance));
  }
  std::printf(">: [0x%lx-0x%lx]\n\t", static_cast<unsigned long>(d.start.offset),
              static_cast<unsigned long>(d.end.offset));
  print_flags(d, leading_flags);
  // Bits 7 to 10 counted from the top hold Entry_FR, and bits 11 to 15 hold Entry_GR. For flags1
  // 0x00450000 the shift by 21 gives 2 and the shift by 16, masked to five bits, gives 5.
  unsigned entry_fr = (d.flags1 >> (31 - 10)) & 0xf;
  unsigned entry_gr = (d.flags1 >> (31 - 15)) & 0x1f;
  if (entry_fr != 0) std::printf("Entry_FR=%d ", static_cast<int>(entry_fr));
  if (entry_gr != 0) std::printf("Entry_GR=%d ", static_cast<int>(entry_gr));
  print_flags(d, trailing_flags);
  // The low 27 bits, printed as stored without scaling. flags2 0x10000008 shows Pseudo_SP_Set and
  // a size of 8.
  unsigned frame = d.flags2 & 0x7ffffff;
  if (frame != 0) std::printf("Total_frame_size=%d ", static_cast<int>(frame));
}

// Replaces start and end addresses with values computed from the relocations' symbols and addends.
// A table without relocations keeps the addresses decoded from its bytes.
void apply_segrel_relocations(std::FILE *stream, const elf_section_record &table, const unwind_symbols &symbols,
                              parisc_descriptor *descriptors, std::uint64_t count) {
  const elf_section_record *relocs_section = relocations_for(table, true);
  if (relocs_section == nullptr) return;
  elf_reloc_record *relocs = nullptr;
  std::uint64_t reloc_count = 0;
  if (!read_rela_relocs(stream, relocs_section->sh_offset, relocs_section->sh_size, &relocs, &reloc_count)) return;
  std::uint64_t word = dwarf_eh_address_size > 0 ? static_cast<std::uint64_t>(dwarf_eh_address_size) : 4;
  for (std::uint64_t i = 0; i < reloc_count; i++) {
    const elf_reloc_record &r = relocs[i];
    std::uint64_t type, symbol;
    relocation_fields(r, &type, &symbol);
    const char *name = reloc_type_text(15, type);
    // Comparing 15 characters accepts every type whose name begins this way, whatever width
    // follows. Another type draws a warning and is skipped, and the rest are still applied.
    if (name == nullptr || std::strncmp(name, "R_PARISC_SEGREL", 15) != 0) {
      warn_unexpected_relocation_type(name, type);
      continue;
    }
    // Descriptors past the table and symbols past the symbol table are
    // ignored.
    std::uint64_t index = r.r_offset / descriptor_size;
    if (index >= count || symbols.symbols == nullptr || symbol >= symbols.count) continue;
    const elf_symbol_record &s = symbols.symbols[symbol];
    // A negative addend works through unsigned wraparound: -16 with symbol value 0x100 gives 0xf0.
    section_address value{s.st_shndx, static_cast<std::uint64_t>(r.r_addend) + s.st_value};
    // With 4-byte words, offset 36 is descriptor 2, remainder 4, field 1: the end address of the
    // third descriptor. Fields beyond 1 are flags and are left alone.
    std::uint64_t field = (r.r_offset % descriptor_size) / word;
    if (field == 0) descriptors[index].start = value;
    if (field == 1) descriptors[index].end = value;
  }
  std::free(relocs);
}

void dump_parisc_table(std::FILE *stream, const elf_section_record &table, const unwind_symbols &symbols) {
  std::uint64_t word = dwarf_eh_address_size > 0 ? static_cast<std::uint64_t>(dwarf_eh_address_size) : 4;
  std::printf("\nUnwind section '%s' at offset 0x%lx contains %lu entries:\n", section_name_of(&table),
              static_cast<unsigned long>(table.sh_offset),
              static_cast<unsigned long>(table.sh_size / (2 * word + 8)));
  std::uint64_t base;
  // Without a base the stored offsets cannot be turned into addresses, so the heading printed
  // above remains the section's whole output.
  if (!unwind_segment_base(stream, table, &base)) return;
  auto *raw = static_cast<unsigned char *>(
      read_object_bytes(nullptr, stream, table.sh_offset, 1, table.sh_size, "unwind table"));
  if (raw == nullptr) return;
  std::uint64_t count = table.sh_size / descriptor_size;
  // The extra element keeps the request above zero bytes for an empty table, so a null result
  // means that memory ran out.
  auto *descriptors = static_cast<parisc_descriptor *>(std::calloc(count + 1, sizeof(parisc_descriptor)));
  if (descriptors == nullptr) {
    std::free(raw);
    return;
  }
  for (std::uint64_t i = 0; i < count; i++) {
    const unsigned char *p = raw + i * descriptor_size;
    // Stored addresses are relative to the segment: 0x40 with a base of 0x1000 becomes 0x1040.
    descriptors[i].start = {0, elf_read_field(p, 4) + base};
    descriptors[i].end = {0, elf_read_field(p + 4, 4) + base};
    descriptors[i].flags1 = static_cast<std::uint32_t>(elf_read_field(p + 8, 4));
    descriptors[i].flags2 = static_cast<std::uint32_t>(elf_read_field(p + 12, 4));
  }
  // Must follow the decoding loop, which would otherwise overwrite the relocated addresses, and
  // precede the printing.
  apply_segrel_relocations(stream, table, symbols, descriptors, count);
  for (std::uint64_t i = 0; i < count; i++) print_descriptor(descriptors[i], symbols);
  // A descriptor starts with a newline but does not end with one, so the last line is closed here.
  if (count != 0) std::putchar('\n');
  std::free(descriptors);
  std::free(raw);
}

}  // namespace

void hppa_process_unwind(std::FILE *stream) {
  const elf_header_record &h = object.file_header;
  // Sections are recognised by name, which takes both tables. Returning before the symbols are
  // loaded leaves nothing to release.
  if (object.section_name_table == nullptr || object.section_header_table == nullptr) return;
  unwind_symbols symbols;
  load_unwind_symbols(stream, &symbols);
  bool any = false;
  for (std::uint32_t i = 0; i < h.e_shnum; i++) {
    const elf_section_record &table = object.section_header_table[i];
    if (std::strcmp(section_name_of(&table), ".PARISC.unwind") != 0) continue;
    // Set before the dump, so a table that is found but cannot be read does not lead to the
    // message that there are none.
    any = true;
    dump_parisc_table(stream, table, symbols);
  }
  if (!any) std::puts("\nThere are no unwind sections in this file.");
  release_unwind_symbols(&symbols);
}
