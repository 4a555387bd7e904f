// Applying relocations to section data: sizes, overflow rules, the generic
// appliers for final and relocatable output, and clearing a field.
#include <cstring>

#include "zob/core/zob_internal.h"
#include "zob/zob_relocs.h"

// Computes the value a relocation asks for and patches it into section bytes as a zob_howto
// describes: field width, shifts, masks and overflow rule. zob_apply_reloc_entry and
// zob_store_reloc_entry start from a relocation entry and its symbol, and for relocatable output
// they also rewrite the entry. _zob_link_apply_howto takes a resolved value and hands it to
// _zob_relocate_contents. These entry points check the field against the section before patching,
// and an overflow is reported although the field is still written. Other functions clear fields,
// adjust them between object formats and look up howtos through the target.
const zob_howto zob_howto_vrt32 = {
    .type = 0,
    .right_shift = 0,
    .size_code = 2,
    .bit_size = 32,
    .pc_relative = false,
    .bit_position = 0,
    .overflow_check = ZOB_OVF_NONE,
    .hook = nullptr,
    .name = "VRT32",
    .partial_in_place = false,
    .source_mask = 0xffffffff,
    .dest_mask = 0xffffffff,
    .pcrel_offset = true,
};

// Size code 0 still means one byte, so the bounds check asks for a byte at the address; the zero
// masks make the write put back what was read.
const zob_howto zob_howto_unused = {
    .type = 0,
    .right_shift = 0,
    .size_code = 0,
    .bit_size = 0,
    .pc_relative = false,
    .bit_position = 0,
    .overflow_check = ZOB_OVF_NONE,
    .hook = nullptr,
    .name = "unused",
    .partial_in_place = false,
    .source_mask = 0,
    .dest_mask = 0,
    .pcrel_offset = false,
};

namespace {

// Shifting a 64-bit value by 64 or more is undefined in C++, so full-width counts are answered
// separately here and in the two shift helpers.
uint64_t ones(uint32_t n) { return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }
uint64_t shift_left(uint64_t v, uint32_t n) { return n >= 64 ? 0 : v << n; }
uint64_t shift_right(uint64_t v, uint32_t n) { return n >= 64 ? 0 : v >> n; }

// Bytes patched by a size code, without the internal-error report: 0 for
// codes that patch nothing or are not in the list.
uint64_t field_bytes(int size_code) {
  switch (size_code) {
    case 0:
      return 1;
    case 1:
    case -1:
      return 2;
    case 2:
    case -2:
      return 4;
    case 4:
      return 8;
    case 8:
      return 16;
    // Code 3 and unknown codes both count as no bytes and pass the bounds check up to the
    // section's end; store_field then tells them apart.
    default:
      return 0;
  }
}

uint64_t octets_per_unit(zob *z) {
  uint32_t opb = zob_octets_per_byte(z);
  // Keeps the division in field_inside from dividing by zero.
  return opb == 0 ? 1 : opb;
}

// The bytes of a section a relocation may patch.
uint64_t section_limit(zob *z, const zob_section *section) {
  return z->direction != zob_dir_write && section->raw_size != 0 ? section->raw_size
                                                                  : section->size;
}

// Whether the whole field at `address` (in address units) lies inside the
// section, not only its first byte.
bool field_inside(zob *z, const zob_section *section, const zob_howto *howto,
                  uint64_t address) {
  uint64_t opb = octets_per_unit(z);
  uint64_t limit = section_limit(z, section);
  // Dividing the limit avoids an overflow in address * opb, and makes the subtraction below unable
  // to wrap. With a limit of 10 and one octet per unit, a 4-byte field fits at address 6 but not
  // at 7.
  if (address > limit / opb) return false;
  return field_bytes(howto->size_code) <= limit - address * opb;
}

uint64_t read_word(zob *z, const uint8_t *p, uint64_t size) {
  switch (size) {
    case 1:
      return p[0];
    case 2:
      return z->target->data_get16(p);
    case 4:
      return z->target->data_get32(p);
    // Any other size is read as eight bytes, so callers must rule out sizes 0 and 16 beforehand.
    default:
      return z->target->data_get64(p);
  }
}

void write_word(zob *z, uint8_t *p, uint64_t size, uint64_t x) {
  switch (size) {
    case 1:
      p[0] = static_cast<uint8_t>(x);
      break;
    case 2:
      z->target->data_put16(x, p);
      break;
    case 4:
      z->target->data_put32(x, p);
      break;
    default:
      z->target->data_put64(x, p);
      break;
  }
}

// Adds the value to the addend already in the field under source_mask and keeps the bits outside
// dest_mask. With both masks 0x00ffffff, a word of 0xEB000002 and a value of 0x10 give 0xEB000012;
// a carry out of the field is dropped.
uint64_t patch(const zob_howto *howto, uint64_t x, uint64_t value) {
  return (x & ~howto->dest_mask) | (((x & howto->source_mask) + value) & howto->dest_mask);
}

// Stores a shifted value into the field at `p` by the howto's size code.
zob_reloc_result store_field(zob *z, const zob_howto *howto, uint8_t *p, uint64_t value) {
  switch (howto->size_code) {
    case 0:
    case 1:
    case 2:
    case 4: {
      uint64_t size = field_bytes(howto->size_code);
      write_word(z, p, size, patch(howto, read_word(z, p, size), value));
      return ZOB_RR_OK;
    }
    case -1:
    case -2: {
      uint64_t size = field_bytes(howto->size_code);
      // Negative size codes subtract the value from the field instead of adding it.
      write_word(z, p, size, patch(howto, read_word(z, p, size), 0 - value));
      return ZOB_RR_OK;
    }
    case 3:
      return ZOB_RR_OK;
    // Size code 8 ends here too: its 16 bytes can be measured but not patched by this function.
    default:
      return ZOB_RR_OTHER;
  }
}

// A relocation without a symbol is treated as one against the absolute section, so callers need no
// null check.
zob_symbol *reloc_symbol(const zob_reloc_entry *reloc) {
  zob_symbol *symbol = reloc->sym_ptr_ptr != nullptr ? *reloc->sym_ptr_ptr : nullptr;
  return symbol != nullptr ? symbol : zob_abs_section.symbol;
}

const zob_section *symbol_section(const zob_symbol *symbol) {
  return symbol->section != nullptr ? symbol->section : &zob_abs_section;
}

uint64_t output_address(const zob_section *section) {
  uint64_t base = section->output_section != nullptr ? section->output_section->vma : 0;
  return base + section->output_offset;
}

// COFF formats keep the addend of a partial-in-place relocation in the data,
// except the named ones.
bool coff_keeps_addend_in_data(const zob *z, bool z8k_too) {
  if (z->target->flavour != zob_flavour_coff) return false;
  const char *name = z->target->target_name;
  if (strcmp(name, "coff-Intel-little") == 0 || strcmp(name, "coff-Intel-big") == 0) return false;
  // Only zob_store_reloc_entry passes z8k_too, so coff-z8k is treated differently by the two
  // appliers.
  return !(z8k_too && strcmp(name, "coff-z8k") == 0);
}

}  // namespace

uint32_t zob_get_reloc_size(const zob_howto *howto) {
  switch (howto->size_code) {
    case 0:
      return 1;
    case 1:
      return 2;
    case 2:
    case -2:
      return 4;
    case 3:
      return 0;
    case 4:
      return 8;
    case 8:
      return 16;
    default:
      _zob_internal_abort("zob/reloc", 441, "zob_get_reloc_size");
  }
}

zob_reloc_result zob_check_overflow(zob_overflow_check kind, uint32_t bit_size,
                                    uint32_t right_shift, uint32_t address_bits, uint64_t value) {
  uint64_t field = ones(bit_size);
  uint64_t sign = ~field;
  // Limits the value to the address width, so that wrapping around the address space is no
  // overflow, while keeping field bits that reach above that width.
  uint64_t address_mask = ones(address_bits) | shift_left(field, right_shift);
  uint64_t a = shift_right(value & address_mask, right_shift);
  switch (kind) {
    case ZOB_OVF_NONE:
      return ZOB_RR_OK;
    case ZOB_OVF_SIGNED:
      sign = ~(field >> 1);
      [[fallthrough]];
    case ZOB_OVF_BITFIELD: {
      uint64_t s = a & sign;
      // The bits above the field must be all clear or all set, as far as the shifted mask reaches.
      // For 8 bits, no shift and 32-bit addresses, signed accepts -128 to 127: 0x80 fails, while
      // 0xffffff80 passes. Bitfield accepts -256 to 255.
      if (s != 0 && s != (shift_right(address_mask, right_shift) & sign)) return ZOB_RR_OVERFLOW;
      return ZOB_RR_OK;
    }
    case ZOB_OVF_UNSIGNED:
      return (a & sign) != 0 ? ZOB_RR_OVERFLOW : ZOB_RR_OK;
    default:
      _zob_internal_abort("zob/reloc", 534, "zob_check_overflow");
  }
}

// A null output means final linking, which patches the data. Otherwise the entry is carried into
// relocatable output, and the data changes only for partial-in-place howtos.
zob_reloc_result zob_apply_reloc_entry(zob *z, zob_reloc_entry *reloc, void *data,
                                       zob_section *input_section, zob *output,
                                       char **error_message) {
  const zob_howto *howto = reloc->howto;
  zob_symbol *symbol = reloc_symbol(reloc);
  const zob_section *sym_section = symbol_section(symbol);

  // An absolute symbol does not move with any section, so only the entry's own position needs
  // updating.
  if (sym_section == &zob_abs_section && output != nullptr) {
    reloc->address += input_section->output_offset;
    return ZOB_RR_OK;
  }
  zob_reloc_result result = ZOB_RR_OK;
  // A strong undefined symbol does not stop the work: unless a later step fails, the field is
  // still patched and this result returned, without an overflow check. Weak ones count as
  // resolved.
  if (sym_section == &zob_und_section && (symbol->flags & SYM_WEAK) == 0 && output == nullptr)
    result = ZOB_RR_UNDEFINED;

  // The hook runs before the null-howto and range checks, so it must check the address itself. Any
  // answer but ZOB_RR_CONTINUE is final.
  if (howto != nullptr && howto->hook != nullptr) {
    zob_reloc_result hooked =
        howto->hook(z, reloc, symbol, data, input_section, output, error_message);
    if (hooked != ZOB_RR_CONTINUE) return hooked;
  }
  if (howto == nullptr) return ZOB_RR_UNSUPPORTED;
  if (!field_inside(z, input_section, howto, reloc->address)) return ZOB_RR_OUT_OF_RANGE;
  // The field stays where it is in the input data when the entry moves to
  // its place in the output.
  uint64_t field_address = reloc->address;

  uint64_t value = (sym_section->flags & SEC_COMMON_SYMBOLS) ? 0 : symbol->value;
  // When the result goes into the entry's addend alone, the output section's address is left out,
  // and the addend stays relative to that section.
  if (!((output != nullptr && !howto->partial_in_place) || sym_section->output_section == nullptr))
    value += sym_section->output_section->vma;
  value += sym_section->output_offset;
  value += static_cast<uint64_t>(reloc->addend);

  if (howto->pc_relative) {
    // For a target at 0x2000, a section placed at 0x1000 and a field at 0x10, the value is 0x1000,
    // or 0xff0 with pcrel_offset. This must precede the change to reloc->address below.
    value -= output_address(input_section);
    if (howto->pcrel_offset) value -= reloc->address;
  }

  if (output != nullptr) {
    reloc->address += input_section->output_offset;
    if (!howto->partial_in_place) {
      reloc->addend = static_cast<int64_t>(value);
      return result;
    }
    if (coff_keeps_addend_in_data(z, false)) {
      // The field already holds the addend and patch will add to it, so it is taken out here to
      // avoid counting it twice: a value of 0x120 with addend 0x20 adds 0x100 to a field holding
      // 0x20.
      value -= static_cast<uint64_t>(reloc->addend);
      reloc->addend = 0;
    } else {
      reloc->addend = static_cast<int64_t>(value);
    }
  }

  // Runs on the unshifted value, because zob_check_overflow applies right_shift itself.
  if (howto->overflow_check != ZOB_OVF_NONE && result == ZOB_RR_OK)
    result = zob_check_overflow(howto->overflow_check, howto->bit_size, howto->right_shift,
                                static_cast<uint32_t>(zob_arch_bits_per_address(z)), value);

  value = shift_left(shift_right(value, howto->right_shift), howto->bit_position);
  uint8_t *location = static_cast<uint8_t *>(data) + field_address * octets_per_unit(z);
  zob_reloc_result stored = store_field(z, howto, location, value);
  return stored == ZOB_RR_OK ? result : stored;
}

// Works on a buffer that begins data_start_offset octets into the section, always for relocatable
// output. The buffer must reach the end of the field, as the end is checked only against the
// section.
zob_reloc_result zob_store_reloc_entry(zob *z, zob_reloc_entry *reloc, void *data_start,
                                       uint64_t data_start_offset, zob_section *input_section,
                                       char **error_message) {
  const zob_howto *howto = reloc->howto;
  zob_symbol *symbol = reloc_symbol(reloc);
  const zob_section *sym_section = symbol_section(symbol);

  if (sym_section == &zob_abs_section) {
    reloc->address += input_section->output_offset;
    return ZOB_RR_OK;
  }
  if (howto != nullptr && howto->hook != nullptr) {
    // Hooks get a pointer to where the section's first octet would be, so that they can index by
    // section offset.
    zob_reloc_result hooked =
        howto->hook(z, reloc, symbol, static_cast<uint8_t *>(data_start) - data_start_offset,
                    input_section, z, error_message);
    if (hooked != ZOB_RR_CONTINUE) return hooked;
  }
  if (howto == nullptr) return ZOB_RR_UNSUPPORTED;
  uint64_t opb = octets_per_unit(z);
  if (!field_inside(z, input_section, howto, reloc->address) ||
      reloc->address * opb < data_start_offset)
    return ZOB_RR_OUT_OF_RANGE;
  // Cannot wrap, since fields before the buffer were refused above. Address 0x110 with a buffer
  // starting at 0x100 gives offset 0x10, at one octet per unit.
  uint64_t field_offset = reloc->address * opb - data_start_offset;

  uint64_t value = (sym_section->flags & SEC_COMMON_SYMBOLS) ? 0 : symbol->value;
  if (howto->partial_in_place && sym_section->output_section != nullptr)
    value += sym_section->output_section->vma;
  value += sym_section->output_offset;
  value += static_cast<uint64_t>(reloc->addend);

  if (howto->pc_relative) {
    value -= output_address(input_section);
    // Unlike in zob_apply_reloc_entry, the field's address is subtracted only for partial-in-place
    // howtos.
    if (howto->pcrel_offset && howto->partial_in_place) value -= reloc->address;
  }

  reloc->address += input_section->output_offset;
  if (!howto->partial_in_place) {
    reloc->addend = static_cast<int64_t>(value);
    return ZOB_RR_OK;
  }
  if (coff_keeps_addend_in_data(z, true)) {
    value -= static_cast<uint64_t>(reloc->addend);
    reloc->addend = 0;
  } else {
    reloc->addend = static_cast<int64_t>(value);
  }

  zob_reloc_result result = ZOB_RR_OK;
  if (howto->overflow_check != ZOB_OVF_NONE)
    result = zob_check_overflow(howto->overflow_check, howto->bit_size, howto->right_shift,
                                static_cast<uint32_t>(zob_arch_bits_per_address(z)), value);

  value = shift_left(shift_right(value, howto->right_shift), howto->bit_position);
  zob_reloc_result stored =
      store_field(z, howto, static_cast<uint8_t *>(data_start) + field_offset, value);
  return stored == ZOB_RR_OK ? result : stored;
}

// Adds the value to the addend held in the field. There is no bounds check here, so the caller
// must know that the whole field is accessible.
zob_reloc_result _zob_relocate_contents(const zob_howto *howto, zob *z, uint64_t value,
                                        uint8_t *location) {
  uint64_t size = zob_get_reloc_size(howto);
  if (size != 1 && size != 2 && size != 4 && size != 8)
    _zob_internal_abort("zob/reloc", 1397, "_zob_relocate_contents");
  uint64_t x = read_word(z, location, size);
  // Negated before the overflow test, so that the test sees the number that is really added.
  if (howto->size_code < 0) value = 0 - value;

  zob_reloc_result result = ZOB_RR_OK;
  if (howto->overflow_check != ZOB_OVF_NONE) {
    uint64_t field = ones(howto->bit_size);
    uint64_t sign = ~field;
    uint64_t address_mask =
        ones(static_cast<uint32_t>(zob_arch_bits_per_address(z))) |
        shift_left(field, howto->right_shift);
    uint64_t a = shift_right(value & address_mask, howto->right_shift);
    // Brings the addend in the field down to bit 0, on the same scale as the shifted value, so
    // that the two can be summed.
    uint64_t b = shift_right(x & howto->source_mask & address_mask, howto->bit_position);
    address_mask = shift_right(address_mask, howto->right_shift);
    switch (howto->overflow_check) {
      case ZOB_OVF_SIGNED:
        sign = ~(field >> 1);
        [[fallthrough]];
      case ZOB_OVF_BITFIELD: {
        uint64_t s = a & sign;
        if (s != 0 && s != (address_mask & sign)) result = ZOB_RR_OVERFLOW;
        // Picks the top bit of source_mask and uses it to sign-extend the addend: for mask 0xffff
        // it is 0x8000, and 0xfffe becomes 0x7ffe - 0x8000 = -2.
        uint64_t ss = shift_right((~howto->source_mask >> 1) & howto->source_mask,
                                  howto->bit_position);
        b = (b ^ ss) - ss;
        uint64_t sum = a + b;
        // Catches two operands of one sign whose sum has the other. In a signed 8-bit field 0x70
        // and 0x20 each fit, but their sum 0x90 sets the sign bit.
        if ((~(a ^ b) & (a ^ sum) & sign & address_mask) != 0) result = ZOB_RR_OVERFLOW;
        break;
      }
      case ZOB_OVF_UNSIGNED: {
        uint64_t sum = (a + b) & address_mask;
        // The operands are tested as well as the sum, because a sum such as 0xffffffff + 1 wraps
        // to 0 under a 32-bit mask and would look small.
        if (((a | b | sum) & sign) != 0) result = ZOB_RR_OVERFLOW;
        break;
      }
      default:
        _zob_internal_abort("zob/reloc", 1507, "_zob_relocate_contents");
    }
  }

  value = shift_left(shift_right(value, howto->right_shift), howto->bit_position);
  write_word(z, location, size, patch(howto, x, value));
  return result;
}

// Expects contents to point at the section's first octet and value to be the symbol's final
// address. An out-of-range field leaves the contents untouched.
zob_reloc_result _zob_link_apply_howto(const zob_howto *howto, zob *z,
                                       zob_section *input_section, uint8_t *contents,
                                       uint64_t address, uint64_t value, int64_t addend) {
  if (!field_inside(z, input_section, howto, address)) return ZOB_RR_OUT_OF_RANGE;
  uint64_t relocation = value + static_cast<uint64_t>(addend);
  if (howto->pc_relative) {
    relocation -= output_address(input_section);
    if (howto->pcrel_offset) relocation -= address;
  }
  return _zob_relocate_contents(howto, z, relocation, contents + address * octets_per_unit(z));
}

void _zob_clear_contents(const zob_howto *howto, zob *z, zob_section *input_section,
                         uint8_t *location) {
  uint64_t size = zob_get_reloc_size(howto);
  // A field of no bytes has nothing to clear.
  if (size == 0) return;
  if (size != 1 && size != 2 && size != 4 && size != 8)
    _zob_internal_abort("zob/reloc", 1565, "_zob_clear_contents");
  // Only bits under dest_mask are cleared, so other bits sharing the word survive.
  uint64_t x = read_word(z, location, size) & ~howto->dest_mask;
  // A zero would end a range list early.
  if ((howto->dest_mask & 1) != 0 && input_section->name != nullptr &&
      strcmp(input_section->name, ".debug_ranges") == 0)
    x |= 1;
  write_word(z, location, size, x);
}

// Goes by width and pc-relativity alone, ignoring shifts and masks, so different howtos can share
// a code. A 32-bit field gives 9 or 2; 0 means no code for that shape.
zob_reloc_id zob_reloc_code_by_shape(const zob_howto *howto) {
  struct row {
    uint32_t bits;
    zob_reloc_id pc_relative, absolute;
  };
  static constexpr row rows[] = {
      {8, 13, 7}, {12, 12, 0}, {14, 0, 6}, {16, 11, 5},
      {24, 10, 0}, {26, 0, 3}, {32, 9, 2}, {64, 8, 1},
  };
  if (howto == nullptr) return 0;
  for (const row &r : rows)
    if (r.bits == howto->bit_size) return howto->pc_relative ? r.pc_relative : r.absolute;
  return 0;
}

namespace {

// Where a pc-relative field of the flavour counts from, against its own
// start: COFF fields count from the end of the field.
int64_t pcrel_field_origin(const zob_target *target, const zob_howto *howto, uint64_t bytes) {
  if (!howto->pc_relative || target->flavour != zob_flavour_coff) return 0;
  return static_cast<int64_t>(bytes);
}

}  // namespace

void zob_fold_foreign_reloc_fields(zob *from, zob *to, const zob_section *section,
                                   uint8_t *contents, uint64_t size) {
  if (from->target->flavour == to->target->flavour || section->output_relocs == nullptr) return;
  for (uint32_t i = 0; i < section->reloc_count; i++) {
    const zob_reloc_entry *reloc = section->output_relocs[i];
    if (reloc == nullptr || reloc->howto == nullptr || !reloc->howto->pc_relative) continue;
    uint64_t bytes = zob_get_reloc_size(reloc->howto);
    // Restricts the sizes to those read_word and write_word handle.
    if (bytes != 1 && bytes != 2 && bytes != 4 && bytes != 8) continue;
    if (reloc->address > size || bytes > size - reloc->address) continue;
    // For a 4-byte field the shift is +4 going to COFF and -4 coming from it, so a stored -4
    // becomes 0 in COFF.
    int64_t shift = pcrel_field_origin(to->target, reloc->howto, bytes) -
                    pcrel_field_origin(from->target, reloc->howto, bytes);
    if (shift == 0) continue;
    uint8_t *field = contents + reloc->address;
    // Reads in the source's byte order and writes in the destination's.
    write_word(to, field, bytes, read_word(from, field, bytes) + static_cast<uint64_t>(shift));
  }
}

bool zob_relocs_fit_coff(zob *from, zob *to, zob_reloc_entry *const *relocs, int64_t count) {
  if (to->target->flavour != zob_flavour_coff || from->target->flavour == zob_flavour_coff)
    return true;
  // A target that knows no types by code reads every type as unknown.
  bool knows_codes = from->target->reloc_kind_by_code != zob_default_howto_for_code;
  for (int64_t i = 0; i < count; i++) {
    const zob_howto *howto = relocs[i] != nullptr ? relocs[i]->howto : nullptr;
    if (howto == nullptr) continue;
    // A type that patches nothing fits as the one that patches nothing.
    zob_reloc_id code = howto->bit_size == 0 ? ZOB_RELOC_NONE : zob_reloc_code_by_shape(howto);
    // The code must lead back to this very howto in the source target, since a special type may
    // share its width with a plain one.
    if (knows_codes && code != 0 && zob_howto_for_code(from, code) == howto) continue;
    // Where no PLT entry exists (a static link) a call through the PLT
    // resolves as the plain pc-relative type does.
    if (knows_codes && code == ZOB_RELOC_32_PCREL &&
        zob_howto_for_code(from, ZOB_RELOC_386_PLT32) == howto)
      continue;
    _zob_error_handler("%B: unsupported relocation type %s", from,
                       howto->name != nullptr ? howto->name : "");
    zob_set_error(zob_err_bad_value);
    return false;
  }
  return true;
}

const zob_howto *zob_howto_for_code(zob *z, zob_reloc_id code) {
  return z->target->reloc_kind_by_code(z, code);
}

const zob_howto *zob_howto_for_name(zob *z, const char *name) {
  return z->target->reloc_kind_by_name(z, name);
}

// Answers only ZOB_RELOC_CTOR, by address width. Its address also serves as a marker:
// zob_relocs_fit_coff takes a target using it as knowing no codes.
const zob_howto *zob_default_howto_for_code(zob *z, zob_reloc_id code) {
  if (code == ZOB_RELOC_CTOR) {
    switch (zob_arch_bits_per_address(z)) {
      case 32:
        return &zob_howto_vrt32;
      case 64:
        _zob_assert_fail("zob/reloc", 6988);
        return &zob_howto_vrt32;
      case 16:
        _zob_assert_fail("zob/reloc", 6992);
        break;
      default:
        _zob_assert_fail("zob/reloc", 6994);
        break;
    }
  }
  _zob_assert_fail("zob/reloc", 6997);
  return nullptr;
}
