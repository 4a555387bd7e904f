// The i386 ELF relocation types: one howto row per type, and the lookups by
// type number, by generic code and by name.
#include <strings.h>

#include <iterator>

#include "zob/elf/elf_i386.h"
#include "zob/core/zob_internal.h"
#include "zob/zob_relocs.h"

namespace {

// Builds the common shape of a row. The addend lives in the bytes being patched, so source_mask
// and dest_mask are the same: the linker reads the old value through one and writes the sum back
// through the other. A size_code of 0, 1 or 2 stands for a field of 1, 2 or 4 bytes.
constexpr zob_howto row(uint32_t type, const char *name, int size_code, uint32_t bits,
                        bool pc_relative, zob_overflow_check overflow, uint64_t mask) {
  zob_howto h{};
  h.type = type;
  h.size_code = size_code;
  h.bit_size = bits;
  h.pc_relative = pc_relative;
  h.overflow_check = overflow;
  h.hook = zob_elf_default_reloc_special;
  h.name = name;
  h.partial_in_place = true;
  h.source_mask = mask;
  h.dest_mask = mask;
  h.pcrel_offset = pc_relative;
  return h;
}

// The usual 4-byte field. The bitfield check takes a value that fits 32 bits either as signed or
// as unsigned.
constexpr zob_howto word32(uint32_t type, const char *name, bool pc_relative = false) {
  return row(type, name, 2, 32, pc_relative, ZOB_OVF_BITFIELD, 0xffffffff);
}

// The vtable markers patch nothing; the linker reads them for section
// garbage collection only.
constexpr zob_howto vtable_marker(uint32_t type, const char *name, zob_howto_hook hook) {
  // Zero bits and a zero mask keep the section contents as they are, whatever value the symbol
  // has.
  zob_howto h = row(type, name, 2, 0, false, ZOB_OVF_NONE, 0);
  h.hook = hook;
  h.partial_in_place = false;
  return h;
}

// Marks the call instruction of a TLS descriptor sequence. It has no field to patch, so there is
// no addend in place either.
constexpr zob_howto tls_desc_call() {
  zob_howto h = row(40, "R_386_TLS_DESC_CALL", 0, 0, false, ZOB_OVF_NONE, 0);
  h.partial_in_place = false;
  return h;
}

// The rows hold four runs of consecutive types; a type's row is its number
// less the run's offset.
struct type_run {
  // Both ends of a run are inclusive.
  uint32_t first;
  uint32_t last;
  uint32_t offset;
};
// Type 35 lies in the run from 32 to 43, so its row is 35 - 11 = 24; type 250 gives 250 - 217 =
// 33. A type added to the table shifts the rows after it, and the offsets of the later runs must
// change with it.
constexpr type_run type_runs[] = {{0, 10, 0}, {14, 23, 3}, {32, 43, 11}, {250, 251, 217}};

// The types of the i386 generic codes, from ZOB_RELOC_386_GOT32 on.
constexpr uint32_t i386_code_types[] = {3,  4,  5,  6,  7,  8,  9,  10, 14, 15, 16, 17,
                                        18, 19, 32, 33, 34, 35, 36, 37, 39, 40, 41, 42};
// Ties the list to the enum: a generic code added or removed between the two ends without its type
// here stops the build. Type 38 is absent because ZOB_RELOC_SIZE32 reaches it, and 43 has no
// generic code in this lookup.
static_assert(std::size(i386_code_types) == ZOB_RELOC_386_IRELATIVE - ZOB_RELOC_386_GOT32 + 1);

// Returns null for a number in a gap between runs, such as 11 to 13 or 24 to 31, and for one past
// 251.
const zob_howto *row_of(uint32_t type) {
  for (const type_run &run : type_runs)
    if (type >= run.first && type <= run.last) return &i386_elf_howtos[type - run.offset];
  return nullptr;
}

}  // namespace

// The order is part of the contract with type_runs: row_of indexes this array by arithmetic and
// does not compare the type it finds.
const zob_howto i386_elf_howtos[I386_HOWTO_COUNT] = {
    row(0, "R_386_NONE", 0, 0, false, ZOB_OVF_BITFIELD, 0),
    word32(1, "R_386_32"),
    word32(2, "R_386_PC32", true),
    word32(3, "R_386_GOT32"),
    word32(4, "R_386_PLT32", true),
    word32(5, "R_386_COPY"),
    word32(6, "R_386_GLOB_DAT"),
    word32(7, "R_386_JUMP_SLOT"),
    word32(8, "R_386_RELATIVE"),
    word32(9, "R_386_GOTOFF"),
    word32(10, "R_386_GOTPC", true),
    word32(14, "R_386_TLS_TPOFF"),
    word32(15, "R_386_TLS_IE"),
    word32(16, "R_386_TLS_GOTIE"),
    word32(17, "R_386_TLS_LE"),
    word32(18, "R_386_TLS_GD"),
    word32(19, "R_386_TLS_LDM"),
    row(20, "R_386_16", 1, 16, false, ZOB_OVF_BITFIELD, 0xffff),
    row(21, "R_386_PC16", 1, 16, true, ZOB_OVF_BITFIELD, 0xffff),
    row(22, "R_386_8", 0, 8, false, ZOB_OVF_BITFIELD, 0xff),
    row(23, "R_386_PC8", 0, 8, true, ZOB_OVF_SIGNED, 0xff),
    word32(32, "R_386_TLS_LDO_32"),
    word32(33, "R_386_TLS_IE_32"),
    word32(34, "R_386_TLS_LE_32"),
    word32(35, "R_386_TLS_DTPMOD32"),
    word32(36, "R_386_TLS_DTPOFF32"),
    word32(37, "R_386_TLS_TPOFF32"),
    row(38, "R_386_SIZE32", 2, 32, false, ZOB_OVF_UNSIGNED, 0xffffffff),
    word32(39, "R_386_TLS_GOTDESC"),
    tls_desc_call(),
    word32(41, "R_386_TLS_DESC"),
    word32(42, "R_386_IRELATIVE"),
    // The relaxable GOT load current compilers emit; read like R_386_GOT32.
    word32(43, "R_386_GOT32X"),
    vtable_marker(250, "R_386_WOX_VTINHERIT", nullptr),
    vtable_marker(251, "R_386_WOX_VTENTRY", _zob_elf_vtable_reloc_hook),
};

// An unknown type is reported and mapped to the R_386_NONE row, so callers get a row they can use
// without a null test.
const zob_howto *elf_i386_howto_of_type(zob *z, uint32_t type) {
  const zob_howto *howto = row_of(type);
  if (howto == nullptr) {
    _zob_error_handler("%B: invalid relocation type %d", z, static_cast<int>(type));
    howto = &i386_elf_howtos[0];
  }
  // Catches a table out of step with type_runs. The fallback row trips it too, since its type is 0
  // and a refused type never is.
  if (howto->type != type) _zob_assert_fail("zob/elf32-i386", 384);
  return howto;
}

// In 32-bit ELF the low byte of r_info is the type and the upper 24 bits are the symbol index,
// hence the mask.
void elf_i386_set_howto(zob *z, zob_reloc_entry *reloc, const zob_elf_reloc_entry *record) {
  reloc->howto = elf_i386_howto_of_type(z, static_cast<uint32_t>(record->r_info & 0xff));
}

// Returns null for a generic code that has no i386 relocation.
const zob_howto *elf_i386_howto_for_code(zob *, zob_reloc_id code) {
  uint32_t type;
  switch (code) {
    case ZOB_RELOC_NONE:
      type = R_386_NONE;
      break;
    case ZOB_RELOC_32:
    case ZOB_RELOC_CTOR:
      type = R_386_32;
      break;
    case ZOB_RELOC_32_PCREL:
      type = R_386_PC32;
      break;
    case ZOB_RELOC_SIZE32:
      type = R_386_SIZE32;
      break;
    case ZOB_RELOC_16:
      type = R_386_16;
      break;
    case ZOB_RELOC_16_PCREL:
      type = R_386_PC16;
      break;
    case ZOB_RELOC_8:
      type = R_386_8;
      break;
    case ZOB_RELOC_8_PCREL:
      type = R_386_PC8;
      break;
    case ZOB_RELOC_VTABLE_INHERIT:
      type = R_386_WOX_VTINHERIT;
      break;
    case ZOB_RELOC_VTABLE_ENTRY:
      type = R_386_WOX_VTENTRY;
      break;
    default:
      if (code < ZOB_RELOC_386_GOT32 || code > ZOB_RELOC_386_IRELATIVE) return nullptr;
      // The i386 codes are consecutive, so the distance from the first one is the index: 20 past
      // ZOB_RELOC_386_GOT32 gives type 39, which row_of finds at row 28.
      type = i386_code_types[code - ZOB_RELOC_386_GOT32];
  }
  return row_of(type);
}

// Names match without regard to case, and an unknown name gives null.
const zob_howto *elf_i386_howto_for_name(zob *, const char *name) {
  for (const zob_howto &howto : i386_elf_howtos)
    if (howto.name != nullptr && strcasecmp(howto.name, name) == 0) return &howto;
  return nullptr;
}
