/*
 * Resolves addresses to function symbols and finds the segment base and relocation section that go
 * with a given section, for code that prints unwind data. Headers come from the shared object,
 * while symbols live in an unwind_symbols that load_unwind_symbols fills and
 * release_unwind_symbols frees. In between, show_address_and_symbol prints an address and asks
 * find_function_symbol for the name. That name can point into the loaded strings, so it must not
 * be used after the release.
 */
#include "quarrix/hdrscope/unwind.h"

#include <cstdlib>

#include "quarrix/elfcomm/elfcomm.h"
#include "quarrix/hdrscope/displays.h"
#include "quarrix/hdrscope/hdrscope.h"

namespace {

constexpr std::uint32_t SHT_SYMTAB = 2;
constexpr std::uint32_t SHT_RELA = 4;
constexpr std::uint32_t SHT_REL = 9;
constexpr std::uint64_t symbol_search_limit = 0x100000;

}  // namespace

// Clears out without freeing it, so a filled table has to be released first. The search ends at
// the first match even if reading its symbols or strings fails.
void load_unwind_symbols(std::FILE *stream, unwind_symbols *out) {
  const elf_header_record &h = object.file_header;
  *out = unwind_symbols{};
  if (object.section_header_table == nullptr) return;
  for (std::uint32_t i = 0; i < h.e_shnum; i++) {
    const elf_section_record &section = object.section_header_table[i];
    if (section.sh_type != SHT_SYMTAB || section.sh_link == 0 || section.sh_link >= h.e_shnum) continue;
    out->symbols = read_symbol_section(stream, &section, &out->count);
    const elf_section_record &strings = object.section_header_table[section.sh_link];
    out->strings =
        static_cast<char *>(read_object_bytes(nullptr, stream, strings.sh_offset, 1, strings.sh_size, "string table"));
    // After a failed string read the size is 0, and find_function_symbol answers "<corrupt>" for a
    // match.
    out->strings_size = out->strings == nullptr ? 0 : strings.sh_size;
    return;
  }
}

void release_unwind_symbols(unwind_symbols *symbols) {
  std::free(symbols->symbols);
  std::free(symbols->strings);
  *symbols = unwind_symbols{};
}

const char *find_function_symbol(const unwind_symbols &symbols, std::uint64_t address, section_address where,
                                 std::uint64_t *distance) {
  std::uint64_t offset = where.section != 0 ? where.offset : address;
  bool arm = object.file_header.e_machine == 40;
  // Bit 0 of an ARM function address marks Thumb code, not a location, so it is cleared here and
  // in the symbol values: 0x8001 and 0x8000 count as the same place.
  if (arm) offset &= ~static_cast<std::uint64_t>(1);
  const elf_symbol_record *best = nullptr;
  std::uint64_t best_distance = symbol_search_limit;
  for (std::uint64_t i = 0; i < symbols.count && symbols.symbols != nullptr; i++) {
    const elf_symbol_record &s = symbols.symbols[i];
    if ((s.st_info & 0xf) != 2 || s.st_name == 0) continue;
    if (where.section != 0 && s.st_shndx != where.section) continue;
    std::uint64_t value = arm ? s.st_value & ~static_cast<std::uint64_t>(1) : s.st_value;
    // The test on value comes first so that the subtraction cannot wrap. A later symbol must be
    // strictly nearer, so among equal values the first one wins.
    if (value > offset || offset - value >= best_distance) continue;
    best = &s;
    best_distance = offset - value;
    if (best_distance == 0) break;
  }
  if (best == nullptr) {
    *distance = offset;
    return nullptr;
  }
  *distance = best_distance;
  if (symbols.strings == nullptr || best->st_name >= symbols.strings_size) return "<corrupt>";
  return symbols.strings + best->st_name;
}

const char *show_address_and_symbol(const unwind_symbols &symbols, std::uint64_t address, section_address where) {
  std::uint64_t distance;
  const char *name = find_function_symbol(symbols, address, where, &distance);
  std::printf("0x%lx", static_cast<unsigned long>(address));
  if (name != nullptr) {
    std::printf(" <%s", name);
    if (distance != 0) std::printf("+0x%lx", static_cast<unsigned long>(distance));
    std::putchar('>');
  }
  return name;
}

bool unwind_segment_base(std::FILE *stream, const elf_section_record &section, std::uint64_t *base) {
  *base = 0;
  if (object.file_header.e_phnum == 0) return true;
  if (object.segment_headers == nullptr && !read_program_headers(stream)) return false;
  for (std::uint32_t i = 0; i < object.file_header.e_phnum; i++) {
    const elf_segment_record &s = object.segment_headers[i];
    if (s.p_type != PT_LOAD) continue;
    // A section at 0x11000 of size 0x1000 fits a segment at 0x10000 of size 0x2000, as both end at
    // 0x12000. The last test rejects a section whose end wraps past zero.
    if (section.sh_addr >= s.p_vaddr && section.sh_addr + section.sh_size <= s.p_vaddr + s.p_memsz &&
        section.sh_addr + section.sh_size >= section.sh_addr) {
      *base = s.p_vaddr;
      return true;
    }
  }
  return true;
}

const elf_section_record *relocations_for(const elf_section_record &section, bool rela_only) {
  const elf_header_record &h = object.file_header;
  // The index is the pointer distance, so section must be an element of
  // object.section_header_table and not a copy.
  std::uint64_t index = static_cast<std::uint64_t>(&section - object.section_header_table);
  for (std::uint32_t i = 0; i < h.e_shnum; i++) {
    const elf_section_record &r = object.section_header_table[i];
    if ((r.sh_type == SHT_RELA || (!rela_only && r.sh_type == SHT_REL)) && r.sh_info == index) return &r;
  }
  return nullptr;
}

void print_quoted_section_name(const elf_section_record &section) {
  if (object.section_name_table == nullptr) {
    std::printf("%d", static_cast<int>(section.sh_name));
  } else {
    std::printf("'%s'", section_name_of(&section));
  }
}

void warn_unexpected_relocation_type(const char *name, std::uint64_t type) {
  // Room for the 20 digits of the largest 64-bit value and the terminator.
  char number[24];
  std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(type));
  warn("Skipping unexpected relocation type %s\n", name != nullptr ? name : number);
}
