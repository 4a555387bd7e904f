// Debugging sections stored with zlib behind a 12-byte "ZLIB" header: telling
// them apart, preparing them to be read inflated or written compressed, and
// delivering a section's full contents whatever its state.
#include "zob/core/target_defaults.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Moves debugging sections between stored and inflated form by means of a state kept in each
// section's flag bits. Under NONE, `size` counts the bytes as stored; under SIZED the file still
// holds compressed bytes, `compressed_size` counts them and `size` is already the inflated length;
// under DONE the bytes to deliver are in `contents`. Unpacking is lazy: preparation only records
// the two sizes, and inflation waits for the full read. Packing is done at once and replaces the
// section's contents. Code that reads stored bytes of a section in another state must switch it to
// NONE for the read, then restore it.
constexpr std::size_t zlib_header_size = 12;

void zob_section_set_compress_state(zob_section *section, zob_compress_state state) {
  section->state_bits = (section->state_bits & ~ZOB_SEC_COMPRESS_MASK) | state;
}

// Bounds a header's claimed length by what the payload could inflate to, before anything is
// allocated for it. With 112 stored bytes the payload is 100, so up to 100 * ZOB_MAX_INFLATE_RATIO
// passes. Fewer than 12 stored bytes can only claim zero.
bool declared_size_plausible(std::uint64_t stored, std::uint64_t declared) {
  if (stored < zlib_header_size) return declared == 0;
  std::uint64_t payload = stored - zlib_header_size;
  // The product would not fit in 64 bits here, so it exceeds every length that can be declared.
  if (payload > UINT64_MAX / ZOB_MAX_INFLATE_RATIO) return true;
  return declared <= payload * ZOB_MAX_INFLATE_RATIO;
}

// Reads the first 12 stored bytes as they are in the file.
bool read_stored_header(zob *file, zob_section *section, std::uint8_t header[zlib_header_size]) {
  // The state is put back whether or not the read succeeds, so callers see the section unchanged.
  zob_compress_state saved = zob_section_compress_state(section);
  zob_section_set_compress_state(section, ZOB_COMPRESS_NONE);
  bool ok = zob_section_get_contents(file, section, header, 0, zlib_header_size);
  zob_section_set_compress_state(section, saved);
  return ok;
}

}  // namespace

// False also covers a header that could not be read, so it does not prove that the section is
// stored plain.
bool zob_section_has_zlib_header(zob *file, zob_section *section) {
  std::uint8_t header[zlib_header_size];
  return read_stored_header(file, section, header) && std::memcmp(header, "ZLIB", 4) == 0;
}

bool zob_section_prepare_unpack(zob *file, zob_section *section) {
  std::uint8_t header[zlib_header_size];
  // A second call is refused, since the first leaves the state SIZED. A failed header read is
  // reported as an invalid operation too.
  if (section->raw_size != 0 || section->contents != nullptr ||
      zob_section_compress_state(section) != ZOB_COMPRESS_NONE ||
      !read_stored_header(file, section, header)) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  if (std::memcmp(header, "ZLIB", 4) != 0) {
    zob_set_error(zob_err_wrong_format);
    return false;
  }
  // The eight bytes after the magic are the inflated length, most significant byte first: six
  // zeros, then 01 00, mean 256.
  std::uint64_t declared = zob_get_be64(header + 4);
  if (!declared_size_plausible(section->size, declared)) {
    zob_set_error(zob_err_bad_value);
    return false;
  }
  // The stored size must be saved before `size` is overwritten; the later read needs it to fetch
  // the compressed bytes.
  section->compressed_size = section->size;
  section->size = declared;
  zob_section_set_compress_state(section, ZOB_COMPRESS_SIZED);
  return true;
}

// On success the section owns a new heap buffer of header plus stream. `data` is freed only if it
// was the section's own contents; otherwise it stays the caller's. On failure the section is
// untouched.
bool zob_zlib_pack_section(zob *, zob_section *section, const std::uint8_t *data,
                           std::uint64_t length) {
  if (length > ULONG_MAX) {  // zlib counts in unsigned long
    zob_set_error(zob_err_bad_value);
    return false;
  }
  uLong bound = compressBound(static_cast<uLong>(length));
  auto *buffer = static_cast<std::uint8_t *>(zob_alloc_heap(bound + zlib_header_size));
  if (buffer == nullptr) return false;
  // In and out: the room available on entry, the bytes really written on return. If 1000 bytes
  // pack into 300, the section's size becomes 312 and the header records 1000.
  uLongf packed = bound;
  if (compress(buffer + zlib_header_size, &packed, data, static_cast<uLong>(length)) != Z_OK) {
    std::free(buffer);
    zob_set_error(zob_err_bad_value);
    return false;
  }
  std::memcpy(buffer, "ZLIB", 4);
  zob_put_be64(length, buffer + 4);
  if (data == section->contents) std::free(section->contents);
  section->contents = buffer;
  section->size = packed + zlib_header_size;
  zob_section_set_compress_state(section, ZOB_COMPRESS_DONE);
  return true;
}

bool zob_section_prepare_pack(zob *file, zob_section *section) {
  if (file->direction != zob_dir_read || section->size == 0 || section->raw_size != 0 ||
      section->contents != nullptr ||
      zob_section_compress_state(section) != ZOB_COMPRESS_NONE) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  auto *data = static_cast<std::uint8_t *>(zob_alloc_heap(section->size));
  if (data == nullptr) return false;
  bool ok = zob_section_get_contents(file, section, data, 0, section->size) &&
            zob_zlib_pack_section(file, section, data, section->size);
  // The packed copy is separate, and `contents` was null on entry, so the packer has not freed
  // this buffer already.
  std::free(data);
  return ok;
}

namespace {

// Inflates one or more concatenated zlib streams into exactly `size` bytes.
bool inflate_all(const std::uint8_t *in, std::uint64_t in_size, std::uint8_t *out,
                 std::uint64_t size) {
  // Zeroed fields select zlib's default allocator and give it the empty input it expects at
  // initialization.
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  // zlib's counters are unsigned int: feed large sections in pieces.
  constexpr std::uint64_t piece = 1u << 30;
  const std::uint8_t *in_end = in + in_size;
  std::uint8_t *out_end = out + size;
  int rc = Z_OK;
  stream.next_in = const_cast<Bytef *>(in);
  stream.next_out = out;
  // Stops once either side is used up, so input left after the output is full is ignored.
  while (stream.next_in < in_end && stream.next_out < out_end) {
    // inflate advances the pointers and lowers the counters itself, so a piece is refilled only
    // when spent. An input of 2.5 GiB goes in as 1, 1 and 0.5 GiB.
    if (stream.avail_in == 0)
      stream.avail_in = static_cast<uInt>(std::min<std::uint64_t>(in_end - stream.next_in, piece));
    if (stream.avail_out == 0)
      stream.avail_out = static_cast<uInt>(std::min<std::uint64_t>(out_end - stream.next_out, piece));
    rc = inflate(&stream, Z_FINISH);
    if (rc == Z_STREAM_END) {
      // Resetting keeps the input and output positions, so a following stream continues where this
      // one ended. It also leaves `rc` at Z_OK, which the final test relies on.
      rc = inflateReset(&stream);
      if (rc != Z_OK) break;
      continue;
    }
    // A full piece of output or input (not the whole buffer) is not a failure.
    if (rc == Z_BUF_ERROR && (stream.next_in < in_end && stream.avail_in == 0)) continue;
    if (rc == Z_BUF_ERROR && (stream.next_out < out_end && stream.avail_out == 0)) continue;
    break;
  }
  int end_rc = inflateEnd(&stream);
  // A stream cut short, or one with more output than `size`, leaves `rc` at Z_BUF_ERROR; streams
  // that end early leave `next_out` short of the end.
  return rc == Z_OK && end_rc == Z_OK && stream.next_out == out_end;
}

// Contents that COFF and ELF files keep as bytes at the section's file
// position must lie inside the file, so that a size claimed by a header
// never becomes an allocation larger than the file.  Unknown sizes (a
// stream that cannot tell) let the read itself decide.
bool contents_inside_file(zob *file, const zob_section *section, std::uint64_t size) {
  zob_flavour flavour = file->target->flavour;
  if ((flavour != zob_flavour_coff && flavour != zob_flavour_elf) ||
      (section->flags & SEC_CONTENTS) == 0 || (section->flags & SEC_HELD_IN_MEMORY) != 0 ||
      file->direction == zob_dir_write)
    return true;
  // An archive member is bounded by its own data size, not by the whole archive.
  std::uint64_t limit =
      file->member_info != nullptr ? file->member_info->data_size : zob_file_size(file);
  if (limit == 0) return true;
  if (section->file_position < 0) return false;
  std::uint64_t position = static_cast<std::uint64_t>(section->file_position);
  // Subtracting after the first test cannot wrap, whereas position + size could. With limit 1000
  // and position 900, a size of 200 fails against the 100 left.
  return position <= limit && size <= limit - position;
}

}  // namespace

bool _zob_section_fits_file(zob *file, const zob_section *section) {
  switch (zob_section_compress_state(section)) {
    case ZOB_COMPRESS_DONE:
      return true;
    case ZOB_COMPRESS_SIZED:
      // Only the stored bytes must lie in the file; the inflated length may exceed it and is held
      // to the ratio instead.
      return declared_size_plausible(section->compressed_size, section->size) &&
             contents_inside_file(file, section, section->compressed_size);
    default:
      if ((section->flags & SEC_CONTENTS) == 0 && file->direction != zob_dir_write &&
          (section->flags & SEC_HELD_IN_MEMORY) == 0) {
        // Nothing stored: what a read gives is zeros, bounded like the file.
        uint64_t limit = zob_file_size(file);
        return limit == 0 || (section->size <= limit && section->raw_size <= limit);
      }
      // The larger size is tested because a full read may deliver `raw_size` rather than `size`.
      return contents_inside_file(file, section,
                                  section->size > section->raw_size ? section->size : section->raw_size);
  }
}

// A null `*buffer` asks for a heap block that the caller then frees; otherwise it must have room
// for all the bytes delivered.
bool zob_get_full_section_contents(zob *file, zob_section *section, std::uint8_t **buffer) {
  std::uint64_t deliver =
      (file->direction != zob_dir_write && section->raw_size != 0) ? section->raw_size
                                                                   : section->size;
  // An empty section succeeds without touching `*buffer`, which may therefore still be null.
  if (deliver == 0) return true;

  std::uint8_t *out = *buffer;
  switch (zob_section_compress_state(section)) {
    case ZOB_COMPRESS_NONE: {
      // Remembered so that a failure frees only a block made here, never the caller's.
      bool allocated = out == nullptr;
      if (allocated) {
        if (!contents_inside_file(file, section, deliver)) {
          zob_set_error(zob_err_truncated);
          return false;
        }
        out = static_cast<std::uint8_t *>(zob_alloc_heap(deliver));
        if (out == nullptr) return false;
      }
      if (!zob_section_get_contents(file, section, out, 0, deliver)) {
        if (allocated) std::free(out);
        return false;
      }
      *buffer = out;
      return true;
    }
    case ZOB_COMPRESS_DONE:
      if (out == nullptr) {
        out = static_cast<std::uint8_t *>(zob_alloc_heap(deliver));
        if (out == nullptr) return false;
        *buffer = out;
      }
      std::memcpy(out, section->contents, deliver);
      return true;
    case ZOB_COMPRESS_SIZED:
      break;
    default:
      _zob_internal_abort("zob/compress", 253, "zob_get_full_section_contents");
  }

  std::uint64_t stored_size = section->compressed_size;
  // The first test also keeps the subtraction of the header size below from wrapping.
  if (stored_size < zlib_header_size || !declared_size_plausible(stored_size, deliver)) {
    zob_set_error(zob_err_bad_value);
    return false;
  }
  auto *stored = static_cast<std::uint8_t *>(zob_alloc_heap(stored_size));
  if (stored == nullptr) return false;
  // The section poses as a plain one of the stored size so that the ordinary read returns the
  // compressed bytes. All three fields are restored before the result is tested, so a failed read
  // leaves it as it was.
  std::uint64_t saved_raw = section->raw_size, saved_size = section->size;
  section->raw_size = 0;
  section->size = stored_size;
  zob_section_set_compress_state(section, ZOB_COMPRESS_NONE);
  bool read = zob_section_get_contents(file, section, stored, 0, stored_size);
  section->raw_size = saved_raw;
  section->size = saved_size;
  zob_section_set_compress_state(section, ZOB_COMPRESS_SIZED);
  if (!read) {
    std::free(stored);
    return false;
  }
  bool allocated = out == nullptr;
  if (allocated) {
    out = static_cast<std::uint8_t *>(zob_alloc_heap(deliver));
    if (out == nullptr) {
      std::free(stored);
      return false;
    }
  }
  if (!inflate_all(stored + zlib_header_size, stored_size - zlib_header_size, out, deliver)) {
    zob_set_error(zob_err_bad_value);
    if (allocated) std::free(out);
    std::free(stored);
    return false;
  }
  std::free(stored);
  *buffer = out;
  return true;
}

// Keeps the pointer itself, without copying. A SIZED section becomes DONE so that later full reads
// copy these bytes instead of inflating the file's again; they must therefore be the inflated
// ones.
void zob_keep_section_contents(zob_section *section, std::uint8_t *contents) {
  if (zob_section_compress_state(section) == ZOB_COMPRESS_SIZED)
    zob_section_set_compress_state(section, ZOB_COMPRESS_DONE);
  section->contents = contents;
  section->flags |= SEC_HELD_IN_MEMORY;
}

namespace {

// ".debug_" or ".zdebug_" followed by more.
bool is_debug_name(const char *name) {
  // Only the length, the second character and the underscore are tested; checking the length first
  // keeps the indexes inside the string.
  std::size_t length = std::strlen(name);
  return (length > 7 && name[1] == 'd' && name[6] == '_') ||
         (length > 8 && name[1] == 'z' && name[7] == '_');
}

}  // namespace

// Returns true when there is nothing to convert as well as after a conversion. The stored header,
// not the name, decides which way to go.
bool _zob_section_convert_compression(zob *z, zob_section *section) {
  if ((section->flags & SEC_DEBUGGING) == 0 || !is_debug_name(section->name)) return true;
  const char *name = section->name;
  std::size_t length = std::strlen(name);
  char *new_name = nullptr;
  if (zob_section_has_zlib_header(z, section)) {
    if ((z->flags & ZOB_DECOMPRESS) == 0) return true;
    if (!zob_section_prepare_unpack(z, section)) {
      _zob_error_handler("%B: unable to initialize decompress status for section %s", z, name);
      return false;
    }
    if (name[1] == 'z') {
      // Dropping the 'z' makes room for the terminator: ".zdebug_info" has 12 characters, and
      // ".debug_info" with its null takes 12 bytes.
      new_name = static_cast<char *>(zob_alloc(z, length));
      if (new_name == nullptr) return false;
      new_name[0] = '.';
      std::memcpy(new_name + 1, name + 2, length - 1);
    }
  } else {
    // An empty section is passed over here because the packing step would refuse it as an error.
    if ((z->flags & ZOB_COMPRESS_SECTIONS) == 0 || section->size == 0) return true;
    if (!zob_section_prepare_pack(z, section)) {
      _zob_error_handler("%B: unable to initialize compress status for section %s", z, name);
      return false;
    }
    if (name[1] != 'z') {
      // One byte for the 'z' and one for the terminator: ".debug_info" has 11 characters and needs
      // 13 bytes. The copy of `length` bytes from name + 1 includes the null.
      new_name = static_cast<char *>(zob_alloc(z, length + 2));
      if (new_name == nullptr) return false;
      new_name[0] = '.';
      new_name[1] = 'z';
      std::memcpy(new_name + 2, name + 1, length);
    }
  }
  if (new_name != nullptr) zob_section_rename(z, section, new_name);
  return true;
}
