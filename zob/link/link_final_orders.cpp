// The link orders of an output section: copying an input section, filling
// with a byte pattern, and output relocations of a relocatable link.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "zob/link/link_internal.h"
#include "zob/zob_relocs.h"

namespace {

// A symbol also counts without any of these flags when its section is the undefined, indirect or a
// common one, because an undefined reference may carry no flag at all. A null section is accepted
// and leaves the decision to the flags.
bool is_global_like(const zob_symbol *symbol) {
  constexpr uint32_t global_flags =
      SYM_INDIRECT | SYM_WARNING | SYM_GLOBAL | SYM_CONSTRUCTOR | SYM_WEAK;
  const zob_section *section = symbol->section;
  return (symbol->flags & global_flags) != 0 || section == &zob_und_section ||
         section == &zob_ind_section ||
         (section != nullptr && (section->flags & SEC_COMMON_SYMBOLS) != 0);
}

// The byte position of an order's offset; false when it does not fit.
bool byte_position(zob *output, uint64_t offset, int64_t *position) {
  uint64_t opb = zob_octets_per_byte(output);
  // A zero answer is read as one octet per byte, which also keeps the division below defined.
  if (opb == 0) opb = 1;
  // The limit is divided rather than the offset multiplied, so the test itself cannot wrap. With 2
  // octets per byte the largest accepted offset is INT64_MAX / 2, and the product then still fits
  // the signed position.
  if (offset > static_cast<uint64_t>(INT64_MAX) / opb) {
    zob_set_error(zob_err_bad_value);
    return false;
  }
  *position = static_cast<int64_t>(offset * opb);
  return true;
}

// Only the offset is scaled to octets; the count goes through unchanged, so callers pass it in
// octets already. An offset that does not fit fails before anything is written.
bool write_at(zob *output, zob_section *section, const void *data, uint64_t offset,
              uint64_t count) {
  int64_t position;
  return byte_position(output, offset, &position) &&
         zob_section_set_contents(output, section, data, position, count);
}

// A back end's linker calling: every global-like input symbol takes its
// resolution before the contents are relocated against it.
bool resolve_input_symbols(zob *input, zob_link_job *job) {
  if (!zob_link_ensure_symbols(input)) return false;
  for (uint32_t i = 0; i < input->symbol_count; i++) {
    zob_symbol *symbol = input->symbols[i];
    // A null slot ends the scan, even if symbol_count is larger.
    if (symbol == nullptr) break;
    if (!is_global_like(symbol)) continue;
    auto *entry = static_cast<zob_link_symbol *>(symbol->format_word.p);
    // The entry remembered in the symbol itself is preferred, and the table is searched by name
    // only when there is none. Undefined references go through the wrapped lookup, while
    // definitions are searched under their plain name.
    if (entry == nullptr && symbol->name != nullptr) {
      entry = symbol->section == &zob_und_section
                  ? zob_link_symbol_find_wrapped(input, job, symbol->name, false, false, true)
                  : zob_link_symbol_find(job->symbols, symbol->name, false, false, true);
    }
    // A symbol without an entry in the link's table keeps the value and section it had in its own
    // file.
    if (entry != nullptr) set_symbol_from_hash(symbol, entry);
  }
  return true;
}

// A group section's contents come from the output section itself.
bool copy_group_section(zob *output, zob_link_job *job, zob_section *section,
                        zob_link_order_entry *order, zob_section *input) {
  // When output has not started, a write of one byte comes first, so the test of section->contents
  // below is made after the section has been written to once.
  if (!output->output_started && !zob_section_set_contents(output, section, "", 0, 1))
    return false;
  if (section->contents == nullptr) {
    _zob_assert_fail("zob/linker", 2820);
    zob_set_error(zob_err_bad_value);
    return false;
  }
  if (input->output_offset != 0) _zob_assert_fail("zob/linker", 2821);
  // The output section's own contents serve as the work buffer, so they must hold the larger of
  // the two input sizes. With size 8, raw_size 12 and an output section of 10, the order is
  // refused.
  if (input->size > section->size || std::max(input->size, input->raw_size) > section->size) {
    zob_set_error(zob_err_bad_value);
    return false;
  }
  uint8_t *contents = zob_relocated_section_contents(output, job, order, section->contents,
                                                     job->relocatable, input->owner->symbols);
  // Nothing is freed on either path, since the buffer handed in belongs to the output section.
  if (contents == nullptr) return false;
  return write_at(output, section, contents, order->offset, input->size);
}

// The bytes come from one of three places: the architecture's fill when the order has no pattern,
// a repeated copy when the pattern is shorter than the order, or the pattern itself when it is
// long enough. In the last case just its first `size` bytes are written.
bool data_order(zob *output, zob_section *section, zob_link_order_entry *order) {
  if ((section->flags & SEC_CONTENTS) == 0) _zob_assert_fail("zob/linker", 2666);
  uint64_t size = order->size;
  if (size == 0) return true;
  uint32_t pattern_size = order->u.data.size;
  const uint8_t *pattern = order->u.data.contents;
  uint8_t *buffer = nullptr;
  if (pattern_size == 0) {
    const zob_arch_info *arch = output->arch != nullptr ? output->arch : &zob_arch_unknown;
    bool big = output->target->data_byte_order == zob_endian_big;
    // An architecture's own fill is told whether the section holds code; the default fill is asked
    // for a non-code fill in either case.
    buffer = arch->fill != nullptr ? arch->fill(size, big, (section->flags & SEC_CODE) != 0)
                                   : zob_arch_default_fill(size, big, false);
    if (buffer == nullptr) return false;
  } else if (pattern_size < size) {
    buffer = static_cast<uint8_t *>(zob_alloc_heap(size));
    if (buffer == nullptr) return false;
    // The last copy is cut to what remains. For size 10 and a pattern of 4 bytes, copies go to 0,
    // 4 and 8, the last one of 2 bytes.
    for (uint64_t done = 0; done < size; done += pattern_size)
      std::memcpy(buffer + done, pattern, std::min<uint64_t>(pattern_size, size - done));
  }
  bool ok = write_at(output, section, buffer != nullptr ? buffer : pattern, order->offset, size);
  // The buffer is still null when the pattern was written directly, so this frees nothing that
  // belongs to the order.
  free(buffer);
  return ok;
}

// True means the link must stop: it is relocatable and the input has relocations, but the output
// section has no array to receive them. An input without relocations passes.
bool relocatable_mismatch(zob *output, zob_link_job *job, zob_section *section,
                          zob_section *input) {
  if (!job->relocatable || input->reloc_count == 0 || section->output_relocs != nullptr)
    return false;
  _zob_error_handler("Attempt to do relocatable link with %s input and %s output",
                     input->owner->target->target_name, output->target->target_name);
  zob_set_error(zob_err_wrong_format);
  return true;
}

}  // namespace

// A true `generic` skips the symbol resolution, for callers whose symbols already carry their
// final values. The input must be mapped to this very section, at the order's offset and with the
// order's size.
bool _zob_link_order_copy_section(zob *output, zob_link_job *job, zob_section *section,
                                  zob_link_order_entry *order, bool generic) {
  zob_section *input = order->u.indirect.section;
  if ((section->flags & SEC_CONTENTS) == 0) _zob_assert_fail("zob/linker", 2729);
  if (input == nullptr || input->owner == nullptr) {
    zob_set_error(zob_err_bad_value);
    return false;
  }
  // An empty input is a success before the mapping is checked and before any symbol is loaded.
  if (input->size == 0) return true;
  if (input->output_section != section) _zob_assert_fail("zob/linker", 2736);
  if (input->output_offset != order->offset) _zob_assert_fail("zob/linker", 2737);
  if (input->size != order->size) _zob_assert_fail("zob/linker", 2738);

  if (relocatable_mismatch(output, job, section, input)) return false;
  if (!generic && !resolve_input_symbols(input->owner, job)) return false;

  // Both bits are masked, so a group section made by the linker itself fails the comparison and
  // takes the ordinary path below.
  if ((section->flags & (SEC_GROUP | SEC_MADE_BY_LINKER)) == SEC_GROUP)
    return copy_group_section(output, job, section, order, input);

  // Relocation may need the section at its raw size although fewer bytes are written. With
  // raw_size 64 and size 48, 64 bytes are allocated and 48 go to the output.
  uint64_t buffer_size = std::max(input->raw_size, input->size);
  auto *buffer = static_cast<uint8_t *>(zob_alloc_heap(buffer_size));
  if (buffer == nullptr) return false;
  uint8_t *contents = zob_relocated_section_contents(output, job, order, buffer, job->relocatable,
                                                     input->owner->symbols);
  bool ok = contents != nullptr && write_at(output, section, contents, order->offset, input->size);
  // The write has to come first, since `contents` may point into this buffer.
  free(buffer);
  return ok;
}

// Handles just the indirect and data kinds. Relocation orders, and an order whose kind was never
// filled in, reach the abort, so a back end must route relocation orders elsewhere, such as to
// _zob_generic_reloc_link_order.
bool _zob_default_link_order(zob *output, zob_link_job *job, zob_section *section,
                             zob_link_order_entry *order) {
  switch (order->kind) {
    case ZOB_LO_INDIRECT:
      return _zob_link_order_copy_section(output, job, section, order, false);
    case ZOB_LO_DATA:
      return data_order(output, section, order);
    default:
      _zob_internal_abort("zob/linker", 2643, "_zob_default_link_order");
  }
}

namespace {

// The symbol slot a relocation order points at, or null after the report.
zob_symbol **reloc_order_symbol(zob *output, zob_link_job *job, zob_link_order_entry *order) {
  zob_link_reloc_request *request = order->u.reloc.p;
  if (order->kind == ZOB_LO_SECTION_RELOC) {
    zob_section *target = request->target.section;
    if (target != nullptr && target->symbol_slot != nullptr) return target->symbol_slot;
    zob_set_error(zob_err_bad_value);
    return nullptr;
  }
  const char *name = request->target.name;
  zob_link_symbol *entry =
      name != nullptr ? zob_link_symbol_find_wrapped(output, job, name, false, false, true)
                      : nullptr;
  auto *generic = reinterpret_cast<zob_generic_link_symbol *>(entry);
  // The entry must have been written to the output already and have its canonical symbol, so
  // relocation orders by name have to run after the symbols are output.
  if (generic == nullptr || generic->written == 0 || generic->canonical == nullptr) {
    _zob_link_call_hook(job, &zob_link_hooks::orphan_reloc_report, name,
                        static_cast<zob *>(nullptr), static_cast<zob_section *>(nullptr),
                        uint64_t{0});
    // The order fails whatever the hook answered; the report does not turn it into a success.
    zob_set_error(zob_err_bad_value);
    return nullptr;
  }
  // This is the address of a field inside the table entry, so the entry must live as long as the
  // relocation that uses it.
  return &generic->canonical;
}

const char *request_name(const zob_link_order_entry *order) {
  const zob_link_reloc_request *request = order->u.reloc.p;
  if (order->kind == ZOB_LO_SECTION_RELOC)
    return request->target.section != nullptr ? request->target.section->name : nullptr;
  return request->target.name;
}

// A partial-in-place howto carries the addend in the contents.
bool write_addend(zob *output, zob_link_job *job, zob_section *section,
                  zob_link_order_entry *order, const zob_howto *howto) {
  uint64_t addend = order->u.reloc.p->addend;
  uint32_t size = zob_get_reloc_size(howto);
  // A howto of size zero still gets one byte, so a null result can mean nothing but a failed
  // allocation.
  auto *buffer = static_cast<uint8_t *>(zob_alloc_heap(size != 0 ? size : 1));
  if (buffer == nullptr) return false;
  // Relocating adds to what the field holds, so it must start at zero for the addend alone to end
  // up there.
  std::memset(buffer, 0, size != 0 ? size : 1);
  zob_reloc_result result = _zob_relocate_contents(howto, output, addend, buffer);
  bool ok = true;
  // The hook decides whether an overflow is fatal. If it answers true, or is unset, the bytes are
  // still written.
  if (result == ZOB_RR_OVERFLOW) {
    ok = _zob_link_call_hook(job, &zob_link_hooks::overflow_report,
                             static_cast<zob_link_symbol *>(nullptr), request_name(order),
                             howto->name, static_cast<int64_t>(addend),
                             static_cast<zob *>(nullptr), static_cast<zob_section *>(nullptr),
                             uint64_t{0});
  } else if (result != ZOB_RR_OK) {
    // A howto the addend cannot go through fails the order, not the process.
    zob_set_error(zob_err_bad_value);
    ok = false;
  }
  ok = ok && write_at(output, section, buffer, order->offset, size);
  free(buffer);
  return ok;
}

}  // namespace

// Turns a relocation order into an entry of the section's output relocations. The entry is
// allocated from the output file and is not released here on failure.
bool _zob_generic_reloc_link_order(zob *output, zob_link_job *job, zob_section *section,
                                   zob_link_order_entry *order) {
  if (!job->relocatable) _zob_internal_abort("zob/linker", 2510, "_zob_generic_reloc_link_order");
  if (section->output_relocs == nullptr)
    _zob_internal_abort("zob/linker", 2512, "_zob_generic_reloc_link_order");
  if (order->u.reloc.p == nullptr) {
    zob_set_error(zob_err_bad_value);
    return false;
  }

  auto *reloc = static_cast<zob_reloc_entry *>(zob_alloc_zeroed(output, sizeof(zob_reloc_entry)));
  if (reloc == nullptr) return false;
  reloc->address = order->offset;
  reloc->howto = output->target->reloc_kind_by_code(output, order->u.reloc.p->reloc);
  if (reloc->howto == nullptr) {
    zob_set_error(zob_err_bad_value);
    return false;
  }
  reloc->sym_ptr_ptr = reloc_order_symbol(output, job, order);
  if (reloc->sym_ptr_ptr == nullptr) return false;

  // The addend goes to one place only. An addend of 8 is stored in the entry with zero in-place
  // bytes touched, or else it is written to the contents and the entry says 0; keeping both would
  // count it twice.
  if (!reloc->howto->partial_in_place) {
    reloc->addend = static_cast<int64_t>(order->u.reloc.p->addend);
  } else {
    if (!write_addend(output, job, section, order, reloc->howto)) return false;
    reloc->addend = 0;
  }
  // Storing comes last, so a failed order leaves reloc_count unchanged. The array must already
  // have room for this entry.
  section->output_relocs[section->reloc_count++] = reloc;
  return true;
}
