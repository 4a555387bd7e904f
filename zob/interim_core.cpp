// Stand-ins for target lookup, recognition and the section table, with one
// stand-in raw target, until the target vectors and sections take over.
#include <cstdlib>
#include <cstring>

#include "zob/zob_internal.h"

namespace {

// Supplies one fixed target, the functions that choose it and settle a file's format, and helpers
// for the section table. zob_find_target puts the target into the descriptor; zob_set_format and
// zob_recognize then call through its make_empty and recognize arrays, so the target must be in
// place before either runs. Both set the format before the call and put it back to unknown on
// failure. The fixed target accepts new objects but recognizes no existing file.
const zob_target *not_this_format(zob *) {
  zob_set_error(zob_err_wrong_format);
  return nullptr;
}
bool fail_invalid(zob *) {
  zob_set_error(zob_err_invalid_op);
  return false;
}
bool always_true(zob *) { return true; }
bool section_created(zob *, zob_section *) { return true; }

zob_target make_standin() {
  zob_target t{};
  t.target_name = "binary";
  t.flavour = zob_flavour_unknown;
  t.data_byte_order = zob_endian_unknown;
  t.header_byte_order = zob_endian_unknown;
  t.object_flag_mask = EXEC_P;
  t.section_flag_mask = 0x17b;
  t.archive_pad_char = ' ';
  t.archive_name_max = 16;
  t.match_priority = 255;
  t.data_get64 = t.header_get64 = zob_get_be64;
  t.data_get_signed64 = t.header_get_signed64 = zob_get_signed_be64;
  t.data_put64 = t.header_put64 = zob_put_be64;
  t.data_get32 = t.header_get32 = zob_get_be32;
  t.data_get_signed32 = t.header_get_signed32 = zob_get_signed_be32;
  t.data_put32 = t.header_put32 = zob_put_be32;
  t.data_get16 = t.header_get16 = zob_get_be16;
  t.data_get_signed16 = t.header_get_signed16 = zob_get_signed_be16;
  t.data_put16 = t.header_put16 = zob_put_be16;
  // Refusal is filled in for all formats first; the two object slots set after the loop depend on
  // that order, or they would be overwritten.
  for (int i = 0; i < ZOB_FORMAT_COUNT; i++) {
    t.recognize[i] = not_this_format;
    t.make_empty[i] = fail_invalid;
    t.write_out[i] = fail_invalid;
  }
  t.make_empty[zob_format_object] = always_true;
  t.write_out[zob_format_object] = always_true;
  t.release_on_close = always_true;
  t.drop_cached_info = always_true;
  t.section_created = section_created;
  t.get_section_contents = _zob_generic_section_contents;
  t.get_section_contents_in_window = _zob_generic_get_section_contents_in_window;
  t.set_section_contents = _zob_generic_set_section_contents;
  t.set_arch_mach = zob_default_set_arch_mach;
  return t;
}

const zob_target standin_target = make_standin();

}  // namespace

const zob_target *zob_find_target(const char *name, zob *abfd) {
  // The environment is asked just when the caller gives no name. If the variable is unset too,
  // name stays null and the next test picks the default before strcmp could see it.
  if (name == nullptr) name = getenv("WOXTARGET");
  if (name == nullptr || strcmp(name, "default") == 0) {
    if (abfd != nullptr) {
      abfd->target = &standin_target;
      abfd->target_was_default = true;
    }
    return &standin_target;
  }
  // A named target clears the flag even if the name then proves unknown; in that case the
  // descriptor's target pointer is left as it was.
  if (abfd != nullptr) abfd->target_was_default = false;
  if (strcmp(name, standin_target.target_name) != 0) {
    zob_set_error(zob_err_bad_target);
    return nullptr;
  }
  if (abfd != nullptr) abfd->target = &standin_target;
  return &standin_target;
}

// For files that are not open for reading. The upper bound on format also protects the index into
// make_empty.
bool zob_set_format(zob *abfd, zob_format format) {
  if (abfd->direction == zob_dir_read || abfd->direction == zob_dir_both ||
      format > zob_format_core) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  // A format once settled is not changed: a second call just tells whether it is the same one,
  // without running make_empty again.
  if (abfd->format != zob_format_unknown) return abfd->format == format;
  abfd->format = format;
  if (!abfd->target->make_empty[format](abfd)) {
    abfd->format = zob_format_unknown;
    return false;
  }
  return true;
}

// The counterpart of zob_set_format for files open for reading, with the same rule that a settled
// format is compared and not replaced.
bool zob_recognize(zob *abfd, zob_format format) {
  if ((abfd->direction != zob_dir_read && abfd->direction != zob_dir_both) ||
      format > zob_format_core) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  if (abfd->format != zob_format_unknown) return abfd->format == format;
  abfd->format = format;
  // The recognizer starts at the beginning of the file, wherever earlier reads left the position;
  // a failed seek counts as not recognized.
  if (zob_seek(abfd, 0, SEEK_SET) == 0) {
    const zob_target *found = abfd->target->recognize[format](abfd);
    if (found != nullptr) {
      // The recognizer may answer with a different target from the one that was asked, and the
      // descriptor takes that one over.
      abfd->target = found;
      return true;
    }
  }
  abfd->format = zob_format_unknown;
  return false;
}

const char *zob_format_name(zob_format format) {
  static constexpr const char *names[] = {"unknown", "object", "archive", "core"};
  return format <= zob_format_core ? names[format] : "invalid";
}

zob_name_hash_entry *_zob_section_table_new_entry(zob_name_hash_entry *entry, zob_name_hash *table,
                                                  const char *string) {
  // A null entry means the full section entry has to be allocated here; a caller that passes its
  // own memory must have made it at least that large.
  if (entry == nullptr) {
    entry = static_cast<zob_name_hash_entry *>(
        zob_hash_alloc_mem(table, sizeof(zob_section_table_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = zob_hash_base_entry(entry, table, string);
  if (entry != nullptr)
    memset(&reinterpret_cast<zob_section_table_entry *>(entry)->section, 0, sizeof(zob_section));
  return entry;
}

// Empties the list and the name index together, so neither still leads to a section the other has
// lost. The bucket array keeps its size and is just cleared for reuse.
void _zob_section_list_clear(zob *abfd) {
  abfd->sections = nullptr;
  abfd->last_section = nullptr;
  abfd->section_count = 0;
  zob_name_hash *table = &abfd->section_index;
  if (table->table != nullptr) memset(table->table, 0, table->size * sizeof(table->table[0]));
  table->count = 0;
}
