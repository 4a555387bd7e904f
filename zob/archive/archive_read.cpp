// Reading archives: recognition, the symbol maps and the long-name table,
// member headers, members by position (thin and nested ones too), the member
// cache, and releasing it all at close.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "utility/hash_table.h"
#include "zob/archive/archive_internal.h"

namespace {

constexpr char normal_magic[] = "!<arch>\n";
constexpr char thin_magic[] = "!<thin>\n";
constexpr char bout_magic[] = "!<bout>\n";

// Nested archives being opened right now; a chain of thin archives naming
// each other would otherwise recurse without end.
uint32_t nested_opens = 0;

void set_error_unless_syscall(zob_error_code code) {
  if (zob_get_error() != zob_err_syscall) zob_set_error(code);
}

uint64_t round_even(uint64_t n) { return n + (n & 1); }

bool name_field_is(const char *field, const char *name) {
  return std::memcmp(field, name, ZOB_ARCHIVE_NAME_FIELD) == 0;
}

// True when `size` more bytes can lie after the current position.  Sizes
// are only checked when the archive's length is known.
bool data_fits(zob *archive, uint64_t size) {
  zob_archive_data *data = _zob_archive_data(archive);
  if (data == nullptr || data->data_limit == 0) return true;
  return archive->position <= data->data_limit && size <= data->data_limit - archive->position;
}

// Reads exactly `size` bytes; a short read is "Malformed archive" unless
// the host failed.
bool read_all(zob *archive, void *buffer, uint64_t size) {
  if (size == 0) return true;
  if (zob_read(buffer, static_cast<int64_t>(size), archive) != static_cast<int64_t>(size)) {
    set_error_unless_syscall(zob_err_bad_archive);
    return false;
  }
  return true;
}

// Reads the name field at the current position and steps back over it.
// Returns 1 with the field, 0 at the end of the file, -1 on failure.
int peek_name_field(zob *archive, char *field) {
  int64_t got = zob_read(field, ZOB_ARCHIVE_NAME_FIELD, archive);
  if (got == 0) return 0;
  if (got != static_cast<int64_t>(ZOB_ARCHIVE_NAME_FIELD)) return -1;
  if (zob_seek(archive, -static_cast<int64_t>(ZOB_ARCHIVE_NAME_FIELD), SEEK_CUR) != 0) return -1;
  return 1;
}

// A decimal or octal number at the start of a header field: leading blanks,
// then digits up to the first other byte.  False without digits.
bool parse_field(const char *field, uint32_t width, int base, uint64_t *value) {
  uint32_t i = 0;
  while (i < width && field[i] == ' ') i++;
  uint64_t v = 0;
  uint32_t digits = 0;
  for (; i < width; i++, digits++) {
    int digit = field[i] - '0';
    if (digit < 0 || digit >= base) break;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  *value = v;
  return digits > 0;
}

// strtol over the bytes of a name field from `from` on, which need not be
// NUL-terminated.  False on a conversion error or a negative number.
bool parse_name_number(const char *field, uint32_t from, uint32_t *used, int64_t *value) {
  char text[ZOB_ARCHIVE_NAME_FIELD + 1];
  uint32_t length = ZOB_ARCHIVE_NAME_FIELD - from;
  std::memcpy(text, field + from, length);
  text[length] = '\0';
  char *end;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (end == text || errno == ERANGE || v < 0) return false;
  *value = v;
  *used = from + static_cast<uint32_t>(end - text);
  return true;
}

// The symbol map entries of a COFF or 64-bit map: `count` offsets of
// `width` big-endian bytes, then the names.
bool fill_sysv_map(zob *archive, uint64_t count, uint32_t width, uint64_t names_size) {
  zob_archive_data *data = _zob_archive_data(archive);
  // Every entry is filled below before the map is used.
  auto *entries = static_cast<zob_symbol_map_entry *>(
      zob_alloc_array(archive, count, sizeof(zob_symbol_map_entry)));
  if (entries == nullptr) return false;
  auto *names = static_cast<char *>(zob_alloc(archive, names_size + 1));
  if (names == nullptr) return false;
  auto *offsets = static_cast<uint8_t *>(zob_alloc_array(archive, count, width));
  if (offsets == nullptr) return false;
  if (!read_all(archive, offsets, count * width) || !read_all(archive, names, names_size))
    return false;
  names[names_size] = '\0';

  // Every name must start inside the block; the NUL after it bounds the
  // last one.
  const char *p = names;
  const char *end = names + names_size;
  for (uint64_t i = 0; i < count; i++) {
    if (p >= end) {
      zob_set_error(zob_err_bad_archive);
      return false;
    }
    entries[i].name = p;
    entries[i].member_position =
        width == 4 ? zob_get_be32(offsets + i * 4) : zob_get_be64(offsets + i * 8);
    p += std::strlen(p) + 1;
  }
  data->map_entries = entries;
  data->map_count = count;
  data->first_member_pos = round_even(archive->position);
  archive->has_symbol_map = true;
  zob_release(archive, offsets);
  return true;
}

// Reads the map header and its count word; the map's data size less the
// count goes to `rest`.
zob_archive_member_info *read_map_start(zob *archive, uint32_t width, uint64_t *count,
                                        uint64_t *rest) {
  zob_archive_member_info *info = archive->target->read_member_header(archive);
  if (info == nullptr) return nullptr;
  uint8_t word[8];
  if (info->data_size < width || !data_fits(archive, info->data_size)) {
    zob_set_error(zob_err_bad_archive);
    free(info);
    return nullptr;
  }
  if (!read_all(archive, word, width)) {
    free(info);
    return nullptr;
  }
  *count = width == 4 ? zob_get_be32(word) : zob_get_be64(word);
  *rest = info->data_size - width;
  return info;
}

bool read_coff_map(zob *archive) {
  uint64_t count, rest;
  zob_archive_member_info *info = read_map_start(archive, 4, &count, &rest);
  if (info == nullptr) return false;
  free(info);
  // A count the map's data cannot hold is refused before anything is
  // allocated for it.
  if (count > rest / 4) {
    zob_set_error(zob_err_bad_archive);
    return false;
  }
  if (!fill_sysv_map(archive, count, 4, rest - count * 4)) return false;

  // A second map may follow the first (its name "/" and a blank).
  zob_archive_data *data = _zob_archive_data(archive);
  if (zob_seek(archive, static_cast<int64_t>(data->first_member_pos), SEEK_SET) != 0) return true;
  zob_archive_member_info *next = archive->target->read_member_header(archive);
  if (next != nullptr) {
    if (next->header[0] == '/' && next->header[1] == ' ')
      data->first_member_pos += (next->data_size + ZOB_ARCHIVE_HEADER_SIZE + 1) & ~uint64_t{1};
    free(next);
  }
  return true;
}

// 1 when the member at the current position is a BSD map whose name
// follows its header ("#1/" and the name's length): the name is
// "__.SYMDEF" or "__.SYMDEF SORTED", padded with NULs to whatever length
// the writer chose.  0 when it is another member, -1 when it cannot be
// read.  The position is left where it was.
int bsd_map_with_name_after(zob *archive, const char *field) {
  if (std::memcmp(field, "#1/", 3) != 0) return 0;
  uint64_t length;
  uint32_t i = 3;
  while (i < ZOB_ARCHIVE_NAME_FIELD && field[i] >= '0' && field[i] <= '9') i++;
  while (i < ZOB_ARCHIVE_NAME_FIELD && field[i] == ' ') i++;
  // Anything but digits and blanks is no such name; longer ones are no map.
  constexpr uint64_t longest = 64;
  if (i != ZOB_ARCHIVE_NAME_FIELD || !parse_field(field + 3, ZOB_ARCHIVE_NAME_FIELD - 3, 10, &length) ||
      length < 9 || length > longest)
    return 0;
  char bytes[ZOB_ARCHIVE_HEADER_SIZE + longest];
  uint64_t wanted = ZOB_ARCHIVE_HEADER_SIZE + length;
  int64_t got = zob_read(bytes, static_cast<int64_t>(wanted), archive);
  if (got < 0 || zob_seek(archive, -got, SEEK_CUR) != 0) return -1;
  // Cut short, it is no map: the walk reports the member.
  if (static_cast<uint64_t>(got) != wanted) return 0;
  const char *name = bytes + ZOB_ARCHIVE_HEADER_SIZE;
  uint64_t used = length;
  while (used > 0 && name[used - 1] == '\0') used--;
  return (used == 9 && std::memcmp(name, "__.SYMDEF", 9) == 0) ||
                 (used == 16 && std::memcmp(name, "__.SYMDEF SORTED", 16) == 0)
             ? 1
             : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Recognition

const zob_target *zob_archive_recognize(zob *archive) {
  char magic[ZOB_ARCHIVE_MAGIC_SIZE];
  if (zob_read(magic, ZOB_ARCHIVE_MAGIC_SIZE, archive) !=
      static_cast<int64_t>(ZOB_ARCHIVE_MAGIC_SIZE)) {
    set_error_unless_syscall(zob_err_wrong_format);
    return nullptr;
  }
  bool thin = std::memcmp(magic, thin_magic, ZOB_ARCHIVE_MAGIC_SIZE) == 0;
  if (!thin && std::memcmp(magic, normal_magic, ZOB_ARCHIVE_MAGIC_SIZE) != 0 &&
      std::memcmp(magic, bout_magic, ZOB_ARCHIVE_MAGIC_SIZE) != 0)
    return nullptr;
  archive->is_thin_archive = thin;

  uint32_t nesting = archive->member_info != nullptr ? archive->member_info->nesting : 0;
  if (nesting >= ZOB_ARCHIVE_MAX_NESTING) {
    zob_set_error(zob_err_bad_archive);
    return nullptr;
  }
  void *saved = archive->format_data;
  auto *data = static_cast<zob_archive_data *>(zob_alloc_zeroed(archive, sizeof(zob_archive_data)));
  if (data == nullptr) return nullptr;
  data->first_member_pos = ZOB_ARCHIVE_MAGIC_SIZE;
  data->nesting = nesting;
  data->data_limit = archive->member_info != nullptr ? archive->member_info->data_size
                                                     : zob_file_size(archive);
  archive->format_data = data;

  if (!archive->target->read_symbol_map(archive) ||
      !archive->target->read_long_name_table(archive)) {
    set_error_unless_syscall(zob_err_wrong_format);
    zob_release(archive, data);
    archive->format_data = saved;
    return nullptr;
  }

  if (archive->has_symbol_map && archive->target_was_default) {
    // Whether the archive holds objects of its own target.  The member is
    // closed again: recognition may drop this archive state for another
    // target's, and the member cache with it.
    zob *first = zob_archive_next_member(archive, nullptr);
    if (first != nullptr) {
      first->target_was_default = false;
      bool other = zob_recognize(first, zob_format_object) && first->target != archive->target;
      zob_close(first);
      if (other) zob_set_error(zob_err_member_wrong_format);
    }
    // That was the only member opened: the cache goes with it.
    if (data->member_cache != nullptr) {
      hash_table_delete(data->member_cache);
      data->member_cache = nullptr;
    }
  }
  return archive->target;
}

// ---------------------------------------------------------------------------
// Symbol maps

bool _zob_archive_read_symbol_map(zob *archive) {
  char field[ZOB_ARCHIVE_NAME_FIELD];
  archive->has_symbol_map = false;
  int found = peek_name_field(archive, field);
  if (found <= 0) return found == 0;

  if (name_field_is(field, "__.SYMDEF       ") || name_field_is(field, "__.SYMDEF/      "))
    return _zob_archive_read_bsd_map(archive);
  if (name_field_is(field, "/               ")) return read_coff_map(archive);
  if (name_field_is(field, "/SYM64/         ")) return _zob_archive64_read_map(archive);
  int bsd = bsd_map_with_name_after(archive, field);
  if (bsd > 0) return _zob_archive_read_bsd_map(archive);
  return bsd == 0;
}

// Reads the map member whose header comes next, whole, into the archive's
// arena once its size is known to fit in the file.
static uint8_t *read_map_member(zob *archive, uint64_t *size) {
  zob_archive_member_info *info = archive->target->read_member_header(archive);
  if (info == nullptr) return nullptr;
  *size = info->data_size;
  free(info);
  if (!data_fits(archive, *size)) {
    zob_set_error(zob_err_bad_archive);
    return nullptr;
  }
  auto *raw = static_cast<uint8_t *>(zob_alloc(archive, *size));
  if (raw == nullptr) return nullptr;
  if (!read_all(archive, raw, *size)) {
    zob_release(archive, raw);
    return nullptr;
  }
  return raw;
}

bool _zob_archive_read_bsd_map(zob *archive) {
  zob_archive_data *data = _zob_archive_data(archive);
  uint64_t size = 0;
  uint8_t *raw = read_map_member(archive, &size);
  if (raw == nullptr) return false;
  const zob_target *t = archive->target;
  // The entry array and the string block's length word must both fit.
  uint64_t count = size >= 4 ? t->header_get32(raw) / 8 : 0;
  if (size < 8 || count * 8 > size - 8) {
    zob_set_error(zob_err_wrong_format);
    zob_release(archive, raw);
    return false;
  }
  const uint8_t *strings = raw + 4 + count * 8 + 4;
  uint64_t strings_size = t->header_get32(raw + 4 + count * 8);
  uint64_t room = size - (4 + count * 8 + 4);
  if (strings_size > room) strings_size = room;

  auto *entries = static_cast<zob_symbol_map_entry *>(
      zob_alloc_zeroed_array(archive, count, sizeof(zob_symbol_map_entry)));
  if (entries == nullptr) {
    zob_release(archive, raw);
    return false;
  }
  for (uint64_t i = 0; i < count; i++) {
    const uint8_t *entry = raw + 4 + i * 8;
    uint64_t name_offset = t->header_get32(entry);
    // A name must end inside the string block.
    if (name_offset >= strings_size ||
        std::memchr(strings + name_offset, '\0', strings_size - name_offset) == nullptr) {
      zob_set_error(zob_err_wrong_format);
      zob_release(archive, raw);
      return false;
    }
    entries[i].name = reinterpret_cast<const char *>(strings + name_offset);
    entries[i].member_position = t->header_get32(entry + 4);
  }
  data->map_entries = entries;
  data->map_count = count;
  data->member_cache = nullptr;
  data->first_member_pos = round_even(archive->position);
  archive->has_symbol_map = true;
  return true;
}

bool _zob_archive64_read_map(zob *archive) {
  zob_archive_data *data = _zob_archive_data(archive);
  data->map_entries = nullptr;
  data->map_count = 0;
  char field[ZOB_ARCHIVE_NAME_FIELD];
  archive->has_symbol_map = false;
  int found = peek_name_field(archive, field);
  if (found <= 0) return found == 0;
  if (name_field_is(field, "/               ")) return read_coff_map(archive);
  if (!name_field_is(field, "/SYM64/         ")) return true;

  uint64_t count, rest;
  zob_archive_member_info *info = read_map_start(archive, 8, &count, &rest);
  if (info == nullptr) return false;
  free(info);
  if (count > rest / 8) {
    zob_set_error(zob_err_bad_archive);
    return false;
  }
  return fill_sysv_map(archive, count, 8, rest - count * 8);
}

bool _zob_archive_read_compact_bsd_map(zob *archive) {
  zob_archive_data *data = _zob_archive_data(archive);
  char field[ZOB_ARCHIVE_NAME_FIELD];
  archive->has_symbol_map = false;
  int found = peek_name_field(archive, field);
  if (found <= 0) return found == 0;
  if (name_field_is(field, "__.SYMDEF       ") || name_field_is(field, "__.SYMDEF/      "))
    return _zob_archive_read_bsd_map(archive);
  if (!name_field_is(field, "/               ")) return true;

  uint64_t size = 0;
  uint8_t *raw = read_map_member(archive, &size);
  if (raw == nullptr) return false;
  const zob_target *t = archive->target;
  if (size < 6) {
    zob_set_error(zob_err_wrong_format);
    zob_release(archive, raw);
    return false;
  }
  uint64_t count = t->header_get16(raw);
  uint64_t strings_size = t->header_get32(raw + 2);
  if (strings_size > size - 6 || count * 8 > size - 6 - strings_size) {
    zob_set_error(zob_err_wrong_format);
    zob_release(archive, raw);
    return false;
  }
  const uint8_t *strings = raw + 6;
  const uint8_t *table = strings + strings_size;
  auto *entries = static_cast<zob_symbol_map_entry *>(
      zob_alloc_zeroed_array(archive, count, sizeof(zob_symbol_map_entry)));
  if (entries == nullptr) {
    zob_release(archive, raw);
    return false;
  }
  for (uint64_t i = 0; i < count; i++) {
    uint64_t name_offset = t->header_get32(table + i * 8);
    if (name_offset >= strings_size ||
        std::memchr(strings + name_offset, '\0', strings_size - name_offset) == nullptr) {
      zob_set_error(zob_err_wrong_format);
      zob_release(archive, raw);
      return false;
    }
    entries[i].name = reinterpret_cast<const char *>(strings + name_offset);
    entries[i].member_position = t->header_get32(table + i * 8 + 4);
  }
  data->map_entries = entries;
  data->map_count = count;
  data->member_cache = nullptr;
  data->first_member_pos = round_even(archive->position);
  archive->has_symbol_map = true;
  return true;
}

// ---------------------------------------------------------------------------
// Long-name table

bool _zob_archive_read_long_names(zob *archive) {
  zob_archive_data *data = _zob_archive_data(archive);
  if (zob_seek(archive, static_cast<int64_t>(data->first_member_pos), SEEK_SET) != 0) return false;
  char field[ZOB_ARCHIVE_NAME_FIELD];
  int64_t got = zob_read(field, ZOB_ARCHIVE_NAME_FIELD, archive);
  if (got != static_cast<int64_t>(ZOB_ARCHIVE_NAME_FIELD)) return true;
  if (zob_seek(archive, -static_cast<int64_t>(ZOB_ARCHIVE_NAME_FIELD), SEEK_CUR) != 0) return false;
  if (!name_field_is(field, "ARFILENAMES/    ") && !name_field_is(field, "//              ")) {
    data->long_names = nullptr;
    data->long_names_size = 0;
    return true;
  }

  zob_archive_member_info *info = archive->target->read_member_header(archive);
  if (info == nullptr) return false;
  uint64_t size = info->data_size;
  free(info);
  if (size == UINT64_MAX) return false;
  if (!data_fits(archive, size)) {
    zob_set_error(zob_err_bad_archive);
    return false;
  }
  auto *table = static_cast<char *>(zob_alloc_zeroed(archive, size + 1));
  if (table == nullptr) {
    data->long_names = nullptr;
    data->long_names_size = 0;
    return false;
  }
  if (!read_all(archive, table, size)) {
    zob_release(archive, table);
    data->long_names = nullptr;
    data->long_names_size = 0;
    return false;
  }
  for (uint64_t i = 0; i < size; i++) {
    if (table[i] == '\n') {
      if (i >= 2 && table[i - 1] == '/')
        table[i - 1] = '\0';
      else
        table[i] = '\0';
    } else if (table[i] == '\\') {
      table[i] = '/';
    }
  }
  table[size] = '\0';
  data->long_names = table;
  data->long_names_size = size;
  data->first_member_pos = round_even(archive->position);
  return true;
}

// ---------------------------------------------------------------------------
// Member headers

zob_archive_member_info *_zob_archive_read_member_header(zob *archive, const char *alt_trailer) {
  char header[ZOB_ARCHIVE_HEADER_SIZE];
  int64_t got = zob_read(header, ZOB_ARCHIVE_HEADER_SIZE, archive);
  if (got != static_cast<int64_t>(ZOB_ARCHIVE_HEADER_SIZE)) {
    // Only an archive that ends where a header would begin has no more
    // members; part of a header is a cut file, and the members it held are
    // lost, not absent.
    set_error_unless_syscall(got == 0 ? zob_err_no_more_members : zob_err_truncated);
    return nullptr;
  }
  const char *trailer = header + ZOB_AR_TRAILER;
  if (std::memcmp(trailer, "`\n", 2) != 0 &&
      (alt_trailer == nullptr || std::memcmp(trailer, alt_trailer, 2) != 0)) {
    zob_set_error(zob_err_bad_archive);
    return nullptr;
  }
  uint64_t size;
  if (!parse_field(header + ZOB_AR_SIZE, ZOB_AR_SIZE_WIDTH, 10, &size)) {
    zob_set_error(zob_err_bad_archive);
    return nullptr;
  }

  zob_archive_data *data = _zob_archive_data(archive);
  uint32_t name_max = archive->target->archive_name_max;
  if (name_max > ZOB_ARCHIVE_NAME_FIELD) name_max = ZOB_ARCHIVE_NAME_FIELD;
  bool has_table = data != nullptr && data->long_names != nullptr;

  const char *long_name = nullptr;
  uint64_t nested_origin = 0;
  uint64_t extra = 0;
  uint64_t name_length = 0;
  if (has_table && (header[0] == '/' || (header[0] == ' ' && std::memchr(header, '/', name_max) ==
                                                                 nullptr))) {
    int64_t offset;
    uint32_t used;
    if (!parse_name_number(header, 1, &used, &offset) ||
        static_cast<uint64_t>(offset) >= data->long_names_size) {
      zob_set_error(zob_err_bad_archive);
      return nullptr;
    }
    if (archive->is_thin_archive && used < ZOB_ARCHIVE_NAME_FIELD && header[used] == ':') {
      int64_t origin;
      if (!parse_name_number(header, used + 1, &used, &origin)) {
        zob_set_error(zob_err_bad_archive);
        return nullptr;
      }
      nested_origin = static_cast<uint64_t>(origin);
    }
    long_name = data->long_names + offset;
    // Every name in the table ends before the table does; one that runs into
    // the NUL put after the table has lost its end to a cut table.
    if (std::memchr(long_name, '\0', data->long_names_size - static_cast<uint64_t>(offset)) == nullptr) {
      zob_set_error(zob_err_bad_archive);
      return nullptr;
    }
  } else if (header[0] == '#' && header[1] == '1' && header[2] == '/' &&
             std::isdigit(static_cast<unsigned char>(header[3]))) {
    if (!parse_field(header + 3, ZOB_ARCHIVE_NAME_FIELD - 3, 10, &extra) || extra > size) {
      zob_set_error(zob_err_bad_archive);
      return nullptr;
    }
    name_length = extra;
  } else {
    const void *end = std::memchr(header, '\0', name_max);
    if (end == nullptr) end = std::memchr(header, '/', name_max);
    if (end == nullptr) end = std::memchr(header, ' ', name_max);
    name_length = end != nullptr ? static_cast<uint64_t>(static_cast<const char *>(end) - header)
                                 : name_max;
  }

  // The data of an ordinary member lies in the archive itself, so it must
  // end inside it; a thin archive's sizes are those of the files named.
  if (!archive->is_thin_archive && !data_fits(archive, size)) {
    zob_set_error(zob_err_bad_archive);
    return nullptr;
  }

  auto *info = static_cast<zob_archive_member_info *>(zob_alloc_heap_zeroed(
      sizeof(zob_archive_member_info) + ZOB_ARCHIVE_HEADER_SIZE + name_length + 1));
  if (info == nullptr) return nullptr;
  info->header = reinterpret_cast<char *>(info + 1);
  std::memcpy(info->header, header, ZOB_ARCHIVE_HEADER_SIZE);
  char *name = info->header + ZOB_ARCHIVE_HEADER_SIZE;
  if (extra != 0) {
    if (zob_read(name, static_cast<int64_t>(extra), archive) != static_cast<int64_t>(extra)) {
      set_error_unless_syscall(zob_err_truncated);
      free(info);
      return nullptr;
    }
  } else if (long_name == nullptr) {
    std::memcpy(name, header, name_length);
  }
  name[name_length] = '\0';
  info->name = long_name != nullptr ? long_name : name;
  info->data_size = size - extra;
  info->extra_size = extra;
  info->nested_origin = nested_origin;
  return info;
}

zob_archive_member_info *_zob_archive_read_member_header_slot(zob *archive) {
  return _zob_archive_read_member_header(archive, nullptr);
}

// ---------------------------------------------------------------------------
// Members

uint32_t _zob_archive_cache_hash(const void *entry) {
  return static_cast<uint32_t>(static_cast<const zob_archive_cache_entry *>(entry)->position);
}

int _zob_archive_cache_equal(const void *entry, const void *key) {
  return static_cast<const zob_archive_cache_entry *>(entry)->position ==
         static_cast<const zob_archive_cache_entry *>(key)->position;
}

zob *_zob_archive_cache_find(zob *archive, uint64_t position) {
  zob_archive_data *data = _zob_archive_data(archive);
  if (data == nullptr || data->member_cache == nullptr) return nullptr;
  zob_archive_cache_entry key{position, nullptr};
  auto *entry = static_cast<zob_archive_cache_entry *>(hash_table_find(data->member_cache, &key));
  return entry != nullptr ? entry->member : nullptr;
}

bool _zob_archive_cache_add(zob *archive, uint64_t position, zob *member) {
  zob_archive_data *data = _zob_archive_data(archive);
  if (data->member_cache == nullptr) {
    data->member_cache = hash_table_create_custom(16, _zob_archive_cache_hash,
                                                  _zob_archive_cache_equal, nullptr, calloc, free);
    if (data->member_cache == nullptr) {
      zob_set_error(zob_err_out_of_memory);
      return false;
    }
  }
  auto *entry = static_cast<zob_archive_cache_entry *>(
      zob_alloc(archive, sizeof(zob_archive_cache_entry)));
  if (entry == nullptr) return false;
  entry->position = position;
  entry->member = member;
  void **slot = hash_table_slot(data->member_cache, entry, HASH_ADD);
  if (slot == nullptr) {
    zob_set_error(zob_err_out_of_memory);
    return false;
  }
  *slot = entry;
  member->member_info->cache = data->member_cache;
  member->member_info->cache_key = position;
  return true;
}

const char *_zob_archive_member_path(zob *archive, const char *name) {
  const char *slash = archive->filename != nullptr ? std::strrchr(archive->filename, '/') : nullptr;
  uint64_t prefix = slash != nullptr ? static_cast<uint64_t>(slash - archive->filename) + 1 : 0;
  uint64_t length = std::strlen(name);
  // Copied even without a prefix: the path outlives the header it came from.
  auto *path = static_cast<char *>(zob_alloc(archive, prefix + length + 1));
  if (path == nullptr) return nullptr;
  if (prefix != 0) std::memcpy(path, archive->filename, prefix);
  std::memcpy(path + prefix, name, length + 1);
  return path;
}

namespace {

const char *member_target_name(zob *archive) {
  return archive->target_was_default ? nullptr : archive->target->target_name;
}

bool same_file(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return false;
  if (std::strcmp(a, b) == 0) return true;
  struct stat sa, sb;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A thin archive's members are files of their own; only regular files are
// opened, so a name cannot make the reader wait on a pipe or a device.
bool is_regular_file(const char *path) {
  struct stat sb;
  return stat(path, &sb) == 0 && S_ISREG(sb.st_mode);
}

// The member at `position` of the nested archive named `path`, opened once
// and kept in the archive's list of nested archives.
zob *nested_member(zob *archive, const char *path, uint64_t position) {
  if (same_file(path, archive->filename) || nested_opens >= ZOB_ARCHIVE_MAX_NESTING) {
    zob_set_error(zob_err_bad_archive);
    return nullptr;
  }
  zob *nested = archive->nested_archives;
  while (nested != nullptr && std::strcmp(nested->filename, path) != 0)
    nested = nested->next_in_archive;
  if (nested == nullptr) {
    if (!is_regular_file(path)) {
      zob_set_error(zob_err_bad_archive);
      return nullptr;
    }
    nested = zob_open_read(path, member_target_name(archive));
    if (nested == nullptr) return nullptr;
    nested->next_in_archive = archive->nested_archives;
    archive->nested_archives = nested;
  }
  nested_opens++;
  zob *member = nullptr;
  if (zob_recognize(nested, zob_format_archive)) member = _zob_archive_member_at(nested, position);
  nested_opens--;
  // The outer archive names a member there: the nested archive's end is no
  // end of the outer one.
  if (member == nullptr && zob_get_error() == zob_err_no_more_members)
    zob_set_error(zob_err_bad_archive);
  return member;
}

}  // namespace

zob *_zob_archive_member_at(zob *archive, uint64_t position) {
  zob *member = _zob_archive_cache_find(archive, position);
  if (member != nullptr) return member;
  if (zob_seek(archive, static_cast<int64_t>(position), SEEK_SET) != 0) return nullptr;
  zob_archive_member_info *info = archive->target->read_member_header(archive);
  if (info == nullptr) return nullptr;
  zob_archive_data *data = _zob_archive_data(archive);

  if (!archive->is_thin_archive) {
    member = _zob_new_member_descriptor(archive);
    if (member == nullptr) {
      free(info);
      return nullptr;
    }
    member->origin = archive->position;
    member->filename = info->name;
  } else {
    const char *path;
    if (info->name[0] == '/') {
      // An absolute name is taken as it is, in the archive's arena.
      auto *copy = static_cast<char *>(zob_alloc(archive, std::strlen(info->name) + 1));
      if (copy != nullptr) std::strcpy(copy, info->name);
      path = copy;
    } else {
      path = _zob_archive_member_path(archive, info->name);
    }
    if (path == nullptr) {
      free(info);
      return nullptr;
    }
    if (info->nested_origin > 0) {
      uint64_t after_header = archive->position;
      zob *inner = nested_member(archive, path, info->nested_origin);
      free(info);
      if (inner == nullptr) return nullptr;
      inner->header_origin = after_header;
      return inner;
    }
    if (same_file(path, archive->filename) || !is_regular_file(path)) {
      zob_set_error(zob_err_bad_archive);
      free(info);
      return nullptr;
    }
    member = zob_open_read(path, member_target_name(archive));
    if (member == nullptr) {
      zob_set_error(zob_err_bad_archive);
      free(info);
      return nullptr;
    }
    member->origin = 0;
  }

  member->header_origin = archive->position;
  member->member_info = info;
  info->nesting = data->nesting + 1;
  member->flags |= archive->flags & (ZOB_COMPRESS_SECTIONS | ZOB_DECOMPRESS);
  if (!_zob_archive_cache_add(archive, position, member)) {
    member->member_info = nullptr;
    free(info);
    zob_close_keep_contents(member);
    return nullptr;
  }
  return member;
}

zob *_zob_archive_next_member_generic(zob *archive, zob *previous) {
  zob_archive_data *data = _zob_archive_data(archive);
  uint64_t position;
  if (previous == nullptr) {
    position = data->first_member_pos;
  } else {
    if (previous->member_info == nullptr) {
      zob_set_error(zob_err_invalid_op);
      return nullptr;
    }
    position = previous->header_origin;
    if (!archive->is_thin_archive) position += previous->member_info->data_size;
  }
  return _zob_archive_member_at(archive, round_even(position));
}

zob_archive_member_info *zob_archive_next_header(zob *archive, uint64_t *position,
                                                 uint64_t *data_start) {
  if (archive->format != zob_format_archive || archive->direction == zob_dir_write ||
      archive->format_data == nullptr) {
    zob_set_error(zob_err_invalid_op);
    return nullptr;
  }
  zob_archive_data *data = _zob_archive_data(archive);
  uint64_t at = *position == 0 ? data->first_member_pos : *position;
  if (zob_seek(archive, static_cast<int64_t>(at), SEEK_SET) != 0) return nullptr;
  zob_archive_member_info *info = archive->target->read_member_header(archive);
  if (info == nullptr) return nullptr;
  *data_start = archive->position;
  uint64_t next = archive->position;
  if (!archive->is_thin_archive) next += info->data_size;
  *position = round_even(next);
  return info;
}

zob *_zob_archive_member_by_index(zob *archive, uint64_t index) {
  zob_archive_data *data = _zob_archive_data(archive);
  if (data == nullptr || index >= data->map_count) {
    zob_set_error(zob_err_invalid_op);
    return nullptr;
  }
  zob *member = _zob_archive_member_at(archive, data->map_entries[index].member_position);
  // The map names a member there: an end of the archive in its place is a
  // cut archive, not the last member passed.
  if (member == nullptr && zob_get_error() == zob_err_no_more_members) zob_set_error(zob_err_truncated);
  return member;
}

int zob_archive_member_stat(zob *member, struct stat *sb) {
  zob_archive_member_info *info = member->member_info;
  if (info == nullptr) {
    zob_set_error(zob_err_invalid_op);
    return -1;
  }
  return zob_archive_header_stat(info, sb);
}

int zob_archive_header_stat(const zob_archive_member_info *info, struct stat *sb) {
  uint64_t date, uid, gid, mode;
  const char *h = info->header;
  if (!parse_field(h + ZOB_AR_DATE, ZOB_AR_DATE_WIDTH, 10, &date) ||
      !parse_field(h + ZOB_AR_UID, ZOB_AR_UID_WIDTH, 10, &uid) ||
      !parse_field(h + ZOB_AR_GID, ZOB_AR_GID_WIDTH, 10, &gid) ||
      !parse_field(h + ZOB_AR_MODE, ZOB_AR_MODE_WIDTH, 8, &mode))
    return -1;
  std::memset(sb, 0, sizeof *sb);
  sb->st_mtime = static_cast<time_t>(date);
  sb->st_uid = static_cast<uid_t>(uid);
  sb->st_gid = static_cast<gid_t>(gid);
  sb->st_mode = static_cast<mode_t>(mode);
  sb->st_size = static_cast<off_t>(info->data_size);
  return 0;
}

// ---------------------------------------------------------------------------
// Walking

zob *zob_archive_next_member(zob *archive, zob *previous) {
  if (archive->format != zob_format_archive || archive->direction == zob_dir_write ||
      archive->format_data == nullptr) {
    zob_set_error(zob_err_invalid_op);
    return nullptr;
  }
  return archive->target->next_member(archive, previous);
}

int64_t zob_archive_next_map_entry(zob *archive, int64_t previous, zob_symbol_map_entry **entry) {
  zob_archive_data *data =
      archive->format == zob_format_archive ? _zob_archive_data(archive) : nullptr;
  if (!archive->has_symbol_map || data == nullptr) {
    zob_set_error(zob_err_invalid_op);
    return -1;
  }
  uint64_t next = previous < 0 ? 0 : static_cast<uint64_t>(previous) + 1;
  if (next >= data->map_count) return -1;
  *entry = &data->map_entries[next];
  return static_cast<int64_t>(next);
}

// ---------------------------------------------------------------------------
// Closing

namespace {

// A member of an archive read through caller callbacks shares its stream;
// closing the member must not close it.
void detach_shared_stream(zob *member, zob *archive) {
  if (member->io == &zob_io_callbacks && archive != nullptr && member->stream == archive->stream)
    member->stream = nullptr;
}

int close_cached_member(void **slot, void *archive) {
  auto *entry = static_cast<zob_archive_cache_entry *>(*slot);
  zob *member = entry->member;
  // The whole cache goes: the member need not take itself out of it.
  if (member->member_info != nullptr) member->member_info->cache = nullptr;
  // Nothing is written, but the member's format lets go of what it holds
  // outside the arena (and an archive inside, of its own members).
  if (member->target != nullptr) member->target->release_on_close(member);
  detach_shared_stream(member, static_cast<zob *>(archive));
  zob_close_keep_contents(member);
  return 1;
}

}  // namespace

bool _zob_archive_close_hook(zob *z) {
  if (z->format == zob_format_archive &&
      (z->direction == zob_dir_read || z->direction == zob_dir_both) && z->format_data != nullptr) {
    zob *nested = z->nested_archives;
    while (nested != nullptr) {
      zob *next = nested->next_in_archive;
      zob_close(nested);
      nested = next;
    }
    z->nested_archives = nullptr;
    zob_archive_data *data = _zob_archive_data(z);
    if (data->member_cache != nullptr) {
      hash_table_walk_no_resize(data->member_cache, close_cached_member, z);
      hash_table_delete(data->member_cache);
      data->member_cache = nullptr;
    }
  }
  if (z->member_info != nullptr && z->member_info->cache != nullptr) {
    auto *table = static_cast<hash_table *>(z->member_info->cache);
    zob_archive_cache_entry key{z->member_info->cache_key, nullptr};
    void **slot = hash_table_slot(table, &key, HASH_FIND_ONLY);
    if (slot != nullptr) {
      if (static_cast<zob_archive_cache_entry *>(*slot)->member != z)
        _zob_assert_fail("zob/archive", 2749);
      else
        hash_table_clear_slot(table, slot);
    }
    z->member_info->cache = nullptr;
    detach_shared_stream(z, z->parent_archive);
  }
  return true;
}
