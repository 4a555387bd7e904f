// Verilog hex: the "verilog" vector, written only.  The bytes stored into
// loaded sections go out in address order, each chunk as an "@" address line
// followed by lines of up to 16 hex bytes, for memory loaders of hardware
// descriptions.
#include "utility/char_class.h"
#include "zob/formats/hex_records.h"
#include "zob/formats/simple_target.h"

namespace {

// Gathers the bytes stored into loadable sections as address-tagged chunks and prints them as text
// when the object is written out. verilog_make_private_data has to run first: it hangs the chunk
// list on format_data, and both the store and the write function fail with zob_err_invalid_op
// while that pointer is null. Storing adds to the list, writing walks it from the head without
// changing it. verilog_target ties these functions to the slots of the target table.
struct verilog_data {
  zob_chunk_list chunks;
};

bool verilog_make_private_data(zob *z) {
  // The flag outlives the call, so the digit tables are set up for the first file and later files
  // skip the step.
  static bool hex_ready = false;
  if (!hex_ready) {
    hex_digit_init();
    hex_ready = true;
  }
  // Zeroed memory is an empty chunk list, so a file into which nothing was stored writes no output
  // and still succeeds.
  auto *data = static_cast<verilog_data *>(zob_alloc_zeroed(z, sizeof(verilog_data)));
  if (data == nullptr) return false;
  z->format_data = data;
  return true;
}

bool verilog_store_section_contents(zob *z, zob_section *section, const void *bytes,
                                    int64_t offset, uint64_t count) {
  auto *data = static_cast<verilog_data *>(z->format_data);
  if (data == nullptr) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  // Both flags must be set. A section with SEC_ALLOC alone, or a write of zero bytes, is accepted
  // and dropped, so callers can store every section alike.
  if (count == 0 || (section->flags & (SEC_ALLOC | SEC_LOAD)) != (SEC_ALLOC | SEC_LOAD)) return true;
  // Chunks are keyed by load address: lma 0x1000 with offset 0x20 gives a chunk at 0x1020.
  return _zob_chunk_list_add(z, &data->chunks, section->lma + static_cast<uint64_t>(offset), bytes,
                             count);
}

bool verilog_write_contents(zob *z) {
  auto *data = static_cast<verilog_data *>(z->format_data);
  if (data == nullptr) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  for (const zob_data_chunk *chunk = data->chunks.head; chunk != nullptr; chunk = chunk->next) {
    // Sixteen groups of two digits and a blank, plus CR and LF, make 50 characters; the address
    // line needs 11 of them.
    char line[16 * 3 + 2];
    line[0] = '@';
    // The address field is eight digits wide, so the upper half is masked off: 0x100000010 goes
    // out as @00000010.
    _zob_put_hex(line + 1, chunk->address & 0xffffffff, 8);
    line[9] = '\r';
    line[10] = '\n';
    if (zob_write(line, 11, z) != 11) return false;
    for (uint64_t done = 0; done < chunk->size;) {
      // A chunk of 20 bytes gives a line of 16 and a line of 4; the second is 4 * 3 + 2 = 14
      // characters long.
      uint64_t piece = chunk->size - done < 16 ? chunk->size - done : 16;
      char *p = line;
      for (uint64_t i = 0; i < piece; i++) {
        _zob_put_hex(p, chunk->data[done + i], 2);
        p[2] = ' ';
        p += 3;
      }
      *p++ = '\r';
      *p++ = '\n';
      int64_t length = p - line;
      if (zob_write(line, length, z) != length) return false;
      done += piece;
    }
  }
  return true;
}

bool verilog_set_arch_mach(zob *z, int arch, uint64_t mach) {
  // An unknown architecture is accepted here directly, without asking the default routine.
  if (arch == zob_arch_unknown_number) {
    z->arch = &zob_arch_unknown;
    return true;
  }
  return zob_default_set_arch_mach(z, arch, mach);
}

// It reads nothing, links nothing and has no symbols, so the other slots
// refuse.
constexpr zob_target verilog_target() {
  zob_target t = _zob_simple_target("verilog", zob_flavour_verilog);
  t.recognize[zob_format_object] = _zob_stub_not_this_format;
  t.make_empty[zob_format_object] = verilog_make_private_data;
  t.write_out[zob_format_object] = verilog_write_contents;
  t.make_empty[zob_format_archive] = _zob_stub_fail_invalid;
  t.write_out[zob_format_archive] = _zob_stub_fail_invalid;
  t.get_section_contents = _zob_generic_section_contents;
  t.set_section_contents = verilog_store_section_contents;
  t.set_arch_mach = verilog_set_arch_mach;
  t.symbol_table_size = _zob_stub_minus_one_invalid;
  t.fill_symbol_table = _zob_stub_minus_one_invalid;
  t.print_symbol = _zob_stub_void;
  t.symbol_info = _zob_stub_void;
  t.is_local_label_name = _zob_stub_fail_invalid;
  t.read_mini_symbols = _zob_stub_minus_one_invalid;
  t.mini_symbol_to_symbol = _zob_stub_null_invalid;
  t.headers_size = _zob_stub_zero;
  t.relocated_section_contents = _zob_stub_null_invalid;
  t.relax_section = _zob_stub_fail_invalid;
  t.link_table_create = _zob_stub_null_invalid;
  t.link_table_free = _zob_stub_void;
  t.link_add_symbols = _zob_stub_fail_invalid;
  t.link_symbols_only = _zob_stub_void;
  t.copy_link_symbol_type = _zob_stub_void;
  t.final_link = _zob_stub_fail_invalid;
  t.link_split_section = _zob_stub_fail_invalid;
  t.gc_sections = _zob_stub_fail_invalid;
  t.lookup_section_flags = _zob_stub_zero;
  t.merge_sections = _zob_stub_fail_invalid;
  t.is_group_section = _zob_stub_fail_invalid;
  t.discard_group = _zob_stub_fail_invalid;
  t.section_already_linked = _zob_stub_fail_invalid;
  t.define_common_symbol = _zob_stub_fail_invalid;
  return t;
}

}  // namespace

// constinit makes the compiler reject a table that would need code at startup, so it can be used
// by other static initializers.
constinit const zob_target zob_verilog_vec = verilog_target();
