// Writing archives at close: member headers made from the file system, the
// ways of fitting names into headers, long-name tables, and copying every
// member's data after the symbol map.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "utility/arena.h"
#include "utility/file_names.h"
#include "zob/archive/archive_internal.h"

namespace {

// Upper bound for one read in copy_member_data, whose buffer of this size lives on the stack.
constexpr uint64_t COPY_BLOCK = 8192;

// An odd length gains one and an even length stays: 43 becomes 44, 44 stays 44.
uint64_t round_even(uint64_t n) { return n + (n & 1); }

bool open_for_writing(const zob *member) {
  return member->direction == zob_dir_write || member->direction == zob_dir_both;
}

// A failure that concerns a member names it.
bool member_failed(zob *member, zob_error_code inner) {
  // The outer code set below is zob_err_reading_input itself, with the inner code passed along as
  // its detail. An inner code equal to the outer one would name itself as its own cause, so it is
  // replaced first.
  if (inner == zob_err_reading_input) inner = zob_err_invalid_op;
  zob_set_error(zob_err_reading_input, member, static_cast<int>(inner));
  return false;
}

// The target's own limit, capped at the width of the name field, so that callers can copy this
// many characters into a header without running into the date.
uint64_t name_max_of(const zob *archive) {
  uint64_t m = archive->target->archive_name_max;
  return m > ZOB_ARCHIVE_NAME_FIELD ? ZOB_ARCHIVE_NAME_FIELD : m;
}

// A short write counts as failure, just like an error return.
bool write_bytes(zob *archive, const void *bytes, uint64_t size) {
  return zob_write(bytes, static_cast<int64_t>(size), archive) == static_cast<int64_t>(size);
}

// The mode is the one field written in octal: 0644 becomes the text "644", and a regular file's
// st_mode of 0100644 becomes "100644". Each field is padded with blanks to its full width, so old
// digits are overwritten when a header is reused.
void put_owner_fields(char *h, long date, long uid, long gid, long mode) {
  _zob_archive_pad_field(h + ZOB_AR_DATE, ZOB_AR_DATE_WIDTH, "%-12ld", date);
  _zob_archive_pad_field(h + ZOB_AR_UID, ZOB_AR_UID_WIDTH, "%ld", uid);
  _zob_archive_pad_field(h + ZOB_AR_GID, ZOB_AR_GID_WIDTH, "%ld", gid);
  _zob_archive_pad_field(h + ZOB_AR_MODE, ZOB_AR_MODE_WIDTH, "%-8lo", mode);
}

// Blanks the name field for a name written anew.  A BSD 4.4 name no longer
// follows the header then, so the size field counts the data alone.
void clear_name_field(zob_archive_member_info *info) {
  std::memset(info->header, ' ', ZOB_ARCHIVE_NAME_FIELD);
  // With no name stored behind the header, the size field already counts the data alone and can
  // stay.
  if (info->extra_size == 0) return;
  // The data size fitted the field with the name added: it fits alone.
  _zob_archive_pad_size_field(info->header + ZOB_AR_SIZE, ZOB_AR_SIZE_WIDTH, info->data_size);
  info->extra_size = 0;
}

// Writes the member's data after its header.
bool copy_member_data(zob *archive, zob *member) {
  if (zob_seek(member, 0, SEEK_SET) != 0) return member_failed(member, zob_get_error());
  // The length recorded in the header decides how much is copied, not the present length of the
  // file. A file that has grown since is cut at that length, and one that has shrunk fails in the
  // loop below. For 20000 bytes the loop copies 8192, 8192 and 3616.
  uint64_t left = member->member_info->data_size;
  char buffer[COPY_BLOCK];
  while (left > 0) {
    uint64_t want = left < COPY_BLOCK ? left : COPY_BLOCK;
    if (zob_read(buffer, static_cast<int64_t>(want), member) != static_cast<int64_t>(want)) {
      // A short read without a system error means the data ended before the recorded size, so it
      // is reported as truncation.
      if (zob_get_error() != zob_err_syscall) zob_set_error(zob_err_truncated);
      return member_failed(member, zob_get_error());
    }
    if (!write_bytes(archive, buffer, want)) return false;
    left -= want;
  }
  // Member headers start at even offsets. Five bytes of data are followed by one newline that the
  // size field does not count. A BSD 4.4 name in front of the data does not change this test,
  // since its stored length is a multiple of four.
  if ((member->member_info->data_size & 1) != 0 && !write_bytes(archive, "\n", 1)) return false;
  return true;
}

}  // namespace

bool _zob_archive_make_empty(zob *archive) {
  archive->format_data = zob_alloc_zeroed(archive, sizeof(zob_archive_data));
  return archive->format_data != nullptr;
}

zob *_zob_archive_new_member_shell(zob *archive) { return _zob_new_member_descriptor(archive); }

// Stores only the head of the list. The writer reaches the remaining members through
// next_in_archive, so the caller links those itself.
bool zob_set_archive_first_member(zob *archive, zob *member) {
  archive->archive_first = member;
  return true;
}

// ---------------------------------------------------------------------------
// Members the writer looks at

void _zob_archive_release_member_file(zob *member) {
  // Restricted to members that have no parent archive and may be reopened, because the writer
  // calls this after looking at a member and later reads the same member again in
  // copy_member_data.
  if (member->parent_archive == nullptr && member->may_reopen) zob_cache_close(member);
}

// Tests whether the member is an object file, keeping enough state in look to undo the test. Each
// call is paired with _zob_archive_stop_looking, also when the answer is false. A member whose
// format is already known is not snapshotted; taken stays false and its state is left in place
// afterwards.
bool _zob_archive_look_at_member(zob *member, zob_archive_member_look *look) {
  look->taken = false;
  look->marker = nullptr;
  if (member->format != zob_format_unknown) return zob_recognize(member, zob_format_object);
  look->before = *member;
  if (member->memory != nullptr) {
    // One byte allocated just before recognition marks the place in the arena from which
    // everything is released later. A member without an arena gets no marker, and its whole arena
    // is freed instead. If this allocation fails, taken is still false, so nothing is undone.
    look->marker = zob_alloc(member, 1);
    if (look->marker == nullptr) return false;
  }
  look->taken = true;
  return zob_recognize(member, zob_format_object);
}

// Puts the member back as it was before the look. The order matters: the format's release hook
// runs first, while target and format_data still belong to the recognized format, then the section
// tables are emptied, then the arena memory is released, and only then are the saved fields copied
// back.
void _zob_archive_stop_looking(zob *member, const zob_archive_member_look *look) {
  if (look->taken) {
    if (member->format != zob_format_unknown) {
      // The format lets go of what it holds outside the arena; the member
      // stays in its archive's member cache.
      zob_archive_member_info *info = member->member_info;
      void *cache = info != nullptr ? info->cache : nullptr;
      if (info != nullptr) info->cache = nullptr;
      member->target->release_on_close(member);
      if (info != nullptr) info->cache = cache;
    }
    zob_hash_discard(&member->section_index);
    _zob_section_list_clear(member);
    if (look->marker != nullptr) {
      zob_release(member, look->marker);
    } else {
      // Here taken is set without a marker, which means the member had no arena before the look.
      // Whatever is in it now came from recognition, so all of it goes.
      arena_free(member->memory);
      member->memory = nullptr;
    }
    const zob &before = look->before;
    member->memory_released = before.memory_released;
    member->format = before.format;
    member->target = before.target;
    member->flags = before.flags;
    member->arch = before.arch;
    member->start_address = before.start_address;
    member->format_data = before.format_data;
    member->symbols = before.symbols;
    member->symbol_count = before.symbol_count;
    member->dynamic_symbol_count = before.dynamic_symbol_count;
    member->output_started = before.output_started;
  }
  _zob_archive_release_member_file(member);
}

// ---------------------------------------------------------------------------
// Header fields

void _zob_archive_pad_field(char *field, uint32_t width, const char *format, long value) {
  char text[20];
  int length = snprintf(text, sizeof text, format, value);
  if (length < 0) length = 0;
  uint32_t n = static_cast<uint32_t>(length) < sizeof text ? static_cast<uint32_t>(length)
                                                           : sizeof text - 1;
  if (n > width) n = width;
  std::memcpy(field, text, n);
  std::memset(field + n, ' ', width - n);
}

// Unlike the other fields, a size that does not fit is an error, since readers use it to find the
// next header. The format yields at least ten characters, so the width must be ten or more. On
// failure the field is left untouched.
bool _zob_archive_pad_size_field(char *field, uint32_t width, uint64_t size) {
  char text[24];
  int length = snprintf(text, sizeof text, "%-10lu", static_cast<unsigned long>(size));
  if (length < 0 || static_cast<uint32_t>(length) > width) {
    zob_set_error(zob_err_too_big);
    return false;
  }
  std::memcpy(field, text, static_cast<size_t>(length));
  std::memset(field + length, ' ', width - static_cast<uint32_t>(length));
  return true;
}

// Builds a header with every field filled in except the name, which stays blank for the target's
// truncate_member_name to write. Returns null with the error set when the file cannot be examined
// or its size does not fit.
zob_archive_member_info *_zob_archive_make_member_header(zob *archive, zob *member) {
  long date, uid, gid, mode;
  uint64_t size;
  if ((member->flags & ZOB_MEMORY_BACKED) != 0) {
    if (member->header_fields_set) {
      date = static_cast<long>(member->header_date);
      uid = static_cast<long>(member->header_uid);
      gid = static_cast<long>(member->header_gid);
      mode = static_cast<long>(member->header_mode);
    } else {
      date = static_cast<long>(time(nullptr));
      uid = static_cast<long>(getuid());
      gid = static_cast<long>(getgid());
      mode = 0644;
    }
    auto *buffer = static_cast<zob_memory_buffer *>(member->stream);
    // A member in memory without a buffer counts as empty.
    size = buffer != nullptr ? buffer->size : 0;
  } else {
    struct stat sb;
    if (member->filename == nullptr || stat(member->filename, &sb) != 0) {
      zob_set_error(zob_err_syscall);
      return nullptr;
    }
    date = static_cast<long>(sb.st_mtime);
    uid = static_cast<long>(sb.st_uid);
    gid = static_cast<long>(sb.st_gid);
    mode = static_cast<long>(sb.st_mode);
    size = static_cast<uint64_t>(sb.st_size);
  }
  // Replaces what was gathered above, so that equal input gives equal bytes whoever runs the
  // program and whenever. The size is kept because it describes the data.
  if ((archive->flags & ZOB_DETERMINISTIC_OUTPUT) != 0) {
    date = uid = gid = 0;
    mode = 0644;
  }

  // The info and its header text share one zeroed heap block, so a single free releases both.
  // Zeroing also leaves extra_size at 0, meaning no name behind the header, and the extra byte
  // keeps a NUL after the header text.
  auto *info = static_cast<zob_archive_member_info *>(
      zob_alloc_heap_zeroed(sizeof(zob_archive_member_info) + ZOB_ARCHIVE_HEADER_SIZE + 1));
  if (info == nullptr) return nullptr;
  char *h = reinterpret_cast<char *>(info + 1);
  info->header = h;
  std::memset(h, ' ', ZOB_ARCHIVE_HEADER_SIZE);
  put_owner_fields(h, date, uid, gid, mode);
  if (!_zob_archive_pad_size_field(h + ZOB_AR_SIZE, ZOB_AR_SIZE_WIDTH, size)) {
    free(info);
    return nullptr;
  }
  std::memcpy(h + ZOB_AR_TRAILER, "`\n", 2);
  info->data_size = size;
  info->name = member->filename != nullptr ? file_base_name(member->filename) : "";
  return info;
}

// ---------------------------------------------------------------------------
// Member names in headers

void zob_archive_truncate_name_bsd(zob *archive, const char *path, char *header) {
  if (path == nullptr) return;
  const char *base = file_base_name(path);
  uint64_t n = std::strlen(base);
  uint64_t m = name_max_of(archive);
  uint64_t written = n < m ? n : m;
  std::memcpy(header, base, written);
  if (n < m) header[n] = archive->target->archive_pad_char;
}

void zob_dont_truncate_arname(zob *archive, const char *path, char *header) {
  if ((archive->flags & ZOB_TRADITIONAL_FORMAT) != 0) {
    zob_archive_truncate_name_bsd(archive, path, header);
    return;
  }
  if (path == nullptr) return;
  const char *base = file_base_name(path);
  uint64_t n = std::strlen(base);
  uint64_t m = name_max_of(archive);
  // The name field is left as it was, and the table builder later finds the same name too long and
  // writes a reference there.
  if (n > m) return;  // the long-name table takes it
  std::memcpy(header, base, n);
  // The second test covers a name exactly at a limit smaller than the field: with a limit of 15, a
  // name of 15 characters still gets its pad character at index 15. A name filling the whole field
  // gets none.
  if (n < m || n < ZOB_ARCHIVE_NAME_FIELD) header[n] = archive->target->archive_pad_char;
}

void zob_archive_truncate_name_keep_suffix(zob *archive, const char *path, char *header) {
  if (path == nullptr) return;
  const char *base = file_base_name(path);
  uint64_t n = std::strlen(base);
  uint64_t m = name_max_of(archive);
  uint64_t written = n < m ? n : m;
  std::memcpy(header, base, written);
  // A cut object name keeps its ending by overwriting the last two characters kept. With a limit
  // of 15, "long_module_name.o" is first cut to "long_module_nam" and then becomes
  // "long_module_n.o".
  if (n > m && m >= 2 && n >= 2 && std::strcmp(base + n - 2, ".o") == 0) {
    header[m - 2] = '.';
    header[m - 1] = 'o';
  }
  if (written < ZOB_ARCHIVE_NAME_FIELD) header[written] = archive->target->archive_pad_char;
}

// ---------------------------------------------------------------------------
// Long-name tables

namespace {

// The name a thin archive stores for a member: its own file, or the
// archive it was read from.
const char *thin_member_path(const zob *member) {
  if (member->parent_archive != nullptr && !member->parent_archive->is_thin_archive)
    return member->parent_archive->filename;
  return member->filename;
}

// The text stored in the table for a thin member (null when the relative
// form cannot be made).
const char *thin_stored_path(zob *archive, const char *path) {
  // A relative form is made only when both paths are relative. If either is absolute, the path is
  // stored unchanged.
  if (path[0] != '/' && archive->filename != nullptr && archive->filename[0] != '/')
    return _zob_archive_relative_path(path, archive->filename);
  return path;
}

}  // namespace

// Works in two passes over the members. The first adds up the table size and also repairs short
// names in place; the second fills the table and writes each reference into its header. Both
// passes must skip the same members and count the same endings, or the text would not match the
// space allocated. The table belongs to the archive's arena, so the caller does not free it.
bool _zob_archive_build_long_names_common(zob *archive, bool trailing_slash, char **table,
                                          uint64_t *size) {
  *table = nullptr;
  *size = 0;
  uint64_t m = name_max_of(archive);
  // Entries end in "/\n" or in "\n" alone.
  uint64_t ending = trailing_slash ? 2 : 1;
  uint64_t total = 0;
  bool thin = archive->is_thin_archive;

  const char *previous = nullptr;
  for (zob *member = archive->archive_first; member != nullptr; member = member->next_in_archive) {
    if (thin) {
      const char *path = thin_member_path(member);
      if (path == nullptr) path = "";
      // Only neighbouring members with the same path share an entry. The same path appearing again
      // after a different one is stored a second time.
      if (previous != nullptr && path_equal(path, previous)) continue;
      previous = path;
      const char *stored = thin_stored_path(archive, path);
      if (stored == nullptr) {
        zob_set_error(zob_err_out_of_memory);
        return false;
      }
      total += std::strlen(stored) + ending;
      continue;
    }
    const char *base = member->filename != nullptr ? file_base_name(member->filename) : "";
    uint64_t n = std::strlen(base);
    // In the traditional format names are cut and never enter the table, so the comparison below
    // is made with the cut length.
    if ((archive->flags & ZOB_TRADITIONAL_FORMAT) != 0 && n > m) n = m;
    if (n > m) {
      total += n + ending;
      continue;
    }
    char *h = member->member_info->header;
    char pad = member->target->archive_pad_char;
    // A header read from another archive may hold a reference or a differently padded name. If the
    // field does not already spell this name followed by the pad character, it is blanked and
    // written again.
    if (std::strncmp(h, base, n) != 0 || (n < ZOB_ARCHIVE_NAME_FIELD && h[n] != pad)) {
      clear_name_field(member->member_info);
      std::memcpy(h, base, n);
      if (n < m || n < ZOB_ARCHIVE_NAME_FIELD) h[n] = pad;
    }
  }
  // No name needs the table. It stays null with size 0, and the writer then leaves out the table
  // member.
  if (total == 0) return true;

  auto *text = static_cast<char *>(zob_alloc_zeroed(archive, total));
  if (text == nullptr) return false;
  uint64_t used = 0;
  uint64_t previous_offset = 0;
  previous = nullptr;
  for (zob *member = archive->archive_first; member != nullptr; member = member->next_in_archive) {
    const char *stored;
    uint64_t offset = used;
    if (thin) {
      const char *path = thin_member_path(member);
      if (path == nullptr) path = "";
      if (previous != nullptr && path_equal(path, previous)) {
        // A repeated path adds no text; its header points at the entry written for the member
        // before it.
        offset = previous_offset;
        stored = nullptr;
      } else {
        previous = path;
        stored = thin_stored_path(archive, path);
        if (stored == nullptr) {
          zob_set_error(zob_err_out_of_memory);
          return false;
        }
      }
    } else {
      const char *base = member->filename != nullptr ? file_base_name(member->filename) : "";
      uint64_t n = std::strlen(base);
      if ((archive->flags & ZOB_TRADITIONAL_FORMAT) != 0 || n <= m) continue;
      stored = base;
    }
    if (stored != nullptr) {
      uint64_t length = std::strlen(stored);
      std::memcpy(text + used, stored, length);
      used += length;
      if (trailing_slash) text[used++] = '/';
      text[used++] = '\n';
      // Names of 20 and 18 characters with the two-character ending get offsets 0 and 22, and the
      // table is 42 bytes long.
      previous_offset = offset;
    }

    char *h = member->member_info->header;
    // Blanking comes before the reference is written, so nothing of an old name remains behind the
    // digits. The result is the pad character followed by the offset, such as "/22" where the pad
    // is a slash.
    clear_name_field(member->member_info);
    h[0] = member->target->archive_pad_char;
    char field[40];
    // A thin member that sits inside another archive also needs its place there. The position of
    // its header follows the offset after a colon, found by stepping back one header from the
    // start of its data.
    if (thin && member->origin > 0)
      snprintf(field, sizeof field, "%-ld:%-ld", static_cast<long>(offset),
               static_cast<long>(member->origin - ZOB_ARCHIVE_HEADER_SIZE));
    else
      snprintf(field, sizeof field, "%-ld", static_cast<long>(offset));
    uint64_t length = std::strlen(field);
    if (length > m - 1) length = m - 1;
    std::memcpy(h + 1, field, length);
  }
  *table = text;
  *size = used;
  return true;
}

bool _zob_archive_build_long_names_sysv(zob *archive, char **table, uint64_t *size,
                                        const char **name) {
  *name = "//";
  return _zob_archive_build_long_names_common(archive, true, table, size);
}

bool _zob_archive_build_long_names_bsd(zob *archive, char **table, uint64_t *size,
                                       const char **name) {
  *name = "ARFILENAMES/";
  return _zob_archive_build_long_names_common(archive, false, table, size);
}

// Stores long names behind their headers instead of in a table, so table and name stay null. This
// step only puts the "#1/" mark and the stored length into the header;
// _zob_archive_write_bsd44_header writes the name itself.
bool _zob_archive_set_bsd44_names(zob *archive, char **table, uint64_t *size, const char **name) {
  *table = nullptr;
  *size = 0;
  *name = nullptr;
  uint64_t m = name_max_of(archive);
  for (zob *member = archive->archive_first; member != nullptr; member = member->next_in_archive) {
    const char *base = member->filename != nullptr ? file_base_name(member->filename) : "";
    uint64_t n = std::strlen(base);
    // A blank also ends a padded name field, so a name containing one is stored in the long form
    // even when it is short.
    if (n <= m && std::strchr(base, ' ') == nullptr) continue;
    // Rounds up to a multiple of four: 17 becomes 20, and 20 stays 20.
    uint64_t rounded = (n + 3) & ~uint64_t{3};
    char field[40];
    snprintf(field, sizeof field, "#1/%lu", static_cast<unsigned long>(rounded));
    char *h = member->member_info->header;
    std::memset(h, ' ', m);
    std::memcpy(h, field, std::strlen(field) < m ? std::strlen(field) : m);
    // The header writer compares its own rounded length with this value, so the member's filename
    // must not change length class between the two steps.
    member->member_info->extra_size = rounded;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Member headers

bool _zob_archive_write_member_header(zob *archive, zob *member) {
  return write_bytes(archive, member->member_info->header, ZOB_ARCHIVE_HEADER_SIZE);
}

bool _zob_archive_write_bsd44_header(zob *archive, zob *member) {
  zob_archive_member_info *info = member->member_info;
  char *h = info->header;
  // The header text itself decides the form: "#1/" and a digit mark a name stored after the
  // header. Anything else is written as an ordinary header.
  if (!(h[0] == '#' && h[1] == '1' && h[2] == '/' && h[3] >= '0' && h[3] <= '9'))
    return _zob_archive_write_member_header(archive, member);

  const char *base = member->filename != nullptr ? file_base_name(member->filename) : "";
  uint64_t n = std::strlen(base);
  uint64_t rounded = (n + 3) & ~uint64_t{3};
  if (rounded != info->extra_size) _zob_assert_fail("zob/archive", 1811);
  // Readers take the stored name as part of the member, so the size field covers both: 100 bytes
  // of data with a 17-character name give 120. The field is changed only here, and data_size goes
  // on counting the data alone for copy_member_data.
  if (!_zob_archive_pad_size_field(h + ZOB_AR_SIZE, ZOB_AR_SIZE_WIDTH, info->data_size + rounded))
    return false;
  if (!write_bytes(archive, h, ZOB_ARCHIVE_HEADER_SIZE) || !write_bytes(archive, base, n))
    return false;
  // The gap after the name is 0 to 3 bytes, so four zeros are enough.
  static const char zeros[4] = {0, 0, 0, 0};
  return write_bytes(archive, zeros, rounded - n);
}

// ---------------------------------------------------------------------------
// The whole archive

bool _zob_archive_write_contents(zob *archive) {
  bool want_map = archive->has_symbol_map;
  bool found_object = false;
  for (zob *member = archive->archive_first; member != nullptr; member = member->next_in_archive) {
    // The data is read back from the member later, which does not work while it is still open for
    // output.
    if (open_for_writing(member)) return member_failed(member, zob_err_invalid_op);
    // Members read from an archive already have a header, and it is reused; others get a new one
    // here, with the name put in by the target.
    if (member->member_info == nullptr) {
      member->member_info = _zob_archive_make_member_header(archive, member);
      if (member->member_info == nullptr) return member_failed(member, zob_get_error());
      archive->target->truncate_member_name(archive, member->filename,
                                            member->member_info->header);
    } else if ((archive->flags & ZOB_DETERMINISTIC_OUTPUT) != 0) {
      // Members taken from an archive carry their old owner and date.
      put_owner_fields(member->member_info->header, 0, 0, 0, 0644);
    }
    // One object is enough to justify a map, so later members are not examined. The look is undone
    // at once, which keeps recognized formats from piling up in memory.
    if (want_map && !found_object) {
      zob_archive_member_look look;
      found_object = _zob_archive_look_at_member(member, &look);
      _zob_archive_stop_looking(member, &look);
    }
  }

  char *table = nullptr;
  uint64_t table_size = 0;
  const char *table_name = nullptr;
  if (!archive->target->build_long_name_table(archive, &table, &table_size, &table_name))
    return false;
  // Makes the 32-bit cast for the map writer below lossless.
  if (table_size > UINT32_MAX) {
    zob_set_error(zob_err_too_big);
    return false;
  }

  if (zob_seek(archive, 0, SEEK_SET) != 0) return false;
  if (!write_bytes(archive, archive->is_thin_archive ? "!<thin>\n" : "!<arch>\n",
                   ZOB_ARCHIVE_MAGIC_SIZE))
    return false;

  // A map that was asked for is still left out when no member is an object.
  bool map_written = want_map && found_object;
  if (map_written &&
      !_zob_archive_compute_and_write_map(archive, static_cast<uint32_t>(table_size)))
    return false;

  if (table_size != 0) {
    char h[ZOB_ARCHIVE_HEADER_SIZE];
    std::memset(h, ' ', sizeof h);
    uint64_t name_length = std::strlen(table_name);
    std::memcpy(h, table_name, name_length < ZOB_ARCHIVE_NAME_FIELD ? name_length
                                                                   : ZOB_ARCHIVE_NAME_FIELD);
    // The table's size field includes its padding, unlike a member's: 43 bytes of text are
    // announced as 44 and followed by one newline. Its owner and date fields stay blank.
    if (!_zob_archive_pad_size_field(h + ZOB_AR_SIZE, ZOB_AR_SIZE_WIDTH, round_even(table_size)))
      return false;
    std::memcpy(h + ZOB_AR_TRAILER, "`\n", 2);
    if (!write_bytes(archive, h, sizeof h) || !write_bytes(archive, table, table_size))
      return false;
    if ((table_size & 1) != 0 && !write_bytes(archive, "\n", 1)) return false;
  }

  for (zob *member = archive->archive_first; member != nullptr; member = member->next_in_archive) {
    if (!member->target->write_member_header(archive, member)) return false;
    // A thin archive holds headers only; the data stays in the files its name table refers to.
    if (!archive->is_thin_archive && !copy_member_data(archive, member)) return false;
    _zob_archive_release_member_file(member);
  }

  if (map_written) {
    // A true result ends the loop; otherwise a warning is printed and the update is tried again,
    // five times at most. The contents are already written by then, so running out of tries does
    // not make the function fail.
    for (int tries = 0; tries < 5; tries++) {
      if (archive->target->update_map_timestamp(archive)) break;
      _zob_error_handler("Warning: writing archive was slow: rewriting timestamp\n");
    }
  }
  return true;
}
