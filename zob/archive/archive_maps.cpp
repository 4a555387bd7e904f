// Symbol maps of written archives: collecting the members' defined symbols,
// the COFF, BSD and 64-bit map writers, the BSD map's timestamp rewrite,
// and the relative member paths of thin archives.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "utility/file_names.h"
#include "zob/archive/archive_internal.h"

namespace {

// Copies the NUL-terminated names of a map into its name block, which must
// hold them all.
bool copy_map_names(uint8_t *p, uint64_t room, const zob_archive_map_entry *entries, uint32_t count) {
  // A name costs its text plus the NUL, and room shrinks by the same amount, so the check stops a
  // list longer than the announced size before it writes past the block. Bytes left over stay as
  // the caller zeroed them.
  for (uint32_t i = 0; i < count; i++) {
    uint64_t length = std::strlen(entries[i].name) + 1;
    if (length > room) {
      zob_set_error(zob_err_invalid_op);
      return false;
    }
    std::memcpy(p, entries[i].name, length);
    p += length;
    room -= length;
  }
  return true;
}

// A short write counts as a failure, not only an error return.
bool write_bytes(zob *archive, const void *bytes, uint64_t size) {
  return zob_write(bytes, static_cast<int64_t>(size), archive) == static_cast<int64_t>(size);
}

// Keeps symbols another object could link against. Undefined ones are left out first, whatever
// their flags; a symbol with none of the four flags, such as a file-local one, passes only when
// its section holds common symbols.
bool is_map_symbol(const zob_symbol *symbol) {
  const zob_section *section = symbol->section;
  if (section == nullptr || section == &zob_und_section) return false;
  if ((symbol->flags & (SYM_GLOBAL | SYM_WEAK | SYM_INDIRECT | SYM_UNIQUE)) != 0) return true;
  return (section->flags & SEC_COMMON_SYMBOLS) != 0;
}

// Growable heap arrays of the map computation.
struct map_buffers {
  zob_archive_map_entry *entries = nullptr;
  // Must be above 0 before collecting starts, because growth doubles it and doubling 0 would never
  // make room.
  uint64_t entry_capacity = 0;
  // Reused from member to member and grown only when a larger table comes along.
  zob_symbol **symbols = nullptr;
  uint64_t symbols_size = 0;  // bytes
  ~map_buffers() {
    free(entries);
    free(symbols);
  }
};

// Header offsets of the members in the written file, in list order.  The
// BSD map counts the names that follow BSD 4.4 headers and rounds after
// every member.
bool fill_member_offsets(zob *archive, uint64_t first, const zob_archive_map_entry *entries,
                         uint32_t count, bool bsd, uint64_t limit, uint64_t *offsets) {
  // Entries must be grouped by member in list order, as collecting leaves them, because one pass
  // walks both. With first = 200 and a member of 101 data bytes, its entries get 200 and the next
  // header lies at 200 + 60 + 101 = 361, rounded up to 362.
  uint64_t offset = first;
  uint32_t i = 0;
  for (zob *member = archive->archive_first; member != nullptr && i < count;
       member = member->next_in_archive) {
    // A member without symbols matches no entry here but still moves the offset on for those after
    // it.
    for (; i < count && entries[i].member == member; i++) {
      // Only offsets that go into the map are checked, so an archive may grow past the limit as
      // long as the last member with symbols starts within it.
      if (offset > limit) {
        zob_set_error(zob_err_truncated);
        return false;
      }
      offsets[i] = offset;
    }
    offset += ZOB_ARCHIVE_HEADER_SIZE;
    if (bsd) offset += member->member_info->extra_size;
    // A thin archive stores the member's header alone; its data stays in a file outside and takes
    // no room here.
    if (!archive->is_thin_archive) offset += member->member_info->data_size;
    offset += offset & 1;
  }
  // Entries whose member is not in the list would point nowhere.
  if (i != count) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  return true;
}

// The map member's header: name, date, zero owner and group, mode 0.
void map_header(char *h, const char *name, long date, bool blank_mode, long uid, long gid) {
  // Header fields are text padded with spaces and carry no NUL, so the whole header starts blank
  // and the name is copied without its terminator. The size field stays blank here: the callers
  // fill it before writing.
  std::memset(h, ' ', ZOB_ARCHIVE_HEADER_SIZE);
  std::memcpy(h, name, std::strlen(name));
  _zob_archive_pad_field(h + ZOB_AR_DATE, ZOB_AR_DATE_WIDTH, "%ld", date);
  _zob_archive_pad_field(h + ZOB_AR_UID, ZOB_AR_UID_WIDTH, "%ld", uid);
  _zob_archive_pad_field(h + ZOB_AR_GID, ZOB_AR_GID_WIDTH, "%ld", gid);
  if (!blank_mode) _zob_archive_pad_field(h + ZOB_AR_MODE, ZOB_AR_MODE_WIDTH, "%-7lo", 0);
  std::memcpy(h + ZOB_AR_TRAILER, "`\n", 2);
}

// Deterministic output gets date 0, so that the same members give the same bytes on every run.
long map_date(const zob *archive) {
  return (archive->flags & ZOB_DETERMINISTIC_OUTPUT) != 0 ? 0 : static_cast<long>(time(nullptr));
}

// A COFF (width 4) or 64-bit (width 8) map: count, offsets, names.
bool write_sysv_map(zob *archive, uint32_t long_names_size, zob_archive_map_entry *entries,
                    uint32_t count, uint64_t names_size, uint32_t width) {
  // The padding is part of the recorded size. Three symbols with 13 bytes of names take 4 + 12 +
  // 13 = 29, rounded to 30, at width 4, and 8 + 24 + 13 = 45, rounded to 48, at width 8.
  uint64_t size = width + uint64_t{width} * count + names_size;
  if (width == 4)
    size += size & 1;
  else
    size = (size + 7) & ~uint64_t{7};
  char h[ZOB_ARCHIVE_HEADER_SIZE];
  map_header(h, width == 4 ? "/" : "/SYM64/", width == 4 ? map_date(archive)
                                                         : static_cast<long>(time(nullptr)),
             false, 0, 0);
  // A size too long for its text field fails here, before anything is allocated or written.
  if (!_zob_archive_pad_size_field(h + ZOB_AR_SIZE, ZOB_AR_SIZE_WIDTH, size)) return false;

  auto *data = static_cast<uint8_t *>(zob_alloc_heap_zeroed(size));
  auto *offsets = static_cast<uint64_t *>(zob_alloc_heap_array(count + 1, sizeof(uint64_t)));
  bool ok = data != nullptr && offsets != nullptr;
  // The first member follows the magic, this map with its header, and the long-name table, whose
  // own header and padding long_names_size already includes. A 30-byte map and no table give 8 +
  // 60 + 30 = 98.
  uint64_t first = ZOB_ARCHIVE_MAGIC_SIZE + ZOB_ARCHIVE_HEADER_SIZE + size + long_names_size;
  ok = ok && fill_member_offsets(archive, first, entries, count, false,
                                 width == 4 ? UINT32_MAX : UINT64_MAX, offsets);
  if (ok) {
    // Count and offsets are big-endian whatever the target, unlike the BSD map, which goes through
    // the target's header_put32.
    uint8_t *p = data;
    if (width == 4) {
      zob_put_be32(count, p);
      for (uint32_t i = 0; i < count; i++) zob_put_be32(offsets[i], p + 4 + 4 * i);
    } else {
      zob_put_be64(count, p);
      for (uint32_t i = 0; i < count; i++) zob_put_be64(offsets[i], p + 8 + 8 * i);
    }
    p += width + uint64_t{width} * count;
    ok = copy_map_names(p, names_size, entries, count);
  }
  // Writing starts only once the whole map is built, so a failure in the offsets or names leaves
  // nothing of it in the archive.
  ok = ok && write_bytes(archive, h, sizeof h) && write_bytes(archive, data, size);
  free(data);
  free(offsets);
  return ok;
}

// Adds the map entries of one member's defined symbols; the names are
// copied into the archive's arena.
bool collect_member_symbols(zob *archive, zob *member, map_buffers &buffers, uint64_t &count,
                            uint64_t &names_size) {
  // The size is in bytes, not symbols, and negative on failure. At 0 the member adds nothing and
  // the call still succeeds.
  int64_t size = member->target->symbol_table_size(member);
  if (size < 0) return false;
  if (size > 0) {
    if (static_cast<uint64_t>(size) > buffers.symbols_size) {
      auto *grown = static_cast<zob_symbol **>(
          zob_resize_heap(buffers.symbols, static_cast<uint64_t>(size)));
      if (grown == nullptr) return false;
      buffers.symbols = grown;
      buffers.symbols_size = static_cast<uint64_t>(size);
    }
    int64_t symbol_count = member->target->fill_symbol_table(member, buffers.symbols);
    if (symbol_count < 0) return false;
    if (static_cast<uint64_t>(symbol_count) * sizeof(zob_symbol *) > buffers.symbols_size) {
      // The table would have run past the room its own size asked for.
      zob_set_error(zob_err_invalid_op);
      return false;
    }
    for (int64_t i = 0; i < symbol_count; i++) {
      const zob_symbol *symbol = buffers.symbols[i];
      if (symbol == nullptr || symbol->name == nullptr || !is_map_symbol(symbol)) continue;
      // Doubling from 1024 entries keeps the number of copies small over a large archive.
      if (count == buffers.entry_capacity) {
        auto *grown = static_cast<zob_archive_map_entry *>(zob_resize_heap_array(
            buffers.entries, buffers.entry_capacity * 2, sizeof(zob_archive_map_entry)));
        if (grown == nullptr) return false;
        buffers.entries = grown;
        buffers.entry_capacity *= 2;
      }
      uint64_t length = std::strlen(symbol->name);
      // The writer slot takes the count as uint32_t and the name size as int; stopping here is
      // what lets the caller narrow both without losing bits.
      if (count >= UINT32_MAX || names_size + length + 1 > INT_MAX) {
        zob_set_error(zob_err_too_big);
        return false;
      }
      // The copy is needed because the member's symbols may be given back before the map is
      // written.
      auto *name = static_cast<char *>(zob_alloc(archive, length + 1));
      if (name == nullptr) return false;
      std::memcpy(name, symbol->name, length + 1);
      buffers.entries[count].name = name;
      buffers.entries[count].member = member;
      // The offset is taken before names_size grows: "foo" then "main" get 0 and 4, and leave
      // names_size at 9. Only the BSD writer stores it; the other maps rely on the names being in
      // entry order.
      buffers.entries[count].name_offset = static_cast<uint32_t>(names_size);
      count++;
      names_size += length + 1;
    }
  }
  return true;
}

}  // namespace

// Gathers entries from the members in list order, then hands them to the target's map writer. It
// has to run before the members are written, since the offsets are predicted from their sizes and
// the map comes first in the file.
bool _zob_archive_compute_and_write_map(zob *archive, uint32_t long_names_size) {
  uint64_t adjusted = 0;
  // The table's full cost in the file: 25 bytes of names take 25 + 60 + 1 = 86, and no table costs
  // nothing, not even a header.
  if (long_names_size != 0)
    adjusted = uint64_t{long_names_size} + ZOB_ARCHIVE_HEADER_SIZE + (long_names_size & 1);
  if (adjusted > UINT32_MAX) {
    zob_set_error(zob_err_too_big);
    return false;
  }

  // Old maps at the head of the list are dropped, or they would be counted as ordinary members
  // beside the new one.
  while (archive->archive_first != nullptr && archive->archive_first->filename != nullptr &&
         std::strcmp(archive->archive_first->filename, "__.SYMDEF") == 0)
    archive->archive_first = archive->archive_first->next_in_archive;

  // Marks the archive's arena. Releasing the mark gives back the names copied after it, on success
  // and on failure alike.
  void *marker = zob_alloc(archive, 1);
  if (marker == nullptr) return false;
  map_buffers buffers;
  buffers.entry_capacity = 1024;
  buffers.entries = static_cast<zob_archive_map_entry *>(
      zob_alloc_heap_array(buffers.entry_capacity, sizeof(zob_archive_map_entry)));
  if (buffers.entries == nullptr) {
    zob_release(archive, marker);
    return false;
  }
  uint64_t count = 0;
  uint64_t names_size = 0;
  // Only the arena needs work here; the heap arrays go with the destructor of buffers.
  auto fail = [&]() {
    zob_release(archive, marker);
    return false;
  };

  for (zob *member = archive->archive_first; member != nullptr; member = member->next_in_archive) {
    zob_archive_member_look look;
    // A member that is no object or has no symbols adds no entries, yet what looking at it opened
    // must still be given back.
    if (!_zob_archive_look_at_member(member, &look) || (member->flags & HAS_SYMS) == 0) {
      _zob_archive_stop_looking(member, &look);
      continue;
    }
    // count and names_size run on across members, so name offsets are relative to the whole name
    // block.
    bool ok = collect_member_symbols(archive, member, buffers, count, names_size);
    // What the writer recognised itself it gives back whole.
    if (ok && !look.taken) ok = member->target->drop_cached_info(member);
    // Comes before the test of ok, so that a failed member is given back too.
    _zob_archive_stop_looking(member, &look);
    if (!ok) return fail();
  }

  // The slot decides the map's format. The narrowing casts lose nothing: adjusted was checked
  // above, the other two while collecting.
  bool ok = archive->target->write_symbol_map(archive, static_cast<uint32_t>(adjusted),
                                              buffers.entries, static_cast<uint32_t>(count),
                                              static_cast<int>(names_size));
  // The entries point at the names in the arena, so this must wait until the map is written.
  zob_release(archive, marker);
  return ok;
}

bool _zob_archive_write_coff_map(zob *archive, uint32_t long_names_size,
                                 zob_archive_map_entry *entries, uint32_t count,
                                 int name_block_size) {
  // A negative size would turn into a huge unsigned one in the cast below.
  if (name_block_size < 0) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  return write_sysv_map(archive, long_names_size, entries, count,
                        static_cast<uint64_t>(name_block_size), 4);
}

bool _zob_archive64_write_map(zob *archive, uint32_t long_names_size,
                              zob_archive_map_entry *entries, uint32_t count,
                              int name_block_size) {
  if (name_block_size < 0) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  // Width 8 lets the map point at members that start beyond 4 GiB, where the COFF form fails.
  return write_sysv_map(archive, long_names_size, entries, count,
                        static_cast<uint64_t>(name_block_size), 8);
}

bool _zob_archive_write_bsd_map(zob *archive, uint32_t long_names_size,
                                zob_archive_map_entry *entries, uint32_t count,
                                int name_block_size) {
  if (name_block_size < 0) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  zob_archive_data *data = _zob_archive_data(archive);
  uint64_t names = static_cast<uint64_t>(name_block_size);
  uint64_t padded_names = names + (names & 1);
  // The layout is the byte size of the pairs, the pairs of name offset and member offset, the size
  // of the names, then the names. Two symbols with 9 bytes of names take 4 + 16 + 4 + 10 = 34.
  uint64_t size = 4 + 8 * uint64_t{count} + 4 + padded_names;

  long uid = 0, gid = 0;
  data->map_timestamp = 0;
  if ((archive->flags & ZOB_DETERMINISTIC_OUTPUT) == 0) {
    struct stat sb;
    if (archive->filename != nullptr && stat(archive->filename, &sb) == 0) {
      // The date is set 60 seconds ahead because writing the members afterwards moves the file's
      // own time on, and a map dated earlier than its archive counts as out of date. When stat
      // fails, date, owner and group stay 0.
      data->map_timestamp = static_cast<int64_t>(sb.st_mtime) + 60;
      uid = static_cast<long>(getuid());
      gid = static_cast<long>(getgid());
    }
  }
  // The map is the first member, so its date field lies at 8 + 16 = 24; the timestamp rewrite
  // seeks there.
  data->map_date_pos = ZOB_ARCHIVE_MAGIC_SIZE + ZOB_ARCHIVE_NAME_FIELD;

  char h[ZOB_ARCHIVE_HEADER_SIZE];
  map_header(h, "__.SYMDEF", static_cast<long>(data->map_timestamp), true, uid, gid);
  if (!_zob_archive_pad_size_field(h + ZOB_AR_SIZE, ZOB_AR_SIZE_WIDTH, size)) return false;

  auto *bytes = static_cast<uint8_t *>(zob_alloc_heap_zeroed(size));
  // The extra slot keeps the request above zero bytes for a map without symbols.
  auto *offsets = static_cast<uint64_t *>(zob_alloc_heap_array(uint64_t{count} + 1, sizeof(uint64_t)));
  const zob_target *t = archive->target;
  uint64_t first = ZOB_ARCHIVE_MAGIC_SIZE + ZOB_ARCHIVE_HEADER_SIZE + size + long_names_size;
  bool ok = bytes != nullptr && offsets != nullptr &&
            fill_member_offsets(archive, first, entries, count, true, UINT32_MAX, offsets);
  if (ok) {
    // The leading word holds bytes, not a count: 8 for each symbol.
    t->header_put32(8 * uint64_t{count}, bytes);
    for (uint32_t i = 0; i < count; i++) {
      t->header_put32(entries[i].name_offset, bytes + 4 + 8 * i);
      t->header_put32(offsets[i], bytes + 8 + 8 * i);
    }
    uint8_t *p = bytes + 4 + 8 * uint64_t{count};
    // The recorded size includes the pad byte, while the copy below gets the unpadded room; the
    // pad stays 0 from the zeroed block.
    t->header_put32(padded_names, p);
    p += 4;
    ok = copy_map_names(p, names, entries, count);
  }
  ok = ok && write_bytes(archive, h, sizeof h) && write_bytes(archive, bytes, size);
  free(bytes);
  free(offsets);
  return ok;
}

// True means there is nothing more to do, which includes the failures it has printed. False means
// the date was rewritten and should be checked again, since that write changes the file's time
// too.
bool _zob_archive_update_bsd_map_timestamp(zob *archive) {
  if ((archive->flags & ZOB_DETERMINISTIC_OUTPUT) != 0) return true;
  zob_archive_data *data = _zob_archive_data(archive);
  // Buffered bytes must reach the file first, or stat would see a time older than the final one.
  zob_flush(archive);
  struct stat sb;
  if (archive->filename == nullptr || stat(archive->filename, &sb) != 0) {
    zob_set_error(zob_err_syscall);
    zob_print_error("Reading archive file mod timestamp");
    return true;
  }
  // With a file time of 1000 the map was dated 1060. If the file was last written at 1050 the date
  // still holds; at 1100 it is rewritten as 1160.
  if (static_cast<int64_t>(sb.st_mtime) <= data->map_timestamp) return true;
  data->map_timestamp = static_cast<int64_t>(sb.st_mtime) + 60;
  // Exactly as wide as the header field, with no room for a NUL; all 12 bytes are written over the
  // old date.
  char field[ZOB_AR_DATE_WIDTH];
  _zob_archive_pad_field(field, ZOB_AR_DATE_WIDTH, "%ld", static_cast<long>(data->map_timestamp));
  if (zob_seek(archive, data->map_date_pos, SEEK_SET) != 0 ||
      !write_bytes(archive, field, sizeof field)) {
    zob_print_error("Writing updated armap timestamp");
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Relative paths of thin members

namespace {

// An absolute, canonical form of `path` (its own text when it cannot be
// canonicalised, made absolute with the working directory).
std::string canonical(const char *path) {
  char *resolved = resolved_path_copy(path);
  std::string text = resolved != nullptr ? resolved : path;
  free(resolved);
  // If the working directory is unknown too, the text stays relative.
  if (!text.empty() && text[0] != '/') {
    const char *cwd = working_directory();
    if (cwd != nullptr) text = std::string(cwd) + "/" + text;
  }
  return text;
}

}  // namespace

// The result lives in one static buffer that the next call overwrites or moves, so a caller must
// copy it to keep it and must not free it. For "/a/b/c.o" and the archive "/a/d/lib.a", "/a/" is
// shared, "d/" costs one "../" and the result is "../b/c.o".
const char *_zob_archive_relative_path(const char *path, const char *reference) {
  static char *buffer = nullptr;
  static uint64_t capacity = 0;

  std::string member = canonical(path);
  std::string archive = canonical(reference);
  // Drop the leading directories both share, a whole component at a time.
  size_t common = 0;
  // common moves only at a '/', so "/a/bc" and "/a/bd" share "/a/" and not the letter b.
  for (size_t i = 0; i < member.size() && i < archive.size() && member[i] == archive[i]; i++)
    if (member[i] == '/') common = i + 1;
  std::string result;
  for (size_t i = common; i < archive.size(); i++)
    if (archive[i] == '/') result += "../";
  result += member.substr(common);

  // The buffer only grows. If realloc fails, the old buffer and its capacity stay valid for later
  // calls.
  if (result.size() + 1 > capacity) {
    auto *grown = static_cast<char *>(realloc(buffer, result.size() + 1));
    if (grown == nullptr) return nullptr;
    buffer = grown;
    capacity = result.size() + 1;
  }
  std::memcpy(buffer, result.c_str(), result.size() + 1);
  return buffer;
}
