// PE/COFF sections from their 40-byte headers: names, characteristics to
// section flags, alignment, relocation-count overflow and COMDAT records.
#include <cstdlib>
#include <cstring>

#include "zob/coff/coff_backend.h"
#include "zob/core/target_defaults.h"

namespace {

constexpr uint32_t SEC_COFF_NOREAD = 0x40000000;
constexpr uint32_t SEC_LINK_ONCE_SAME_SIZE = 0x80000;
// Shares bit 0x80000 with the same-size value, so these are values of one field and not separate
// flags. Clear SEC_LINK_DUPLICATES before setting either, and compare the whole field when
// testing.
constexpr uint32_t SEC_LINK_ONCE_SAME_CONTENTS = 0xc0000;

constexpr uint64_t SCN_UNINITIALIZED = 0x80;
constexpr uint64_t SCN_RELOC_OVERFLOW = 0x01000000;
constexpr uint64_t SCN_ALIGN_MASK = 0x00F00000;

bool starts_with(const char *name, const char *prefix) {
  return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

bool is_debugging_name(const char *name) {
  return starts_with(name, ".debug") || starts_with(name, ".zdebug") ||
         starts_with(name, ".wox.linkonce.wi.") || starts_with(name, ".wox.linkonce.wt.") ||
         starts_with(name, ".stab");
}

// Reads the fields that object and image headers share; the two callers then correct size and
// counts in their own way. The name is copied as 8 raw bytes and has no NUL when all 8 are used.
void decode_common(zob *z, const uint8_t *raw, coff_section_header *out) {
  std::memcpy(out->name, raw, 8);
  out->virtual_size = zob_get_le32(raw + 8);
  out->address = zob_get_le32(raw + 12);
  out->size = zob_get_le32(raw + 16);
  out->contents_position = zob_get_le32(raw + 20);
  out->reloc_position = zob_get_le32(raw + 24);
  out->lineno_position = zob_get_le32(raw + 28);
  out->reloc_count = zob_get_le16(raw + 32);
  out->lineno_count = zob_get_le16(raw + 34);
  out->characteristics = zob_get_le32(raw + 36);
  pe_private_data *pd = pe_data_of(z);
  // Turns an image-relative address into an absolute one, kept to 32 bits: 0x1000 with ImageBase
  // 0x400000 becomes 0x401000. Address 0 stays 0, so a section with no address does not appear to
  // sit at the image base.
  if (out->address != 0 && pd != nullptr)
    out->address = (out->address + pd->optional.ImageBase) & 0xffffffff;
}

// What to do with each characteristics bit, lowest first.
enum flag_rule : uint8_t {
  RULE_NONE,
  RULE_IGNORED,  // warn and fail the recognition
  RULE_NO_LOAD,
  RULE_CODE,
  RULE_INIT_DATA,
  RULE_UNINIT_DATA,
  RULE_LINK_INFO,
  RULE_LINK_REMOVE,
  RULE_COMDAT,
  RULE_DISCARDABLE,
  RULE_NOT_PAGED,
  RULE_SHARED,
  RULE_EXECUTE,
  RULE_READ,
  RULE_WRITE,
};

struct flag_row {
  uint32_t bit;
  flag_rule rule;
  const char *name;
};

constexpr flag_row flag_rows[] = {
    {0x1, RULE_IGNORED, "STYP_DSECT"},
    {0x2, RULE_NO_LOAD, nullptr},
    {0x4, RULE_IGNORED, "STYP_GROUP"},
    {0x10, RULE_IGNORED, "STYP_COPY"},
    {0x20, RULE_CODE, nullptr},
    {0x40, RULE_INIT_DATA, nullptr},
    {0x80, RULE_UNINIT_DATA, nullptr},
    {0x100, RULE_IGNORED, "IMAGE_SCN_LNK_OTHER"},
    {0x200, RULE_LINK_INFO, nullptr},
    {0x400, RULE_IGNORED, "STYP_OVER"},
    {0x800, RULE_LINK_REMOVE, nullptr},
    {0x1000, RULE_COMDAT, nullptr},
    {0x2000000, RULE_DISCARDABLE, nullptr},
    {0x4000000, RULE_IGNORED, "IMAGE_SCN_MEM_NOT_CACHED"},
    {0x8000000, RULE_NOT_PAGED, nullptr},
    {0x10000000, RULE_SHARED, nullptr},
    {0x20000000, RULE_EXECUTE, nullptr},
    {0x40000000, RULE_READ, nullptr},
    {0x80000000, RULE_WRITE, nullptr},
};

// Null means the bit has no row, and the caller passes over it without a warning. The alignment
// bits and the relocation overflow bit take this path, since coff_set_alignment_hook deals with
// them.
const flag_row *rule_for(uint32_t bit) {
  for (const flag_row &row : flag_rows)
    if (row.bit == bit) return &row;
  return nullptr;
}

// Chains the entries of each section number (see coff_numbered_symbols),
// once per file.  Null when a walk must decode every entry: a section
// symbol without a number, whose decoding may make a section, or a table
// too large for the chains.
const coff_numbered_symbols *numbered_symbols(zob *z, pe_private_data *pd, const uint8_t *raw,
                                              int64_t count) {
  if (pd->numbered_symbols != nullptr)
    return pd->numbered_symbols->usable ? pd->numbered_symbols : nullptr;
  auto *chains = static_cast<coff_numbered_symbols *>(
      zob_alloc_zeroed(z, sizeof(coff_numbered_symbols)));
  if (chains == nullptr) return nullptr;
  // Stored before the chains are built. The block is zeroed, so usable stays false after any early
  // return below, and later calls see that and do not scan the table again.
  pd->numbered_symbols = chains;
  if (count <= 0 || count >= INT32_MAX) return nullptr;
  int highest = 0;
  // Byte 17 of each 18-byte entry is its aux count. Stepping over the aux entries keeps their
  // bytes from being read as section numbers.
  for (int64_t i = 0; i < count; i += int64_t{raw[i * 18 + 17]} + 1) {
    const uint8_t *entry = raw + i * 18;
    int number = static_cast<int16_t>(zob_get_signed_le16(entry + 12));
    if (entry[16] == COFF_CLASS_SECTION && number == 0) return nullptr;
    if (number > highest) highest = number;
  }
  // One slot for each number from 0 to the highest, so a file whose numbers are all zero or
  // negative still gets one slot.
  uint32_t size = static_cast<uint32_t>(highest) + 1;
  auto *first = static_cast<int32_t *>(zob_alloc_array(z, size, sizeof(int32_t)));
  auto *last = static_cast<int32_t *>(zob_alloc_array(z, size, sizeof(int32_t)));
  auto *next = static_cast<int32_t *>(
      zob_alloc_array(z, static_cast<uint64_t>(count), sizeof(int32_t)));
  if (first == nullptr || last == nullptr || next == nullptr) return nullptr;
  for (uint32_t n = 0; n < size; ++n) first[n] = last[n] = -1;
  // Appends each entry to the end of its number's chain, which keeps table order. With entries 0
  // and 4 in section 1 and entry 2 in section 2, first[1] is 0, next[0] is 4 and next[4] is -1.
  // Aux slots of next are never filled, and no chain leads to them.
  for (int64_t i = 0; i < count; i += int64_t{raw[i * 18 + 17]} + 1) {
    int number = static_cast<int16_t>(zob_get_signed_le16(raw + i * 18 + 12));
    next[i] = -1;
    if (number < 0) continue;
    if (last[number] < 0) first[number] = static_cast<int32_t>(i);
    else next[last[number]] = static_cast<int32_t>(i);
    last[number] = static_cast<int32_t>(i);
  }
  chains->size = size;
  chains->first = first;
  chains->next = next;
  chains->usable = true;
  return chains;
}

// Finds the COMDAT symbol of a section and the link-once kind its
// section symbol's aux entry selects.  Any entry that is not as expected
// ends the walk with LINK_ONCE kept.
void handle_comdat(zob *z, const char *name, zob_section *section, uint32_t *flags) {
  if (!coff_load_external_symbols(z)) return;
  pe_private_data *pd = pe_data_of(z);
  const uint8_t *raw = pd->raw_symbols;
  int64_t count = pd->raw_count;
  if (raw == nullptr) return;
  const coff_backend_table *backend = coff_backend(z);
  // Only the entries of this section's number count; the chains lead from
  // one to the next, else every entry is decoded in turn.
  const coff_numbered_symbols *chains = numbered_symbols(z, pd, raw, count);
  int number = section->target_index;
  int64_t start = 0;
  // A number outside the chains starts at -1, so the loop below does not run and the flags stay as
  // the caller set them.
  if (chains != nullptr)
    start = number >= 0 && static_cast<uint32_t>(number) < chains->size ? chains->first[number]
                                                                          : -1;

  // FIRST waits for the section symbol. After it, NEXT takes the very next symbol of this section
  // as the COMDAT symbol, while NAMED looks for one whose name fits the text after '$' in the
  // section name.
  enum { FIRST, NEXT, NAMED } state = FIRST;
  const char *target = nullptr;
  for (int64_t i = start; i >= 0 && i < count; i = chains != nullptr ? chains->next[i] : i + 1) {
    coff_native_symbol symbol{};
    backend->symbol_entry_in(z, raw + i * 18, &symbol);
    // Saved before i skips the aux entries, because both the aux read and the recorded
    // symbol_index need the symbol's own position.
    int64_t index = i;
    if (chains == nullptr) i += symbol.aux_count;
    if (symbol.section_number != section->target_index) continue;
    char buffer[9];
    const char *symbol_name = coff_native_name(z, &symbol, buffer);
    if (symbol_name == nullptr) return;

    if (state == FIRST) {
      // The section symbol must be external or static, with base type 0, value 0 and an aux entry
      // that still lies inside the table. The last test keeps the aux read below within the raw
      // block.
      if ((symbol.storage_class != COFF_CLASS_EXTERNAL &&
           symbol.storage_class != COFF_CLASS_STATIC) ||
          (symbol.type & 0xf) != 0 || symbol.value != 0 || symbol.aux_count == 0 ||
          index + 1 >= count)
        return;
      // A differing name only warns; the aux entry is still used.
      if (symbol.storage_class == COFF_CLASS_STATIC && std::strcmp(symbol_name, name) != 0)
        _zob_error_handler("%B: warning: COMDAT symbol '%s' does not match section name '%s'",
                           z, symbol_name, name);
      coff_aux_record aux{};
      backend->aux_entry_in(z, raw + (index + 1) * 18, symbol.type, symbol.storage_class, 0,
                            symbol.aux_count, &aux);
      const char *dollar = std::strchr(name, '$');
      if (dollar != nullptr) {
        state = NAMED;
        target = dollar + 1;
      } else {
        state = NEXT;
      }
      // The caller has already set SEC_LINK_ONCE. Selections 1 and 5 take it away, 3 and 4 keep it
      // and add a rule for comparing duplicates, and other values leave it as it is.
      switch (aux.selection) {
        case 1:
        case 5:
          *flags &= ~SEC_LINK_ONCE;
          break;
        case 3:
          *flags = (*flags & ~SEC_LINK_DUPLICATES) | SEC_LINK_ONCE_SAME_SIZE;
          break;
        case 4:
          *flags = (*flags & ~SEC_LINK_DUPLICATES) | SEC_LINK_ONCE_SAME_CONTENTS;
          break;
        default:
          break;
      }
      continue;
    }
    // The first character of the symbol name is skipped before comparing: for section ".text$foo"
    // the target is "foo", and "_foo" matches. An empty name is rejected first, as there is
    // nothing after its NUL to compare.
    if (state == NAMED && (symbol_name[0] == '\0' || std::strcmp(symbol_name + 1, target) != 0))
      continue;

    coff_section_data *data = coff_section_data_of(section);
    if (data == nullptr) return;
    auto *record = static_cast<coff_comdat_record *>(zob_alloc(z, sizeof(coff_comdat_record)));
    char *copy = record != nullptr ? coff_copy_fixed_name(z, symbol_name, UINT64_MAX) : nullptr;
    if (copy == nullptr) return;  // "Memory exhausted" is already set
    record->name = copy;
    record->symbol_index = index;
    data->comdat = record;
    return;
  }
}

// The number after "/" when the whole of bytes 1 to 7 is decimal digits.
bool long_name_offset(const char *field, uint64_t *offset) {
  uint64_t value = 0;
  int digits = 0;
  for (int i = 1; i < 8 && field[i] != '\0'; ++i, ++digits) {
    if (field[i] < '0' || field[i] > '9') return false;
    value = value * 10 + static_cast<uint64_t>(field[i] - '0');
  }
  if (digits == 0) return false;
  *offset = value;
  return true;
}

struct align_row {
  const char *name;
  int compare;  // bytes compared; 0 for the whole name
  int minimum;  // -1: none
  int maximum;
  uint32_t power;
};

// The first match wins, so ".stabstr" must stay ahead of ".stab", whose 5-byte prefix also fits
// it. Prefix rows also catch grouped names: ".idata$2" matches ".idata".
constexpr align_row align_rows[] = {
    {".idata", 6, -1, -1, 2},  {".pdata", 0, -1, -1, 2},
    {".debug", 6, -1, -1, 0},  {".zdebug", 7, -1, -1, 0},
    {".wox.linkonce.wi.", 17, -1, -1, 0},
    {".stabstr", 8, 1, -1, 0}, {".stab", 5, 3, -1, 2},
    {".ctors", 0, 3, -1, 2},   {".dtors", 0, 3, -1, 2},
};

}  // namespace

void pe_object_section_header_in(zob *z, const uint8_t *raw, coff_section_header *out) {
  decode_common(z, raw, out);
  // In an object, uninitialized data takes its size from virtual_size whenever that is set,
  // replacing the raw size.
  if ((out->characteristics & SCN_UNINITIALIZED) && out->virtual_size != 0)
    out->size = out->virtual_size;
}

void pe_image_section_header_in(zob *z, const uint8_t *raw, coff_section_header *out) {
  decode_common(z, raw, out);
  // The relocation count field serves as the high half of the line number count here: fields of 1
  // and 2 give 65538 line numbers and no relocations.
  out->lineno_count = out->reloc_count * 65536 + out->lineno_count;
  out->reloc_count = 0;
  // Drops padding at the end of the raw data: a raw size of 0x200 with a virtual size of 0x123
  // becomes 0x123. A larger virtual size does not grow the section, except for uninitialized data
  // with no raw size.
  if (out->virtual_size != 0) {
    if ((out->characteristics & SCN_UNINITIALIZED) && out->size == 0)
      out->size = out->virtual_size;
    else if (out->virtual_size < out->size)
      out->size = out->virtual_size;
  }
}

// Besides the alignment, this creates the section's private data and settles the real relocation
// count, which it writes to both header and section. The section's relocation position must be set
// before the call, since it may be moved on here.
void coff_set_alignment_hook(zob *z, zob_section *section, coff_section_header *header) {
  uint64_t n = (header->characteristics & SCN_ALIGN_MASK) >> 20;
  // The field holds the power plus one: 0x00500000 gives n = 5, so power 4 and 16-byte alignment.
  // Values 0 and 15 leave the section's present power alone.
  if (n >= 1 && n <= 14) section->alignment_power = static_cast<uint32_t>(n - 1);

  coff_section_data *data = coff_section_data_of(section);
  if (data == nullptr) {
    data = static_cast<coff_section_data *>(zob_alloc_zeroed(z, sizeof(coff_section_data)));
    if (data == nullptr) return;  // the caller sees the missing data and fails
    section->backend_data = data;
  }
  if (data->pe == nullptr) {
    data->pe = static_cast<pe_section_data *>(zob_alloc_zeroed(z, sizeof(pe_section_data)));
    if (data->pe == nullptr) return;
  }
  data->pe->virtual_size = header->virtual_size;
  data->pe->characteristics = header->characteristics;
  section->lma = header->address;

  // The 16-bit count was too small, so the first relocation entry holds the true count in its
  // address field and counts itself. An address of 70001 means 70000 relocations, starting 10
  // bytes further on. If the entry cannot be read, the header's count stands.
  if (header->characteristics & SCN_RELOC_OVERFLOW) {
    int64_t saved = zob_tell(z);
    uint8_t raw[10];
    if (zob_seek(z, static_cast<int64_t>(header->reloc_position), SEEK_SET) == 0 &&
        zob_read(raw, 10, z) == 10) {
      coff_reloc_record first;
      coff_backend(z)->reloc_entry_in(z, raw, &first);
      header->reloc_count = first.address - 1;
      section->reloc_count = static_cast<uint32_t>(header->reloc_count);
      section->reloc_file_position += 10;
    }
    // Puts the stream back where it was, so a caller reading in sequence is not disturbed.
    if (saved >= 0) zob_seek(z, saved, SEEK_SET);
  } else if (header->reloc_count == 0xffff) {
    _zob_error_handler("%s: warning: claims to have 0xffff relocs, without overflow",
                       z->filename);
  }
}

// Starts from read-only and lets each characteristics bit add or remove flags. 0x60000020 ends as
// code, load and alloc, still read-only because the write bit is absent. A false result does not
// stop the walk, so flags_out is filled either way.
bool pe_section_flags_from_header(zob *z, const coff_section_header *header, const char *name,
                                  zob_section *section, uint32_t *flags_out) {
  uint32_t characteristics = static_cast<uint32_t>(header->characteristics);
  bool debugging = is_debugging_name(name);
  bool result = true;
  uint32_t flags = SEC_READONLY;
  if ((characteristics & 0x40000000) == 0) flags |= SEC_COFF_NOREAD;

  // Takes the lowest set bit, then clears it. The order matters: the write bit is the highest and
  // comes last, so it also removes the SEC_READONLY that the discardable rule may have added.
  for (uint32_t rest = characteristics; rest != 0; rest &= rest - 1) {
    uint32_t bit = rest & (~rest + 1);
    const flag_row *row = rule_for(bit);
    if (row == nullptr) continue;
    switch (row->rule) {
      case RULE_NONE:
        break;
      case RULE_IGNORED:
        _zob_error_handler("%B (%s): Section flag %s (0x%x) ignored", z, name, row->name, bit);
        result = false;
        break;
      case RULE_NO_LOAD:
        flags |= SEC_NEVER_LOAD;
        break;
      case RULE_CODE:
        flags |= SEC_CODE | SEC_LOAD | SEC_ALLOC;
        break;
      case RULE_INIT_DATA:
        // Debugging sections are not given load or alloc here, so their contents take no room in
        // the program's memory.
        flags |= debugging ? SEC_DEBUGGING : SEC_DATA | SEC_LOAD | SEC_ALLOC;
        break;
      case RULE_UNINIT_DATA:
        flags |= SEC_ALLOC;
        break;
      case RULE_LINK_INFO:
        flags |= SEC_DEBUGGING;
        break;
      case RULE_LINK_REMOVE:
        if (!debugging) flags |= SEC_EXCLUDE;
        break;
      case RULE_COMDAT:
        // Must be set before handle_comdat runs, because that call either keeps the bit or clears
        // it.
        flags |= SEC_LINK_ONCE;
        handle_comdat(z, name, section, &flags);
        break;
      case RULE_DISCARDABLE:
        if (debugging || std::strcmp(name, ".comment") == 0) flags |= SEC_DEBUGGING | SEC_READONLY;
        break;
      case RULE_NOT_PAGED:
        _zob_error_handler("%B: Warning: Ignoring section flag IMAGE_SCN_MEM_NOT_PAGED in section %s",
                           z, name);
        break;
      case RULE_SHARED:
        flags |= SEC_SHARED;
        break;
      case RULE_EXECUTE:
        flags |= SEC_CODE;
        break;
      case RULE_READ:
        flags &= ~SEC_COFF_NOREAD;
        break;
      case RULE_WRITE:
        flags &= ~SEC_READONLY;
        break;
    }
  }
  // The name alone is enough for link-once, and this comes after the loop so that a cleared bit is
  // set again.
  if (starts_with(name, ".wox.linkonce")) flags |= SEC_LINK_ONCE;
  if (flags_out != nullptr) *flags_out = flags;
  return result;
}

bool coff_make_section(zob *z, const uint8_t *raw, uint32_t number) {
  const coff_backend_table *backend = coff_backend(z);
  coff_section_header header;
  backend->section_header_in(z, raw, &header);

  const char *name = nullptr;
  uint64_t offset;
  // Any leading slash turns long names on, even when no valid offset follows it.
  if (header.name[0] == '/') backend->enable_long_section_names(z, 1);
  if (header.name[0] == '/' && long_name_offset(header.name, &offset)) {
    const char *text = coff_string_at(z, offset);
    if (text == nullptr) return false;
    // The string table is a heap block that can be released, so the section gets its own copy of
    // the name.
    name = coff_copy_fixed_name(z, text, UINT64_MAX);
  } else {
    name = coff_copy_fixed_name(z, header.name, 8);
  }
  if (name == nullptr) return false;

  zob_section *section = zob_section_create_dup(z, name);
  if (section == nullptr) return false;
  section->vma = header.address;
  section->lma = header.virtual_size;
  section->size = header.size;
  section->file_position = static_cast<int64_t>(header.contents_position);
  section->reloc_file_position = static_cast<int64_t>(header.reloc_position);
  section->reloc_count = static_cast<uint32_t>(header.reloc_count);
  // Runs after the position and count are stored, as the hook may replace both for an overflowing
  // relocation count. It returns nothing, so a failed allocation shows only as missing private
  // data below.
  backend->alignment_from_header(z, section, &header);
  coff_section_data *data = coff_section_data_of(section);
  if (data == nullptr || data->pe == nullptr) {
    zob_set_error(zob_err_out_of_memory);
    return false;
  }
  section->line_numbers = nullptr;
  // Must come before the flags are worked out: handle_comdat finds this section's symbols by
  // target_index.
  section->target_index = static_cast<int>(number);
  section->lineno_file_position = static_cast<int64_t>(header.lineno_position);
  section->line_count = static_cast<uint32_t>(header.lineno_count);

  uint32_t flags = 0;
  bool accepted = backend->section_flags_from_header(z, &header, name, section, &flags);
  // Tests the section's count and not the raw header field, so a count corrected by the hook is
  // the one that decides.
  if (section->reloc_count != 0) flags |= SEC_RELOC;
  if (header.contents_position != 0) flags |= SEC_CONTENTS;
  section->flags = flags;
  if (!_zob_section_convert_compression(z, section)) return false;
  // Refused flags fail the section only now, after it has been filled in, so every ignored bit has
  // been reported by then.
  if (!accepted) {
    zob_set_error(zob_err_wrong_format);
    return false;
  }
  return true;
}

// Gives a new section power 2, a symbol with zeroed native entries marked static, and then any
// alignment its name calls for.
bool pe_new_section_hook(zob *z, zob_section *section) {
  section->alignment_power = 2;
  if (!_zob_generic_section_created(z, section)) return false;
  auto *symbol = reinterpret_cast<coff_zob_symbol *>(section->symbol);
  auto *native =
      static_cast<coff_native_entry *>(zob_alloc_zeroed_array(z, 10, sizeof(coff_native_entry)));
  if (native == nullptr) return false;
  native[0].sym.storage_class = COFF_CLASS_STATIC;
  native[0].sym.type = 0;
  symbol->native = native;

  for (const align_row &row : align_rows) {
    bool match = row.compare == 0 ? std::strcmp(section->name, row.name) == 0
                                  : std::strncmp(section->name, row.name,
                                                 static_cast<std::size_t>(row.compare)) == 0;
    if (!match) continue;
    // The bounds are tested against the default power 2. ".stabstr" has minimum 1, so it gets
    // power 0; ".ctors" has minimum 3, so its row is passed over and 2 stays.
    if ((row.minimum < 0 || row.minimum <= 2) && (row.maximum < 0 || row.maximum >= 2))
      section->alignment_power = row.power;
    break;
  }
  return true;
}

// Having nothing to copy counts as success; false means an allocation failed. Only the pe part is
// copied, by value into memory of the output file, so the COMDAT record and leader do not come
// along.
bool pe_copy_section_private_data(zob *input, zob_section *isec, zob *output,
                                  zob_section *osec) {
  if (input->target->flavour != zob_flavour_coff || output->target->flavour != zob_flavour_coff)
    return true;
  coff_section_data *in = coff_section_data_of(isec);
  if (in == nullptr || in->pe == nullptr) return true;
  coff_section_data *out = coff_section_data_of(osec);
  if (out == nullptr) {
    out = static_cast<coff_section_data *>(zob_alloc_zeroed(output, sizeof(coff_section_data)));
    if (out == nullptr) return false;
    osec->backend_data = out;
  }
  if (out->pe == nullptr) {
    out->pe = static_cast<pe_section_data *>(zob_alloc_zeroed(output, sizeof(pe_section_data)));
    if (out->pe == nullptr) return false;
  }
  *out->pe = *in->pe;
  return true;
}

// Null also covers a COFF section for which handle_comdat recorded no symbol.
coff_comdat_record *coff_section_comdat_get(zob *z, zob_section *section) {
  if (z->target->flavour != zob_flavour_coff) return nullptr;
  coff_section_data *data = coff_section_data_of(section);
  return data != nullptr ? data->comdat : nullptr;
}
