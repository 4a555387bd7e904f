// Cheaper thread-local access models where the output allows them, and the
// check that the code around a relocation is the sequence the rewrite of
// the relocation step expects.  Every byte read stays inside the section.
#include <cstring>

#include "zob/core/zob_internal.h"
#include "zob/elf/link/elf_i386_link.h"

namespace {

// The call that follows a GD or LDM sequence: `call ___tls_get_addr`
// through the next relocation.
bool calls_tls_get_addr(const uint8_t *c, uint64_t offset, const zob_elf_reloc_entry *reloc,
                        const zob_elf_reloc_entry *end, const zob_elf_section_header *symtab,
                        zob_link_symbol **globals) {
  // The relocated field is four bytes long, so the next opcode sits at offset + 4, and e8 is a
  // near call. Both callers have already checked that at least nine bytes remain from offset,
  // which covers this read.
  if (c[offset + 4] != 0xe8) return false;
  const zob_elf_reloc_entry *next = reloc + 1;
  if (next >= end) return false;
  uint32_t type = next->r_info & 0xff;
  if (type != R_386_PC32 && type != R_386_PLT32) return false;
  uint64_t index = next->r_info >> 8;
  uint64_t first_global = symtab->sh_info;
  uint64_t symbols = symtab->sh_entsize == 0 ? 0 : symtab->sh_size / symtab->sh_entsize;
  // The globals array begins at the first non-local symbol. An index below sh_info would wrap in
  // the subtraction below, so a call through a local symbol does not match.
  if (index < first_global || index >= symbols || globals == nullptr) return false;
  zob_link_symbol *h = globals[index - first_global];
  if (h == nullptr || h->root.string == nullptr) return false;
  // The 15 characters compared leave out the terminator, so a name with a version suffix after
  // them matches as well.
  return std::strncmp(h->root.string, "___tls_get_addr", 15) == 0;
}

// Tests the opcode and ModRM bytes around the relocated field. Each case checks its bounds first,
// with offset > size ahead of size - offset, because the unsigned difference would wrap to a huge
// value.
bool code_matches(uint32_t from, const uint8_t *c, uint64_t size, const zob_elf_reloc_entry *reloc,
                  const zob_elf_reloc_entry *end, const zob_elf_section_header *symtab,
                  zob_link_symbol **globals) {
  uint64_t offset = reloc->r_offset;
  bool follows = reloc + 1 < end;
  switch (from) {
    case R_386_TLS_IE:
      if (offset < 1 || offset > size || size - offset < 4) return false;
      if (c[offset - 1] == 0xa1) return true;
      // Opcode 8b is a load and 03 an add. The mask leaves the register bits free and demands a
      // plain 32-bit address: 0d & c7 gives 05, so %ecx as destination passes.
      return offset >= 2 && (c[offset - 2] == 0x8b || c[offset - 2] == 0x03) &&
             (c[offset - 1] & 0xc7) == 0x05;
    case R_386_TLS_GOTIE:
    case R_386_TLS_IE_32: {
      if (offset < 2 || offset > size || size - offset < 4) return false;
      uint8_t v = c[offset - 1];
      uint8_t t = c[offset - 2];
      // ModRM must be a base register plus 32-bit displacement; a low field of 4 would mean an SIB
      // byte follows. For example 83 passes, with %ebx as the base.
      return (v & 0xc0) == 0x80 && (v & 7) != 4 && (t == 0x8b || t == 0x2b || t == 0x03);
    }
    case R_386_TLS_GD: {
      // Ten bytes are the field (4), the call (5) and one more, which the form without an SIB byte
      // needs for its trailing nop. Either form then spans 12 bytes in total.
      if (offset < 2 || !follows || offset > size || size - offset < 10) return false;
      uint8_t t = c[offset - 2], v = c[offset - 1];
      if (t == 0x04) {
        // Here v is the SIB byte: an index register, no base and a 32-bit displacement. 1d passes,
        // with %ebx as the index.
        if (offset < 3 || c[offset - 3] != 0x8d || (v & 0xc7) != 0x05) return false;
      } else if (t == 0x8d) {
        if ((v & 0xf8) != 0x80 || (v & 7) == 4 || c[offset + 9] != 0x90) return false;
      } else {
        return false;
      }
      return calls_tls_get_addr(c, offset, reloc, end, symtab, globals);
    }
    case R_386_TLS_LDM: {
      if (offset < 2 || !follows || offset > size || size - offset < 9) return false;
      if (c[offset - 2] != 0x8d) return false;
      uint8_t v = c[offset - 1];
      if ((v & 0xf8) != 0x80 || (v & 7) == 4) return false;
      return calls_tls_get_addr(c, offset, reloc, end, symtab, globals);
    }
    case R_386_TLS_GOTDESC:
      if (offset < 2 || offset > size || size - offset < 4) return false;
      return c[offset - 2] == 0x8d && (c[offset - 1] & 0xc7) == 0x83;
    case R_386_TLS_DESC_CALL:
      if (offset > size || size - offset < 2) return false;
      // The relocation marks the instruction itself, not a field inside it, so the bytes are read
      // at offset: ff 10 is call *(%eax).
      return c[offset] == 0xff && c[offset + 1] == 0x10;
    default:
      _zob_internal_abort("zob/elf32-i386", 1272, "elf_i386_check_tls_transition");
  }
}

const char *symbol_name(zob_link_job *job, zob *input, zob_link_symbol *entry, uint64_t index) {
  if (entry != nullptr) return entry->root.string;
  elf_i386_link_table *table = elf_i386_job_table(job);
  return table != nullptr ? elf_i386_local_name(table, input, index) : "*unknown*";
}

}  // namespace

// Success may leave *r_type as it was or store the cheaper type; on failure it is untouched and an
// error is set. Null contents means the bytes must be fetched and the GOT kind is not consulted.
bool elf_i386_check_tls_transition(zob_link_job *job, zob *input, zob_section *section,
                                   const uint8_t *contents, const zob_elf_section_header *symtab,
                                   zob_link_symbol **globals, uint32_t *r_type, uint8_t tls_kind,
                                   const zob_elf_reloc_entry *reloc,
                                   const zob_elf_reloc_entry *end, zob_link_symbol *entry,
                                   uint64_t symbol_index) {
  zob_elf_link_entry *h = entry != nullptr ? zob_elf_entry(elf_i386_real_entry(entry)) : nullptr;
  if (h != nullptr && (h->type == 2 || h->type == ZOB_ELF_STT_WOX_IFUNC)) return true;
  uint32_t from = *r_type, to = from;
  bool check = true;
  switch (from) {
    case R_386_TLS_GD:
    case R_386_TLS_GOTDESC:
    case R_386_TLS_DESC_CALL:
    case R_386_TLS_IE_32:
    case R_386_TLS_IE:
    case R_386_TLS_GOTIE:
      if (job->executable) {
        // A symbol without an entry is local, so its thread-pointer offset is fixed at link time.
        // One with an entry goes to a GOT load here, unless it already uses one.
        if (h == nullptr)
          to = R_386_TLS_LE_32;
        else if (from != R_386_TLS_IE && from != R_386_TLS_GOTIE)
          to = R_386_TLS_IE_32;
      }
      // From the relocation step the final GOT kind may choose again.
      if (contents != nullptr) {
        uint32_t chosen = to;
        if (job->executable && h != nullptr && h->dynamic_index == -1 && i386_tls_ie_kind(tls_kind))
          chosen = R_386_TLS_LE_32;
        // In an executable the step above has already replaced these three types, so this applies
        // to other outputs: the reference follows the initial-exec GOT slot the symbol was given.
        if (to == R_386_TLS_GD || to == R_386_TLS_GOTDESC || to == R_386_TLS_DESC_CALL) {
          if (tls_kind == TLSK_IE_POS)
            chosen = R_386_TLS_GOTIE;
          else if (i386_tls_ie_kind(tls_kind))
            chosen = R_386_TLS_IE_32;
        }
        // Bytes are compared here just when the GOT kind alone causes the change. For example, GD
        // in a shared output with TLSK_IE_POS turns into GOTIE and is checked; GD already changed
        // by the executable rule is not.
        check = chosen != to && from == to;
        to = chosen;
      }
      break;
    case R_386_TLS_LDM:
      if (job->executable) to = R_386_TLS_LE_32;
      break;
    default:
      return true;
  }
  if (from == to) return true;
  if (check) {
    const uint8_t *bytes = contents != nullptr ? contents : elf_i386_section_bytes(input, section);
    if (bytes == nullptr || !code_matches(from, bytes, section->size, reloc, end, symtab, globals)) {
      _zob_error_handler("%B: TLS transition from %s to %s against `%s' at 0x%lx in section `%A' failed",
                         input, section, elf_i386_howto_of_type(input, from)->name,
                         elf_i386_howto_of_type(input, to)->name,
                         symbol_name(job, input, entry, symbol_index),
                         static_cast<unsigned long>(reloc->r_offset));
      zob_set_error(zob_err_bad_value);
      return false;
    }
  }
  *r_type = to;
  return true;
}
