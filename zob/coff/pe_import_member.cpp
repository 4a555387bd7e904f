// Short import-library members: a 20-byte header with the imported symbol's
// name and its DLL's name, turned into an in-memory PE object with the
// import-table sections, a jump stub for code, symbols and relocations.
#include <cstdlib>
#include <cstring>

#include "zob/coff/coff_backend.h"
#include "zob/core/zob_internal.h"
#include "zob/zob_relocs.h"

namespace {

constexpr uint32_t HEADER_SIZE = 20;
// A code import by name is the largest case and makes seven symbols: four for its sections, the
// __imp_ name, the plain name and the import descriptor. That leaves one entry spare.
constexpr uint32_t MAX_SYMBOLS = 8;
constexpr uint32_t MAX_RELOCS = 8;
constexpr uint32_t SYMBOL_ENTRY_SIZE = 18;

enum import_type : uint32_t { IMPORT_CODE = 0, IMPORT_DATA = 1, IMPORT_CONST = 2 };
// Selects how the export is looked up in the DLL: by number, by the symbol as spelled, by the
// symbol less its prefix, or less prefix and suffix.
enum name_type : uint32_t {
  NAME_ORDINAL = 0,
  NAME_PLAIN = 1,
  NAME_NO_PREFIX = 2,
  NAME_UNDECORATED = 3,
};

struct jump_stub {
  uint16_t machine;
  uint8_t size;
  // Where the address field starts within bytes. In the 0x14c row two opcode bytes come first, so
  // the relocation goes at 2.
  uint8_t reloc_offset;
  uint8_t bytes[8];
};

// An indirect jump through a 32-bit absolute address, then two no-ops.
constexpr jump_stub jump_stubs[] = {
    {0x14c, 8, 2, {0xff, 0x25, 0x00, 0x00, 0x00, 0x00, 0x90, 0x90}},
    {0, 0, 0, {}},
};

// Changes just the message and error code of the refusal: a machine listed here is turned away
// like an unlisted one.
constexpr uint16_t known_unhandled_machines[] = {
    0,     0x162, 0x166, 0x168, 0x184, 0x1a2, 0x1a6, 0x1c0,
    0x1c2, 0x200, 0x266, 0x268, 0x284, 0x366, 0x466, 0x8664,
};

// The size test keeps the closing all-zero row from matching machine 0.
const jump_stub *stub_for(uint16_t machine) {
  for (const jump_stub &row : jump_stubs)
    if (row.size != 0 && row.machine == machine) return &row;
  return nullptr;
}

struct pending_reloc {
  uint64_t address;
  const zob_howto *howto;
  uint32_t symbol;  // index in the symbol table made so far
};

// Working state while one member is built.  The symbol records come from
// the descriptor's arena; the raw entries, the string table and the
// relocation records are heap blocks the private data owns, as for a file.
struct pe_ilf_builder {
  zob *z;
  uint16_t machine;
  uint32_t import_type;
  uint32_t name_type;

  coff_zob_symbol *symbols;
  uint32_t *conversion;
  coff_native_entry *native;
  zob_symbol **symbol_slots;
  uint8_t *raw;
  uint32_t symbol_count;

  pending_reloc relocs[MAX_RELOCS];
  uint32_t reloc_count;

  char *strings;
  uint64_t strings_size;
  // Next free byte in strings. add_symbol moves it past the closing NUL, and its final value
  // becomes the size of the string table.
  uint64_t string_cursor;

  uint8_t *contents;  // inside the stream's data
  uint64_t contents_size;
  uint64_t contents_cursor;

  int next_section_number;
  // Index of a section's own symbol, by target_index, so that a relocation can refer to the start
  // of that section.
  uint32_t section_symbol[8];
};

void report(zob *z, const char *message, unsigned value, zob_error_code code) {
  _zob_error_handler(message, z, value);
  zob_set_error(code);
}

// Room for the section contents the two names allow: the lookup and
// address entries, the hint and name, the stub; each rounded up to 8.
uint64_t contents_room(uint64_t symbol_length) {
  // The caller passes the size of both names together, which exceeds the symbol's own length, so
  // the result is an upper bound. For 20 bytes of names it is 8 + 8 + 24 + 8 = 48.
  return 8 + 8 + ((symbol_length + 4 + 7) & ~uint64_t{7}) + 8;
}

// Fills three views of one symbol at the same index: the raw 18-byte entry, the parsed native
// entry and the generic record. A null section makes the symbol undefined. On a full table nothing
// is added and symbol_count stays as it was, so an index taken beforehand then refers to no
// symbol.
void add_symbol(pe_ilf_builder *b, const char *prefix, const char *name, zob_section *section,
                uint32_t extra_flags) {
  if (b->symbol_count >= MAX_SYMBOLS) {
    _zob_assert_fail("zob/peicode", 440);
    return;
  }
  uint64_t length = std::strlen(prefix) + std::strlen(name);
  // Counts the closing NUL too. The space comes from the sum in pe_ILF_build_a_zob, so a new
  // symbol or a longer prefix needs that sum raised as well.
  if (b->string_cursor + length + 1 > b->strings_size) {
    _zob_assert_fail("zob/peicode", 470);
    return;
  }
  uint32_t n = b->symbol_count;
  char *text = b->strings + b->string_cursor;
  std::memcpy(text, prefix, std::strlen(prefix));
  std::memcpy(text + std::strlen(prefix), name, std::strlen(name) + 1);
  uint32_t offset = static_cast<uint32_t>(b->string_cursor);

  uint8_t storage_class = (extra_flags & 1) ? COFF_CLASS_STATIC : COFF_CLASS_EXTERNAL;
  int number = section != nullptr ? section->target_index : zob_und_section.target_index;

  uint8_t *raw = b->raw + n * SYMBOL_ENTRY_SIZE;
  // In a COFF symbol entry, four zero bytes followed by an offset mean that the name is in the
  // string table. Short names take this form here too, so there is one case to handle.
  zob_put_le32(0, raw);
  zob_put_le32(offset, raw + 4);
  zob_put_le16(static_cast<uint16_t>(number), raw + 12);
  // The value, type and auxiliary count are left 0 by the zeroed allocation. A defined symbol thus
  // lies at the start of its section, and takes a single raw entry.
  raw[16] = storage_class;

  coff_native_entry *entry = &b->native[n];
  entry->sym.name.ref.zeroes = 0;
  entry->sym.name.ref.offset = offset;
  entry->sym.name_text = text;
  entry->sym.section_number = static_cast<int16_t>(number);
  entry->sym.storage_class = storage_class;

  coff_zob_symbol *symbol = &b->symbols[n];
  symbol->symbol.owner = b->z;
  symbol->symbol.name = text;
  symbol->symbol.flags = extra_flags | SYM_GLOBAL;
  symbol->symbol.section = section != nullptr ? section : &zob_und_section;
  symbol->native = entry;
  entry->sym.symbol = symbol;

  // Without auxiliary entries, raw index and symbol index are the same.
  b->conversion[n] = n;
  b->symbol_slots[n] = &symbol->symbol;
  b->string_cursor += length + 1;
  b->symbol_count++;
}

zob_section *add_section(pe_ilf_builder *b, const char *name, uint64_t size,
                         uint32_t extra_flags) {
  zob *z = b->z;
  zob_section *section = zob_section_get_or_create(z, name);
  if (section == nullptr) return nullptr;
  section->flags =
      extra_flags | SEC_ALLOC | SEC_LOAD | SEC_CONTENTS | SEC_HELD_IN_MEMORY | SEC_KEEP;
  section->alignment_power = 2;
  section->size = size;
  // Each section gets room of its own, so no byte is shared with the next.
  uint64_t room = (size + 7) & ~uint64_t{7};
  if (b->contents_cursor + room > b->contents_size) {
    _zob_assert_fail("zob/peicode", 520);
    return nullptr;
  }
  // The contents point into the stream's buffer and are not a block of their own, so they must not
  // be freed separately.
  section->contents = b->contents + b->contents_cursor;
  b->contents_cursor += room;
  // Must be set before add_symbol, which copies it into the symbol as the section number.
  section->target_index = b->next_section_number++;
  auto *data = static_cast<coff_section_data *>(zob_alloc_zeroed(z, sizeof(coff_section_data)));
  if (data == nullptr) return nullptr;
  // save_relocs aborts on a section that lacks this record.
  section->backend_data = data;
  uint32_t index = b->symbol_count;
  add_symbol(b, "", name, section, SYM_LOCAL);
  if (section->target_index < 8) b->section_symbol[section->target_index] = index;
  return section;
}

// Queues a relocation for whichever section is passed to save_relocs next, so the relocations of
// two sections must not be mixed in the queue.
void add_reloc(pe_ilf_builder *b, uint64_t address, zob_reloc_id code, uint32_t symbol) {
  if (b->reloc_count >= MAX_RELOCS) {
    _zob_assert_fail("zob/peicode", 380);
    return;
  }
  b->relocs[b->reloc_count++] = {address, zob_howto_for_code(b->z, code), symbol};
}

// Empties the queue into one section, in two forms: generic entries from the arena and COFF
// records on the heap. On failure the heap block is freed here, since the section does not hold it
// yet.
bool save_relocs(pe_ilf_builder *b, zob_section *section) {
  coff_section_data *data = coff_section_data_of(section);
  if (data == nullptr) _zob_internal_abort("zob/peicode", 410, "pe_ILF_save_relocs");
  uint32_t count = b->reloc_count;
  auto *records =
      static_cast<coff_reloc_record *>(zob_alloc_heap_array(count, sizeof(coff_reloc_record)));
  auto *entries = static_cast<zob_reloc_entry *>(
      zob_alloc_zeroed_array(b->z, count, sizeof(zob_reloc_entry)));
  if (records == nullptr || entries == nullptr) {
    std::free(records);
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const pending_reloc &r = b->relocs[i];
    entries[i].address = r.address;
    entries[i].addend = 0;
    entries[i].howto = r.howto;
    // Points at the slot in the symbol table, not at the symbol. The slots are allocated once at
    // full size, so the address holds while more symbols are added.
    entries[i].sym_ptr_ptr = &b->symbol_slots[r.symbol];
    records[i].address = r.address;
    records[i].symbol_index = r.symbol;
    records[i].type = r.howto != nullptr ? static_cast<uint16_t>(r.howto->type) : 0;
  }
  data->relocs = records;
  // Also tells release_tables that this section has a heap block to free.
  data->keep_relocs = true;
  section->relocs = entries;
  section->reloc_count = count;
  section->flags |= SEC_RELOC;
  b->reloc_count = 0;
  return true;
}

// The name the DLL exports: the symbol name, less its decoration for the
// name types that ask for that.
void imported_name(const pe_ilf_builder &b, const char *symbol, char *out) {
  const char *name = symbol;
  // Takes off one character at most, and an underscore only if the target puts one before its
  // symbols. There "_foo@8" becomes "foo@8" for NAME_NO_PREFIX and "foo" for NAME_UNDECORATED.
  if (b.name_type == NAME_NO_PREFIX || b.name_type == NAME_UNDECORATED) {
    char first = name[0];
    if ((first == '_' && b.z->target->symbol_leading_char != 0) || first == '?' || first == '@')
      ++name;
  }
  size_t length = std::strlen(name);
  if (b.name_type == NAME_UNDECORATED) {
    // The search runs after the prefix is gone. In "@fast@8" it therefore finds the second '@' and
    // gives "fast", where a search from the first would give an empty name.
    const char *at = std::strchr(name, '@');
    if (at != nullptr) length = static_cast<size_t>(at - name);
  }
  std::memcpy(out, name, length);
  out[length] = '\0';
}

// Makes the lookup entry in .idata$4 and the address entry in .idata$5 with equal contents. The
// loader later overwrites the address entry with the function's address.
bool build_import_sections(pe_ilf_builder *b, const char *symbol, uint16_t ordinal) {
  zob_section *id4 = add_section(b, ".idata$4", 4, 0);
  zob_section *id5 = add_section(b, ".idata$5", 4, 0);
  if (id4 == nullptr || id5 == nullptr) return false;
  // The top bit marks an import by number: ordinal 5 is stored as 0x80000005. Such an entry is
  // complete as it stands and needs neither a name section nor a relocation.
  if (b->name_type == NAME_ORDINAL) {
    zob_put_le32(0x80000000u | ordinal, id4->contents);
    zob_put_le32(0x80000000u | ordinal, id5->contents);
    return true;
  }
  // Two bytes for the hint, the name, its NUL and one more. The undecorated name is no longer than
  // the symbol, so it fits.
  zob_section *id6 = add_section(b, ".idata$6", std::strlen(symbol) + 4, 0);
  if (id6 == nullptr) return false;
  zob_put_le16(ordinal, id6->contents);
  imported_name(*b, symbol, reinterpret_cast<char *>(id6->contents + 2));
  uint32_t id6_symbol = b->section_symbol[id6->target_index];
  add_reloc(b, 0, ZOB_RELOC_RVA, id6_symbol);
  if (!save_relocs(b, id4)) return false;
  // The queue was emptied into .idata$4, so the same relocation is queued again for .idata$5.
  add_reloc(b, 0, ZOB_RELOC_RVA, id6_symbol);
  return save_relocs(b, id5);
}

zob_section *build_stub(pe_ilf_builder *b, const char *symbol, zob_section *id5) {
  const jump_stub *stub = stub_for(b->machine);
  if (stub == nullptr) _zob_internal_abort("zob/peicode", 960, "pe_ILF_build_a_zob");
  // Stub text is code: read-only, so that it keeps the image's .text so.
  zob_section *text = add_section(b, ".text", stub->size, SEC_CODE | SEC_READONLY);
  if (text == nullptr) return nullptr;
  std::memcpy(text->contents, stub->bytes, stub->size);
  // Taken before add_symbol, which gives the new symbol this index. The symbol marks the start of
  // .idata$5, so the stub jumps through the address entry.
  uint32_t imp = b->symbol_count;
  add_symbol(b, "__imp_", symbol, id5, 0);
  add_reloc(b, stub->reloc_offset, ZOB_RELOC_32, imp);
  if (!save_relocs(b, text)) return nullptr;
  return text;
}

// What a failed build made outside the arena.
void release_tables(pe_ilf_builder *b) {
  for (zob_section *s = b->z->sections; s != nullptr; s = s->next) {
    coff_section_data *data = coff_section_data_of(s);
    // Looks at keep_relocs because save_relocs sets it together with the heap block. Sections that
    // got no relocations are passed over.
    if (data != nullptr && data->keep_relocs) {
      std::free(data->relocs);
      data->relocs = nullptr;
    }
  }
  std::free(b->raw);
  std::free(b->strings);
  b->raw = nullptr;
  b->strings = nullptr;
}

}  // namespace

// `data` holds the whole member (header, symbol name, DLL name) followed
// by room for the section contents; on success it becomes the stream.
static bool pe_ILF_build_a_zob(zob *z, uint16_t machine, const char *symbol, const char *dll,
                               uint16_t ordinal, uint16_t types, zob_memory_buffer *buffer,
                               uint64_t contents_offset) {
  pe_ilf_builder b{};
  b.z = z;
  b.machine = machine;
  // The low two bits hold the import type and the next three the name type: 0x0c gives IMPORT_CODE
  // with NAME_UNDECORATED.
  b.import_type = types & 3;
  b.name_type = (types >> 2) & 7;
  if (b.import_type == IMPORT_CONST) {
    report(z, "%B: Unhandled import type; %x", b.import_type, zob_err_bad_archive);
    return false;
  }
  if (b.import_type > IMPORT_CONST) {
    report(z, "%B: Unrecognised import type; %x", b.import_type, zob_err_bad_archive);
    return false;
  }
  if (b.name_type > NAME_UNDECORATED) {
    report(z, "%B: Unrecognised import name type; %x", b.name_type, zob_err_bad_archive);
    return false;
  }
  // Ordinal 0 names no export.
  if (b.name_type == NAME_ORDINAL && ordinal == 0) {
    report(z, "%B: import by ordinal %x names no export", 0, zob_err_bad_archive);
    return false;
  }

  uint64_t symbol_length = std::strlen(symbol);
  b.symbols = static_cast<coff_zob_symbol *>(
      zob_alloc_zeroed_array(z, MAX_SYMBOLS, sizeof(coff_zob_symbol)));
  b.conversion = static_cast<uint32_t *>(zob_alloc_zeroed_array(z, MAX_SYMBOLS, sizeof(uint32_t)));
  b.native = static_cast<coff_native_entry *>(
      zob_alloc_zeroed_array(z, MAX_SYMBOLS, sizeof(coff_native_entry)));
  b.symbol_slots =
      static_cast<zob_symbol **>(zob_alloc_zeroed_array(z, MAX_SYMBOLS + 1, sizeof(zob_symbol *)));
  b.raw = static_cast<uint8_t *>(zob_alloc_heap_zeroed(MAX_SYMBOLS * SYMBOL_ENTRY_SIZE));
  // The names need 66 bytes besides the variable parts: 4 for the length field, 33 for four
  // section names, 7 for "__imp_", 1 for the plain name and 21 for the descriptor prefix, NULs
  // included. The symbol occurs twice, the DLL name once.
  b.strings_size = 87 + 2 * symbol_length + std::strlen(dll);
  b.strings = static_cast<char *>(zob_alloc_heap_zeroed(b.strings_size + 1));
  if (b.symbols == nullptr || b.conversion == nullptr || b.native == nullptr ||
      b.symbol_slots == nullptr || b.raw == nullptr || b.strings == nullptr) {
    release_tables(&b);
    return false;
  }
  // The first four bytes of a COFF string table hold its length, which is filled in at the end.
  b.string_cursor = 4;
  b.contents = buffer->data + contents_offset;
  b.contents_size = buffer->size - contents_offset;

  zob_section *id5 = nullptr;
  bool ok = build_import_sections(&b, symbol, ordinal);
  if (ok) id5 = zob_section_by_name(z, ".idata$5");
  zob_section *text = nullptr;
  if (ok && b.import_type == IMPORT_CODE) {
    text = build_stub(&b, symbol, id5);
    ok = text != nullptr;
  } else if (ok) {
    // A dllimport datum is reached through its address entry alone.
    add_symbol(&b, "__imp_", symbol, id5, 0);
  }

  coff_file_header header{};
  header.magic = machine;
  header.flags = 0x104;
  const coff_backend_table *backend = coff_backend(z);
  if (ok) {
    z->start_address = 0;
    ok = backend->arch_from_header(z, &header) &&
         backend->make_private_data(z, &header, nullptr) != nullptr;
  }
  // Last point of failure. The stream is still the old one, so the caller can free the buffer;
  // past here the descriptor holds it and the function returns true.
  if (!ok) {
    release_tables(&b);
    return false;
  }
  pe_private_data *pd = pe_data_of(z);
  pd->pe = 1;

  // From here on the descriptor reads from memory.
  zob_cache_close(z);
  // An older memory stream has to be closed before the pointer to it is overwritten below.
  if (z->io == &zob_io_memory && z->stream != nullptr) z->io->bclose(z);
  z->flags |= ZOB_MEMORY_BACKED;
  z->io = &zob_io_memory;
  z->stream = buffer;
  z->position = 0;
  z->origin = 0;
  pd->symbol_table_position = 0;

  if (b.import_type == IMPORT_CODE)
    add_symbol(&b, "", symbol, text, SYM_KEEP_IN_ORDER | SYM_FUNCTION);
  // The DLL's name without its extension; data imports need its descriptor as well.
  const char *dot = std::strrchr(dll, '.');
  size_t length = dot != nullptr ? static_cast<size_t>(dot - dll) : std::strlen(dll);
  char *base = static_cast<char *>(zob_alloc(z, length + 1));
  if (base != nullptr) {
    std::memcpy(base, dll, length);
    base[length] = '\0';
    add_symbol(&b, "__IMPORT_DESCRIPTOR_", base, nullptr, 0);
  }

  pd->symbols = b.symbols;
  pd->conversion = b.conversion;
  pd->conversion_size = b.symbol_count;
  pd->native = b.native;
  pd->raw_symbols = b.raw;
  pd->raw_count = b.symbol_count;
  pd->keep_raw_symbols = true;
  pd->strings = b.strings;
  pd->strings_size = b.string_cursor;
  // The length includes these four bytes. It has to follow the last add_symbol, which still moves
  // the cursor.
  zob_put_le32(static_cast<uint32_t>(b.string_cursor), b.strings);
  pd->keep_strings = true;
  z->symbol_count = b.symbol_count;
  z->flags |= HAS_SYMS;
  return true;
}

// Expects the stream just past the four signature bytes, so it reads the other 16 of the 20 header
// bytes, and the field offsets are 4 less than in the whole header.
const zob_target *pe_ilf_recognise(zob *z) {
  uint8_t header[16];
  if (zob_read(header, sizeof header, z) != sizeof header) {
    if (zob_get_error() != zob_err_syscall) zob_set_error(zob_err_wrong_format);
    return nullptr;
  }
  uint16_t machine = static_cast<uint16_t>(zob_get_le16(header + 2));
  uint64_t size = zob_get_le32(header + 8);
  uint16_t ordinal = static_cast<uint16_t>(zob_get_le16(header + 12));
  uint16_t types = static_cast<uint16_t>(zob_get_le16(header + 14));

  if (machine != 0x14c) {
    bool known = false;
    for (uint16_t m : known_unhandled_machines) known |= m == machine;
    if (known)
      report(z, "%B: Recognised but unhandled machine type (0x%x) in Import Library Format archive",
             machine, zob_err_wrong_format);
    else
      report(z, "%B: Unrecognised machine type (0x%x) in Import Library Format archive", machine,
             zob_err_bad_archive);
    return nullptr;
  }
  if (size == 0) {
    report(z, "%B: size field is zero in Import Library Format header", 0, zob_err_bad_archive);
    return nullptr;
  }
  // A claimed size never becomes an allocation bigger than the file.
  if (!coff_fits_in_file(z, HEADER_SIZE, size, 1)) {
    zob_set_error(zob_err_truncated);
    return nullptr;
  }

  uint64_t member_size = HEADER_SIZE + size;
  // With 20 bytes of names the member takes 40, the contents start at 40, the total is 88 and the
  // block allocated is 128. Size is a 32-bit field, so these 64-bit sums can't overflow.
  uint64_t contents_offset = (member_size + 7) & ~uint64_t{7};
  uint64_t total = contents_offset + contents_room(size);
  auto *buffer = static_cast<zob_memory_buffer *>(zob_alloc_heap_zeroed(sizeof(zob_memory_buffer)));
  // The memory stream's allocations are rounded up to 128 bytes.
  auto *data = static_cast<uint8_t *>(zob_alloc_heap_zeroed((total + 127) & ~uint64_t{127}));
  if (buffer == nullptr || data == nullptr) {
    std::free(buffer);
    std::free(data);
    return nullptr;
  }
  buffer->data = data;
  buffer->size = total;
  auto fail = [&]() -> const zob_target * {
    std::free(data);
    std::free(buffer);
    return nullptr;
  };

  // Puts back the signature that was consumed before the call, so that the buffer holds the member
  // from its first byte.
  zob_put_le32(0xffff0000u, data);
  std::memcpy(data + 4, header, sizeof header);
  if (zob_read(data + HEADER_SIZE, static_cast<int64_t>(size), z) != static_cast<int64_t>(size)) {
    if (zob_get_error() != zob_err_syscall) zob_set_error(zob_err_wrong_format);
    return fail();
  }
  const char *strings = reinterpret_cast<const char *>(data + HEADER_SIZE);
  // Two strings must fit: the last byte has to be NUL and the first NUL must come before it.
  // "foo", NUL, "a.dll", NUL has size 10 and symbol_length 3, which puts the DLL name at 4. A size
  // of 1 is refused here.
  size_t symbol_length = strnlen(strings, size - 1);
  if (strings[size - 1] != '\0' || symbol_length >= size - 1) {
    report(z, "%B: string not null terminated in ILF object file.", 0, zob_err_bad_archive);
    return fail();
  }
  const char *dll = strings + symbol_length + 1;
  // On success the buffer stays with the descriptor as its stream; on failure it is still owned
  // here and fail frees it.
  if (!pe_ILF_build_a_zob(z, machine, strings, dll, ordinal, types, buffer, contents_offset))
    return fail();
  return z->target;
}
