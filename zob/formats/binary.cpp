// Raw binary: the "binary" vector, a memory image without any header.  Read,
// the file is one loaded ".data" section at address 0 with three symbols
// named after the file; written, each loaded section lands at its load
// address less the lowest one.  Any file would match, so the vector is used
// only when named.
#include <cstdio>
#include <cstring>

#include "utility/char_class.h"
#include "zob/formats/simple_target.h"

namespace {

const zob_target *binary_recognise(zob *z) {
  if (z->target_was_default) {
    zob_set_error(zob_err_wrong_format);
    return nullptr;
  }
  z->symbol_count = 3;
  struct stat sb;
  if (zob_stat(z, &sb) != 0) return nullptr;
  zob_section *section =
      zob_section_create_with_flags(z, ".data", SEC_ALLOC | SEC_LOAD | SEC_DATA | SEC_CONTENTS);
  if (section == nullptr) return nullptr;
  section->vma = section->lma = 0;
  section->size = sb.st_size > 0 ? static_cast<uint64_t>(sb.st_size) : 0;
  section->file_position = 0;
  z->format_data = section;
  return z->target;
}

bool binary_read_section_contents(zob *z, zob_section *, void *buffer, int64_t offset,
                                  uint64_t count) {
  if (count > static_cast<uint64_t>(INT64_MAX)) {
    zob_set_error(zob_err_bad_value);
    return false;
  }
  if (zob_seek(z, offset, SEEK_SET) != 0) return false;
  return zob_read(buffer, static_cast<int64_t>(count), z) == static_cast<int64_t>(count);
}

// "_binary_", the file name and the suffix, with every character that is
// not a letter or digit made "_"; the empty name when memory runs out.
const char *binary_symbol_name(zob *z, const char *suffix) {
  const char *file_name = z->filename != nullptr ? z->filename : "";
  uint64_t length = std::strlen("_binary_") + std::strlen(file_name) + 1 + std::strlen(suffix) + 1;
  auto *name = static_cast<char *>(zob_alloc(z, length));
  if (name == nullptr) return "";
  std::snprintf(name, length, "_binary_%s_%s", file_name, suffix);
  for (char *p = name; *p != '\0'; p++)
    if (!is_alnum(static_cast<unsigned char>(*p))) *p = '_';
  return name;
}

int64_t binary_symtab_bound(zob *) { return 4 * sizeof(zob_symbol *); }

int64_t binary_symtab_list(zob *z, zob_symbol **table) {
  auto *section = static_cast<zob_section *>(z->format_data);
  if (section == nullptr) {
    // A file being written has no symbols of its own.
    table[0] = nullptr;
    return 0;
  }
  auto *symbols = static_cast<zob_symbol *>(zob_alloc_zeroed_array(z, 3, sizeof(zob_symbol)));
  if (symbols == nullptr) return -1;
  static constexpr const char *suffixes[] = {"start", "end", "size"};
  for (int i = 0; i < 3; i++) {
    symbols[i].owner = z;
    symbols[i].name = binary_symbol_name(z, suffixes[i]);
    symbols[i].flags = SYM_GLOBAL;
    symbols[i].section = i < 2 ? section : &zob_abs_section;
    symbols[i].value = i == 0 ? 0 : section->size;
    table[i] = &symbols[i];
  }
  table[3] = nullptr;
  return 3;
}

// Sections that take part in the file image.
bool is_loaded(const zob_section *s) {
  constexpr uint32_t wanted = SEC_CONTENTS | SEC_LOAD | SEC_ALLOC;
  return (s->flags & wanted) == wanted && (s->flags & SEC_NEVER_LOAD) == 0 && s->size != 0;
}

bool binary_store_section_contents(zob *z, zob_section *section, const void *data, int64_t offset,
                                   uint64_t count) {
  if (count == 0) return true;
  if (!z->output_started) {
    bool found = false;
    uint64_t low = 0;
    for (zob_section *s = z->sections; s != nullptr; s = s->next)
      if (is_loaded(s) && (!found || s->lma < low)) {
        low = s->lma;
        found = true;
      }
    for (zob_section *s = z->sections; s != nullptr; s = s->next) {
      s->file_position = static_cast<int64_t>(s->lma - low);
      if ((s->flags & (SEC_CONTENTS | SEC_ALLOC)) == (SEC_CONTENTS | SEC_ALLOC) &&
          (s->flags & SEC_NEVER_LOAD) == 0 && s->size != 0 && s->file_position < 0)
        _zob_error_handler("Warning: Writing section `%s' to huge (ie negative) file offset 0x%lx.",
                           s->name, static_cast<unsigned long>(s->file_position));
    }
    z->output_started = true;
  }
  if ((section->flags & (SEC_LOAD | SEC_ALLOC)) == 0 || (section->flags & SEC_NEVER_LOAD) != 0)
    return true;
  return _zob_generic_set_section_contents(z, section, data, offset, count);
}

int binary_headers_size(zob *, zob_link_job *) { return 0; }

constexpr zob_target binary_target() {
  zob_target t = _zob_simple_target("binary", zob_flavour_unknown);
  t.object_flag_mask = EXEC_P;
  t.section_flag_mask = 0x17b;
  t.match_priority = 255;  // any file would match: never chosen unless named
  t.recognize[zob_format_object] = binary_recognise;
  t.make_empty[zob_format_object] = _zob_stub_true;
  // Sections are written as their contents are set.
  t.write_out[zob_format_object] = _zob_stub_true;
  t.make_empty[zob_format_archive] = _zob_stub_fail_invalid;
  t.write_out[zob_format_archive] = _zob_stub_fail_invalid;
  // later: release_on_close and member_stat of the archive code, and
  // symbol_info of the symbol layer.
  t.get_section_contents = binary_read_section_contents;
  t.set_section_contents = binary_store_section_contents;
  t.headers_size = binary_headers_size;
  t.symbol_table_size = binary_symtab_bound;
  t.fill_symbol_table = binary_symtab_list;
  t.print_symbol = _zob_stub_void;
  t.set_arch_mach = zob_default_set_arch_mach;
  return t;
}

}  // namespace

constinit const zob_target zob_binary_vec = binary_target();
