// Generic reading and writing of section contents at their file position,
// and the small slot fillers shared by the formats.
#include <cstring>

#include "zob/core/zob_internal.h"

// A zero count succeeds before the other checks, even for a compressed section or an offset out of
// range.
bool _zob_generic_section_contents(zob *z, zob_section *section, void *buffer, int64_t offset,
                                   uint64_t count) {
  if (count == 0) return true;
  // The bytes in the file are the compressed form, so reading them by position would not give the
  // section's contents.
  if (zob_section_compress_state(section) != ZOB_COMPRESS_NONE) {
    _zob_error_handler("%B: unable to get decompressed section %A", z, section);
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  // For a descriptor not opened purely for writing, a nonzero raw_size is the bound in place of
  // size. With size 64 and raw_size 48, offset 40 and count 16 end at 56 and are refused.
  uint64_t limit =
      z->direction != zob_dir_write && section->raw_size != 0 ? section->raw_size : section->size;
  uint64_t start = static_cast<uint64_t>(offset);
  // The middle test catches a sum that wraps past 64 bits; without it a huge count could come out
  // below limit.
  if (offset < 0 || start + count < start || start + count > limit) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  int64_t position;
  // The sum is formed with an overflow check because file_position comes from the section and may
  // be near the end of the range. The count must fit int64_t, the type zob_read takes.
  if (__builtin_add_overflow(section->file_position, offset, &position) || position < 0 ||
      count > static_cast<uint64_t>(INT64_MAX)) {
    zob_set_error(zob_err_bad_value);
    return false;
  }
  if (zob_seek(z, position, SEEK_SET) != 0) return false;
  // A short read is a failure, even if part of the data arrived.
  return zob_read(buffer, static_cast<int64_t>(count), z) == static_cast<int64_t>(count);
}

bool _zob_generic_set_section_contents(zob *z, zob_section *section, const void *data,
                                       int64_t offset, uint64_t count) {
  if (count == 0) return true;
  int64_t position;
  // The same position and count limits as for reading; they are checked before the seek, so a
  // refused request leaves the file position alone.
  if (__builtin_add_overflow(section->file_position, offset, &position) || position < 0 ||
      count > static_cast<uint64_t>(INT64_MAX)) {
    zob_set_error(zob_err_bad_value);
    return false;
  }
  if (zob_seek(z, position, SEEK_SET) != 0) return false;
  return zob_write(data, static_cast<int64_t>(count), z) == static_cast<int64_t>(count);
}

// Slot filler for targets on which this operation must not be called. No return value is needed,
// as _zob_internal_abort ends the process.
bool _zob_generic_get_section_contents_in_window(zob *, zob_section *, void *, int64_t, uint64_t) {
  _zob_internal_abort("zob/libzob", 940, "_zob_generic_get_section_contents_in_window");
}

// Targets whose symbols start with '_' mark local labels with 'L', others with '.'. Thus "L12" is
// local for the former and ".L5" for the latter; an empty name is local for neither.
bool _zob_generic_is_local_label(zob *z, const char *name) {
  char local = z->target->symbol_leading_char == '_' ? 'L' : '.';
  return name[0] == local;
}

// The output arguments are left unwritten, so callers may read them only after a true result.
bool _zob_no_symbol_source_line(zob *, zob_symbol **, zob_symbol *, const char **, uint32_t *) {
  return false;
}

bool _zob_no_nearest_line_discriminator(zob *, zob_section *, zob_symbol **, uint64_t,
                                        const char **, const char **, uint32_t *, uint32_t *) {
  return false;
}

// Nothing to prepare counts as success, so the link goes on.
bool _zob_generic_prepare_private_section_data(zob *, zob_section *, zob *, zob_section *,
                                               zob_link_job *) {
  return true;
}

bool _zob_check_same_byte_order(zob *input, zob *output) {
  zob_byte_order in = input->target->data_byte_order;
  zob_byte_order out = output->target->data_byte_order;
  // An unknown order on either side is compatible with everything; only big against little is
  // refused.
  if (in == out || in == zob_endian_unknown || out == zob_endian_unknown) return true;
  if (in == zob_endian_big)
    _zob_error_handler("%B: compiled for a big endian system and target is little endian", input);
  else
    _zob_error_handler("%B: compiled for a little endian system and target is big endian", input);
  zob_set_error(zob_err_wrong_format);
  return false;
}

void _zob_warn_deprecated(const char *what, const char *file, int line, const char *function) {
  // Each function warns once; after a warning without a function, none do.
  static uintptr_t mask = 0;
  // mask collects the bits that are clear in the addresses seen, and a call is silent when it
  // would add none. In four bits, address 1100 records 0011; a second 1100 is then silent, while
  // 1010, with clear bits 0101, still warns. A null function records all bits.
  if ((~reinterpret_cast<uintptr_t>(function) & ~mask) == 0) return;
  fflush(stdout);
  if (function != nullptr)
    fprintf(stderr, "Deprecated %s called at %s line %d in %s\n", what, file, line, function);
  else
    fprintf(stderr, "Deprecated %s called\n", what);
  fflush(stderr);
  mask |= ~reinterpret_cast<uintptr_t>(function);
}
