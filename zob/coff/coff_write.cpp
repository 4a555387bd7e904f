// Writing a PE object: file positions of the section contents, the contents
// themselves, and at close the headers, relocations, line numbers and the
// symbol and string tables.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "zob/coff/coff_backend.h"
#include "zob/core/zob_internal.h"

// Reports as well as tests: it sets the error itself, so callers just return false. A position
// equal to the limit still passes.
bool coff_position_too_big(uint64_t position) {
  if (position <= COFF_POSITION_MAX) return false;
  zob_set_error(zob_err_too_big);
  return true;
}

// Rounds up by division, so the alignment need not be a power of two: 10 to 4 gives 13 / 4 * 4 =
// 12. An alignment of 0 leaves the value as it is.
uint64_t coff_align_up(uint64_t value, uint64_t alignment) {
  if (alignment == 0) return value;
  return (value + alignment - 1) / alignment * alignment;
}

bool coff_is_lib_section(const zob_section *section) {
  return std::strcmp(section->name, ".lib") == 0;
}

bool coff_write_zero_at(zob *z, int64_t position) {
  uint8_t zero = 0;
  return zob_seek(z, position, SEEK_SET) == 0 && zob_write(&zero, 1, z) == 1;
}

namespace {

// A count of 0xffff itself already overflows, because PE uses that value in the 16-bit header
// field as the mark that the true count is in the first entry.
constexpr uint64_t RELOC_OVERFLOW_COUNT = 0xffff;
// Seven digits: with the leading slash the largest offset just fills the 8-byte name field.
constexpr uint64_t LONG_NAME_OFFSET_MAX = 9999999;

// A relocation count that needs the extra leading entry.
bool reloc_overflows(const zob_section *section) {
  return section->reloc_count >= RELOC_OVERFLOW_COUNT;
}

// Entries to be written, with the extra one: 65535 relocations take 65536 entries. The space set
// aside in place_relocs_and_lines must match what write_section_relocs puts out, or neighbouring
// tables would overlap.
uint64_t reloc_entries(const zob_section *section) {
  return uint64_t{section->reloc_count} + (reloc_overflows(section) ? 1 : 0);
}

// Each record of a ".lib" block starts with its length in 32-bit words.
void count_lib_records(zob_section *section, const uint8_t *bytes, uint64_t count) {
  // Counts the records into lma, which pe_object_place_sections has set to 0. Sixteen bytes
  // holding two records of 2 words each add 2. A length of 0 or one beyond the remaining bytes is
  // counted but ends the walk; the comparison with the rest keeps at from passing count, where
  // count - at would wrap.
  uint64_t at = 0;
  while (count - at >= 4) {
    uint64_t words = zob_get_le32(bytes + at);
    ++section->lma;
    if (words == 0 || words > (count - at) / 4) break;
    at += words * 4;
  }
  if (at != count) _zob_assert_fail("zob/coffcode", 4241);
}

// The header name of a section: its first 8 bytes, or a reference into the
// string table for a longer name.
bool section_header_name(zob *z, const zob_section *section, uint64_t *long_offset,
                         char name[8]) {
  std::memset(name, 0, 8);
  std::size_t length = std::strlen(section->name);
  // Long names go out as a slash and a decimal offset. Starting at 4, .debug_info is written as /4
  // and moves the offset by 11 + 1 to 16 for the next. The string table must therefore begin with
  // these names, in header order, each with its terminator.
  if (coff_backend(z)->long_section_name_mode && coff_section_name_is_long(section->name)) {
    if (*long_offset > LONG_NAME_OFFSET_MAX) {
      zob_set_error(zob_err_too_big);
      _zob_error_handler("%B: section %s: string table overflow at offset %ld", z, section->name,
                         static_cast<long>(*long_offset));
      return false;
    }
    char text[16];
    std::snprintf(text, sizeof text, "/%lu", static_cast<unsigned long>(*long_offset));
    std::memcpy(name, text, std::strlen(text));
    *long_offset += length + 1;
    return true;
  }
  std::memcpy(name, section->name, length < 8 ? length : 8);
  return true;
}

uint8_t comdat_selection(uint32_t flags) {
  switch (flags & SEC_LINK_DUPLICATES) {
    case 0x40000: return 1;  // one only
    case 0x80000: return 3;  // same size
    case 0xc0000: return 4;  // same contents
    default: return 2;       // discard
  }
}

}  // namespace

uint8_t coff_comdat_selection(const zob_section *section) {
  if ((section->flags & SEC_LINK_ONCE) == 0) return 0;
  // A leader is tested ahead of the flags, since an associated section follows its leader whatever
  // duplicate rule its own flags give.
  const coff_section_data *data = coff_section_data_of(section);
  if (data != nullptr && data->comdat_leader != nullptr) return 5;  // associative
  return comdat_selection(section->flags);
}

namespace {

// The section's own symbol carries the COMDAT selection and goes in front of
// the other symbols of the section.
void place_comdat_symbol(zob *z, zob_section *section) {
  if (z->symbols == nullptr) return;
  zob_symbol **first = nullptr;
  zob_symbol **own = nullptr;
  // One walk finds both the first symbol of the section and the section's own symbol. Symbols
  // count when they are in the section itself or in an input section mapped to it.
  for (zob_symbol **p = z->symbols; p < z->symbols + z->symbol_count && *p != nullptr; ++p) {
    zob_symbol *s = *p;
    if (s->section != section && (s->section == nullptr || s->section->output_section != section))
      continue;
    if (first == nullptr) first = p;
    coff_zob_symbol *c = coff_native_symbol_of(z, s);
    if (own == nullptr && c != nullptr && c->native != nullptr && s->name != nullptr &&
        std::strcmp(s->name, section->name) == 0 && c->native->sym.aux_count > 0 &&
        c->native->sym.type == 0 && c->native->sym.storage_class == COFF_CLASS_STATIC)
      own = p;
    // A section symbol of another flavour is written with its definition
    // entry, which takes the selection then.
    if (own == nullptr && (c == nullptr || c->native == nullptr) && (s->flags & SYM_SECTION_SYM))
      own = p;
  }
  if (own == nullptr) return;
  coff_zob_symbol *c = coff_native_symbol_of(z, *own);
  // Index 1 is the aux entry behind the symbol; it exists because a symbol with a native entry was
  // chosen only if its aux count is above 0.
  if (c != nullptr && c->native != nullptr)
    c->native[1].aux.selection = comdat_selection(section->flags);
  // Rotates rather than swaps, so the other symbols keep their order: A, B, C, own becomes own, A,
  // B, C.
  zob_symbol *moved = *own;
  for (zob_symbol **p = own; p > first; --p) p[0] = p[-1];
  *first = moved;
}

bool write_section_header(zob *z, zob_section *section, uint64_t *long_offset, bool image) {
  const coff_backend_table *backend = coff_backend(z);
  coff_section_header header{};
  if (!section_header_name(z, section, long_offset, header.name)) return false;
  header.address = coff_is_lib_section(section) ? 0 : section->vma;
  // An image header gives the size the section takes in memory.
  const coff_section_data *data = coff_section_data_of(section);
  header.virtual_size = image && data != nullptr && data->pe != nullptr ? data->pe->virtual_size : 0;
  header.size = section->size;
  bool has_bytes = section->size != 0 && (section->flags & (SEC_LOAD | SEC_CONTENTS)) != 0;
  header.contents_position = has_bytes ? static_cast<uint64_t>(section->file_position) : 0;
  header.reloc_position = static_cast<uint64_t>(section->reloc_file_position);
  header.lineno_position = static_cast<uint64_t>(section->lineno_file_position);
  header.reloc_count = section->reloc_count;
  header.lineno_count = section->line_count;
  header.characteristics = coff_section_characteristics(section);
  uint8_t raw[40];
  if (backend->section_header_out(z, &header, raw) == 0) return false;
  return zob_write(raw, backend->section_header_size, z) ==
         static_cast<int64_t>(backend->section_header_size);
}

// Places relocations and line numbers after the contents; gives the symbol
// table position.
int64_t place_relocs_and_lines(zob *z, uint64_t line_bytes) {
  pe_private_data *pd = pe_data_of(z);
  uint64_t total = 0;
  for (zob_section *s = z->sections; s != nullptr; s = s->next) total += reloc_entries(s);
  // Layout after the contents: the relocations, then the line numbers, then the symbol table. From
  // base 1000, with 3 and 2 relocations and 12 bytes of lines, the relocations go to 1000 and
  // 1030, the lines to 1050 and the symbols to 1062. The positions come from the counts, so these
  // must be final here.
  uint64_t reloc_at = static_cast<uint64_t>(pd->relocation_base);
  uint64_t line_at = reloc_at + total * 10;
  uint64_t symbols_at = line_at + line_bytes;
  for (zob_section *s = z->sections; s != nullptr; s = s->next) {
    if (s->line_count != 0) {
      s->lineno_file_position = s->moving_line_position = static_cast<int64_t>(line_at);
      line_at += uint64_t{s->line_count} * 6;
    } else {
      s->lineno_file_position = 0;
    }
    if (s->reloc_count != 0) {
      s->reloc_file_position = static_cast<int64_t>(reloc_at);
      reloc_at += reloc_entries(s) * 10;
    } else {
      s->reloc_file_position = 0;
    }
  }
  return static_cast<int64_t>(symbols_at);
}

// A relocation against a symbol of another file is pointed at the output
// symbol of the same name among the undefined ones.
zob_symbol *reloc_target(zob *z, zob_symbol *symbol, uint32_t first_undefined) {
  if (symbol == nullptr || symbol->owner == z || z->symbols == nullptr || symbol->name == nullptr)
    return symbol;
  for (uint32_t j = first_undefined; j < z->symbol_count && z->symbols[j] != nullptr; ++j)
    if (z->symbols[j]->name != nullptr && std::strcmp(z->symbols[j]->name, symbol->name) == 0)
      return z->symbols[j];
  return symbol;
}

// A relocation read from a file of another flavour carries that file's
// howto: write the type of this target's howto of the same shape.
bool is_coff_howto(const zob_howto *howto) {
  // The type is used as an index, so its range is tested first; the address comparison then tells
  // this table's howto from another's with the same type.
  return howto->type < std::size(coff_i386_howtos) && howto == &coff_i386_howtos[howto->type];
}

const zob_howto *own_howto(zob *z, const zob_reloc_entry *reloc) {
  if (is_coff_howto(reloc->howto)) return reloc->howto;
  // Type 0 patches nothing.
  if (reloc->howto->bit_size == 0 && !reloc->howto->pc_relative) return &coff_i386_howtos[0];
  // Falls back to a howto of the same shape. Null means none fits; the error is then already
  // reported and the caller only has to stop.
  zob_reloc_id code = zob_reloc_code_by_shape(reloc->howto);
  const zob_howto *fitted = code != 0 ? zob_howto_for_code(z, code) : nullptr;
  if (fitted == nullptr) {
    _zob_error_handler("%B: unsupported relocation type %s", z,
                       reloc->howto->name != nullptr ? reloc->howto->name : "");
    zob_set_error(zob_err_bad_value);
  }
  return fitted;
}

bool write_section_relocs(zob *z, zob_section *section, uint32_t first_undefined) {
  const coff_backend_table *backend = coff_backend(z);
  pe_private_data *pd = pe_data_of(z);
  if (zob_seek(z, section->reloc_file_position, SEEK_SET) != 0) return false;
  uint8_t raw[10];
  if (reloc_overflows(section)) {
    // The leading entry carries the count in its address field, itself included: 65535 relocations
    // store 65536.
    coff_reloc_record first{uint64_t{section->reloc_count} + 1, 0, 0};
    backend->reloc_entry_out(z, &first, raw);
    if (zob_write(raw, 10, z) != 10) return false;
  }
  for (uint32_t i = 0; i < section->reloc_count; ++i) {
    zob_reloc_entry *reloc = section->output_relocs != nullptr ? section->output_relocs[i] : nullptr;
    if (reloc == nullptr || reloc->howto == nullptr) {
      zob_set_error(zob_err_bad_value);
      return false;
    }
    coff_reloc_record record{};
    record.address = reloc->address + section->vma;
    zob_symbol *symbol = reloc->sym_ptr_ptr != nullptr ? *reloc->sym_ptr_ptr : nullptr;
    const zob_howto *howto = own_howto(z, reloc);
    if (howto == nullptr) return false;
    symbol = reloc_target(z, symbol, first_undefined);
    // The symbol's number must already be in format_word, which is why write_coff_file numbers the
    // symbols ahead of this. Index -1 stands for the absolute section and passes the range check
    // below, even when conversion_size is 0.
    if (symbol == nullptr)
      record.symbol_index = 0;
    else if (symbol == zob_abs_section.symbol)
      record.symbol_index = -1;
    else
      record.symbol_index = static_cast<int64_t>(symbol->format_word.i);
    // An index at the table's end already lies outside it.
    if (record.symbol_index >= static_cast<int64_t>(pd->conversion_size)) {
      zob_set_error(zob_err_bad_value);
      _zob_error_handler("%B: reloc against a non-existant symbol index: %ld", z,
                         static_cast<long>(record.symbol_index));
      return false;
    }
    record.type = static_cast<uint16_t>(howto->type);
    backend->reloc_entry_out(z, &record, raw);
    if (zob_write(raw, 10, z) != 10) return false;
  }
  return true;
}

bool write_relocs(zob *z, uint32_t first_undefined) {
  for (zob_section *s = z->sections; s != nullptr; s = s->next)
    if (s->reloc_count != 0 && !write_section_relocs(z, s, first_undefined)) return false;
  return true;
}

}  // namespace

bool pe_object_place_sections(zob *z) {
  const coff_backend_table *backend = coff_backend(z);
  // Room for the headers comes first: file header, optional header for an executable, and one
  // header per section. A start address alone makes the file an executable, which has to be
  // settled before the size is summed.
  uint64_t position = backend->file_header_size;
  if (z->start_address != 0) z->flags |= EXEC_P;
  if (z->flags & EXEC_P) position += backend->optional_header_size;
  position += uint64_t{backend->section_header_size} * z->section_count;

  int number = 1;
  for (zob_section *s = z->sections; s != nullptr; s = s->next) {
    // Numbers stop at 32767, the largest a signed 16-bit section number in a symbol can hold.
    if (number >= 32768) {
      zob_set_error(zob_err_too_big);
      _zob_error_handler("%B: too many sections (%d)", z, number);
      return false;
    }
    s->target_index = number++;
  }

  zob_section *previous = nullptr;
  bool last_grew = false;
  for (zob_section *s = z->sections; s != nullptr; s = s->next) {
    if (coff_is_lib_section(s)) s->vma = s->lma = 0;
    if ((s->flags & SEC_CONTENTS) == 0) continue;
    s->raw_size = s->size;
    // Padding for an alignment the header cannot record would be lost.
    uint64_t a = uint64_t{1} << (s->alignment_power < COFF_ALIGN_POWER_MAX ? s->alignment_power
                                                                      : COFF_ALIGN_POWER_MAX);
    if (coff_position_too_big(s->size) || coff_position_too_big(position + s->size)) return false;
    // An executable pads between sections by growing the one before: at position 100 with
    // alignment 16 the previous section gains 12 bytes and this one starts at 112.
    if (z->flags & EXEC_P) {
      uint64_t aligned = coff_align_up(position, a);
      if (previous != nullptr) previous->size += aligned - position;
      position = aligned;
    }
    // Moves the position forward until it equals the address modulo 4096, so that the file can be
    // paged in: from 0x2a0 for address 0x401000 it adds 0xd60 and lands on 0x1000. The unsigned
    // subtraction also works when the position is the larger.
    if ((z->flags & D_PAGED) && (s->flags & SEC_ALLOC)) position += (s->vma - position) & 0xfff;
    s->file_position = static_cast<int64_t>(position);
    uint64_t before = s->size;
    if (z->flags & EXEC_P) {
      position += s->size;
      uint64_t aligned = coff_align_up(position, a);
      s->size += aligned - position;
      position = aligned;
    } else {
      // In an object only the size is rounded; the start is not aligned. Size 10 with alignment 16
      // at position 100 takes 100 to 116.
      s->size = coff_align_up(s->size, a);
      position = static_cast<uint64_t>(s->file_position) + s->size;
    }
    // An empty section placed after a padded one writes nothing: the
    // padding still has to reach the end of the file.
    if (s->size != 0) last_grew = s->size != before;
    previous = s;
  }
  if (coff_position_too_big(position)) return false;
  // The padding of the last section is not part of the contents its caller hands in, so one zero
  // byte at the end makes the file reach its full length.
  if (last_grew && !coff_write_zero_at(z, static_cast<int64_t>(position) - 1)) return false;
  pe_data_of(z)->relocation_base = static_cast<int64_t>(coff_align_up(position, 4));
  z->output_started = true;
  return true;
}

bool coff_store_section_contents(zob *z, zob_section *section, const void *data, int64_t offset,
                                 uint64_t count) {
  // The first write fixes the layout, so sections must have their final sizes and flags by then.
  if (!z->output_started && !coff_backend(z)->place_section_contents(z)) return false;
  if (coff_is_lib_section(section)) count_lib_records(section, static_cast<const uint8_t *>(data), count);
  if (std::strcmp(section->name, ".reloc") == 0)
    pe_note_base_reloc_table(z, section, static_cast<const uint8_t *>(data), offset, count);
  // Position 0 belongs to the file header, so it marks a section that was given no place, and
  // dropping its bytes counts as success.
  if (section->file_position == 0 || count == 0) return true;
  if (zob_seek(z, section->file_position + offset, SEEK_SET) != 0) return false;
  return zob_write(data, static_cast<int64_t>(count), z) == static_cast<int64_t>(count);
}

namespace {

bool is_named(const zob_section *section, const char *name) {
  return std::strcmp(section->name, name) == 0;
}

// The a.out part of the optional header: code, data and uninitialised sizes
// and bases from the sections of those names, and the entry.
coff_optional_header aout_part(zob *z) {
  coff_optional_header optional{};
  coff_aout_header &a = optional.aout;
  zob_section *text = nullptr, *data = nullptr, *bss = nullptr;
  for (zob_section *s = z->sections; s != nullptr; s = s->next) {
    if (is_named(s, ".text")) text = s;
    if (is_named(s, ".data")) data = s;
    if (is_named(s, ".bss")) bss = s;
  }
  a.magic = 0x10b;
  if (text != nullptr) {
    a.code_size = text->size;
    if (text->size != 0) a.code_start = text->vma;
  }
  if (data != nullptr) {
    a.data_size = data->size;
    if (data->size != 0) a.data_start = data->vma;
  }
  if (bss != nullptr) {
    a.bss_size = bss->size;
    // Initialised and uninitialised data share one base, the lower of the two. With no .data bytes
    // data_start is 0 and no address is below it, so it stays 0.
    if (a.bss_size != 0 && bss->vma < a.data_start) a.data_start = bss->vma;
  }
  a.entry = z->start_address;
  return optional;
}

bool no_debugging_sections(zob *z) {
  for (zob_section *s = z->sections; s != nullptr; s = s->next)
    if (!is_named(s, ".reloc") && (s->flags & SEC_DEBUGGING)) return false;
  return true;
}

bool write_headers(zob *z, coff_file_header *header) {
  const coff_backend_table *backend = coff_backend(z);
  uint8_t raw[152];
  backend->file_header_out(z, header, raw);
  if (zob_seek(z, 0, SEEK_SET) != 0 ||
      zob_write(raw, backend->file_header_size, z) !=
          static_cast<int64_t>(backend->file_header_size))
    return false;
  if ((z->flags & EXEC_P) == 0) return true;
  coff_optional_header optional = aout_part(z);
  uint8_t optional_raw[224];
  backend->optional_header_out(z, &optional, optional_raw);
  return zob_write(optional_raw, backend->optional_header_size, z) ==
         static_cast<int64_t>(backend->optional_header_size);
}

// Order matters here: contents are placed first, since that gives relocation_base; then the
// section headers go out; then symbols are numbered, as relocations need their numbers; the file
// header follows, because its symbol count and flags depend on what was written. The checksum of
// an executable image is left to the end, when the headers are in place.
bool write_coff_file(zob *z, bool image) {
  const coff_backend_table *backend = coff_backend(z);
  pe_private_data *pd = pe_data_of(z);
  // Preset so that a failing seek or write below, which returns false without naming a cause, is
  // reported as a system error.
  zob_set_error(zob_err_syscall);
  uint64_t line_bytes = coff_line_entry_count(z) * 6;
  if (!z->output_started && !backend->place_section_contents(z)) return false;
  // The COFF linker wrote the tables and knows where they are.
  bool linked = pd->link_job != nullptr && z->symbol_count == 0;
  int64_t symbols_at =
      linked ? pd->symbol_table_position : place_relocs_and_lines(z, line_bytes);
  if (coff_position_too_big(static_cast<uint64_t>(symbols_at))) return false;

  uint64_t headers_at = backend->file_header_size;
  if (z->flags & EXEC_P) headers_at += backend->optional_header_size;
  if (zob_seek(z, static_cast<int64_t>(headers_at), SEEK_SET) != 0) return false;
  // The string table opens with its 4-byte length, so the first name is at offset 4. An offset
  // still at 4 after the loop means no long names.
  uint64_t long_offset = 4;
  uint32_t section_count = 0;
  bool any_relocs = false, any_lines = false, reloc_section = false;
  for (zob_section *s = z->sections; s != nullptr; s = s->next) {
    if (image && is_named(s, ".reloc")) reloc_section = true;
    // An image gets no header for an empty section, so the count in the file header is taken here
    // and not from the list.
    if (image && s->size == 0) continue;
    if (!write_section_header(z, s, &long_offset, image)) return false;
    ++section_count;
    any_relocs |= s->reloc_count != 0;
    any_lines |= s->line_count != 0;
    // Has to happen before the symbols are numbered, since it changes their order.
    if (s->flags & SEC_LINK_ONCE) place_comdat_symbol(z, s);
  }
  if (reloc_section) pd->has_reloc_section = 1;
  bool long_names = long_offset != 4;

  coff_file_header header{};
  header.optional_header_size = (z->flags & EXEC_P) ? backend->optional_header_size : 0;
  header.flags = 0x100;
  if (image ? !reloc_section : !any_relocs) header.flags |= 0x1;
  if (!any_lines) header.flags |= 0x4;
  if (z->flags & EXEC_P) header.flags |= 0x2;
  if (image && no_debugging_sections(z)) header.flags |= 0x200;
  if (image && (pd->file_flags & 0x20)) header.flags |= 0x20;
  // The target is i386 only: an input of no known machine (a hex file) is
  // written for it, so that the copy reads back.
  header.magic = z->arch == nullptr || z->arch->arch_number == zob_arch_i386 ||
                         z->arch->arch_number == zob_arch_unknown_number
                     ? 0x14c
                     : 0;
  header.section_count = static_cast<uint16_t>(section_count);

  pd->symbol_table_position = symbols_at;
  if (linked) {
    any_relocs = false;
    for (zob_section *s = z->sections; s != nullptr; s = s->next) any_relocs |= s->reloc_count != 0;
  } else {
    pd->raw_count = 0;
  }
  if (linked) {
  } else if (z->symbols != nullptr && z->symbol_count != 0) {
    uint32_t first_undefined = 0;
    if (!coff_number_symbols(z, &first_undefined)) return false;
    coff_fix_symbol_links(z);
    if (!coff_write_symbol_table(z) || !coff_write_line_table(z) ||
        !write_relocs(z, first_undefined))
      return false;
  } else {
    pd->conversion_size = 0;
    // Even without symbols, long section names need the string table, which goes out with the
    // symbol table.
    if (long_names && !pd->strings_written && !coff_write_symbol_table(z)) return false;
    if (!write_relocs(z, 0)) return false;
  }
  header.symbol_count = static_cast<uint64_t>(pd->raw_count);
  // The position is given also when only a string table exists, because COFF readers find that
  // table from the symbol table's position.
  header.symbol_table_position =
      pd->raw_count != 0 || long_names ? static_cast<uint64_t>(symbols_at) : 0;
  if (pd->raw_count == 0) header.flags |= 0x8;

  if (!write_headers(z, &header)) return false;
  return !image || (z->flags & EXEC_P) == 0 || pe_write_checksum(z);
}

}  // namespace

bool pe_object_write_contents(zob *z) { return write_coff_file(z, false); }

bool pe_image_write_contents(zob *z) { return write_coff_file(z, true); }
