// ELF symbol tables as library symbols: reading ".symtab" and ".dynsym",
// the local-symbol cache of the link code, the global/local split of output
// tables, the function lookup behind source lines, and symbol printing.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zob/elf/elf_backend.h"
#include "zob/zob_symbols.h"

namespace {

constexpr uint32_t SYM_THREAD_LOCAL = 0x40000;
constexpr uint32_t SYM_ELF_TYPE_8 = 0x80000;
constexpr uint32_t SYM_ELF_TYPE_9 = 0x100000;
constexpr uint32_t FILE_COMMON_SECTION = 0x20000;

// One entry address of the function lookup: the symbol the scan in symbol
// order would choose for it, with the file name it would give.
struct function_candidate {
  uint64_t entry;
  uint64_t size;
  zob_symbol *symbol;
  const char *file_name;
};

struct function_cache {
  zob_section *section;
  zob_symbol *function;
  const char *file_name;
  uint64_t size;
  // The scan's answers by entry address for one symbol array and section
  // (heap), so that a lookup is a binary search; a caller keeps its symbol
  // array unchanged between lookups, as the reuse above already assumes.
  zob_symbol **indexed_symbols;
  zob_section *indexed_section;
  function_candidate *candidates;  // ascending entry, one per entry
  uint64_t candidate_count;
};

uint32_t binding_flags(uint8_t binding, uint32_t shndx) {
  switch (binding) {
    case 0:
      return SYM_LOCAL;
    case 1:
      // Undefined and common symbols are neither global nor local.
      return shndx != ELF_SHN_UNDEF && shndx != ELF_SHN_COMMON ? SYM_GLOBAL : 0;
    case 2:
      return SYM_WEAK;
    case 10:
      return SYM_UNIQUE;
    default:
      return 0;
  }
}

uint32_t type_flags(uint8_t type) {
  switch (type) {
    case 1:
    case 5:
      return SYM_OBJECT;
    case 2:
      return SYM_FUNCTION;
    case 3:
      return SYM_SECTION_SYM | SYM_DEBUGGING;
    case 4:
      return SYM_FILE | SYM_DEBUGGING;
    case 6:
      return SYM_THREAD_LOCAL;
    case 8:
      return SYM_ELF_TYPE_8;
    case 9:
      return SYM_ELF_TYPE_9;
    case 10:
      return SYM_INDIRECT_FUNCTION;
    default:
      return 0;
  }
}

// The section "COMMON" of a file that keeps its common symbols in one.
zob_section *common_section(zob *z) {
  zob_section *section = zob_section_by_name(z, "COMMON");
  if (section != nullptr) return section;
  return zob_section_create_with_flags(
      z, "COMMON", SEC_ALLOC | SEC_COMMON_SYMBOLS | SEC_EXCLUDE | SEC_KEEP);
}

// Null when the section cannot be made.
zob_section *section_of(zob *z, const zob_elf_symbol_entry &entry) {
  switch (entry.st_shndx) {
    case ELF_SHN_UNDEF:
      return &zob_und_section;
    case ELF_SHN_ABS:
      return &zob_abs_section;
    case ELF_SHN_COMMON:
      return (z->flags & FILE_COMMON_SECTION) != 0 ? common_section(z) : &zob_com_section;
    default: {
      zob_section *section = zob_elf_section_by_index(z, entry.st_shndx);
      return section != nullptr ? section : &zob_abs_section;
    }
  }
}

// The version index of each dynamic symbol, or null (with no error) when the
// table does not match the symbols.
bool read_versions(zob *z, uint64_t count, uint8_t **versions) {
  zob_elf_file_info *info = zob_elf_info(z);
  *versions = nullptr;
  if (info->versym_index == 0) return true;
  const zob_elf_section_header &h = info->versym_hdr;
  if (h.sh_size / 2 != count) {
    _zob_error_handler("%s: version count (%ld) does not match symbol count (%ld)", z->filename,
                       static_cast<long>(h.sh_size / 2), static_cast<long>(count));
    return true;
  }
  if (!_zob_elf_fits_in_file(z, h.sh_offset, h.sh_size)) {
    zob_set_error(zob_err_truncated);
    return false;
  }
  auto *buffer = static_cast<uint8_t *>(zob_alloc_heap(h.sh_size));
  if (buffer == nullptr) return false;
  if (!_zob_elf_read_at(z, h.sh_offset, buffer, h.sh_size)) {
    std::free(buffer);
    return false;
  }
  *versions = buffer;
  return true;
}

bool versions_unread(const zob_elf_file_info *info) {
  return (info->verdef_index != 0 && info->verdefs == nullptr) ||
         (info->verneed_index != 0 && info->verneeds == nullptr);
}

void fill_record(zob *z, const zob_elf_section_header *header, const zob_elf_symbol_entry &entry,
                 bool dynamic, zob_elf_symbol_record *record, zob_section *section) {
  record->internal = entry;
  zob_symbol &symbol = record->symbol;
  symbol.owner = z;
  symbol.name = zob_elf_symbol_entry_name(z, header, &entry, nullptr);
  symbol.value = entry.st_value;
  symbol.section = section;
  if (entry.st_shndx == ELF_SHN_COMMON) symbol.value = entry.st_size;
  if ((z->flags & (EXEC_P | DYNAMIC)) != 0) symbol.value -= section->vma;
  symbol.flags |= binding_flags(entry.st_info >> 4, entry.st_shndx);
  symbol.flags |= type_flags(entry.st_info & 0xf);
  if (dynamic) symbol.flags |= SYM_DYNAMIC;
}

function_cache *function_cache_of(zob *z) {
  zob_elf_file_info *info = zob_elf_info(z);
  if (info->function_cache == nullptr)
    info->function_cache = zob_alloc_zeroed(z, sizeof(function_cache));
  return static_cast<function_cache *>(info->function_cache);
}

// The name of version index v of the file, "" when it has none.
const char *version_name(const zob_elf_file_info *info, uint32_t v) {
  if (v == 0) return "";
  if (v == 1) return "Base";
  if (v - 1 < info->verdef_count) {
    const char *name = info->verdefs[v - 1].name;
    return name != nullptr ? name : "";
  }
  for (uint32_t i = 0; i < info->verneed_count; i++)
    for (const zob_elf_version_need_aux *a = info->verneeds[i].first_entry; a != nullptr;
         a = a->next)
      if (a->vna_other == v) return a->name != nullptr ? a->name : "";
  return "";
}

void print_version(FILE *stream, const zob_elf_file_info *info, uint16_t version) {
  const char *name = version_name(info, version & 0x7fff);
  if ((version & 0x8000) != 0) {
    std::fprintf(stream, " (%s)", name);
    for (size_t n = std::strlen(name); n < 10; n++) std::fputc(' ', stream);
  } else {
    std::fprintf(stream, "  %-11s", name);
  }
}

void print_visibility(FILE *stream, uint8_t other) {
  switch (other) {
    case 0:
      break;
    case 1:
      std::fputs(" .internal", stream);
      break;
    case 2:
      std::fputs(" .hidden", stream);
      break;
    case 3:
      std::fputs(" .protected", stream);
      break;
    default:
      std::fprintf(stream, " 0x%02x", other);
  }
}

}  // namespace

zob_symbol *_zob_elf_new_symbol(zob *z) {
  auto *record = static_cast<zob_elf_symbol_record *>(zob_alloc_zeroed(z, sizeof(zob_elf_symbol_record)));
  if (record == nullptr) return nullptr;
  record->symbol.owner = z;
  return &record->symbol;
}

zob_elf_symbol_record *zob_elf_symbol_record_of(zob_symbol *symbol) {
  if (symbol == nullptr || symbol->owner == nullptr || !zob_elf_is_elf_file(symbol->owner))
    return nullptr;
  return reinterpret_cast<zob_elf_symbol_record *>(symbol);
}

int64_t zob_elf32_load_symbols(zob *z, zob_symbol **symbols, bool dynamic) {
  zob_elf_file_info *info = zob_elf_info(z);
  const zob_elf_backend_info *backend = zob_elf_backend(z);
  const zob_elf_section_header *header = dynamic ? &info->dynsymtab_hdr : &info->symtab_hdr;
  if (dynamic && versions_unread(info) && !_zob_elf_load_version_tables(z, false)) return -1;

  uint64_t n = header->sh_size / backend->class_ops->sym_bytes;
  zob_elf_symbol_record *records = nullptr;
  if (n != 0) {
    zob_elf_symbol_entry *entries =
        zob_elf_get_elf_syms(z, header, n, 0, nullptr, nullptr, nullptr);
    if (entries == nullptr) return -1;
    records = static_cast<zob_elf_symbol_record *>(
        zob_alloc_zeroed_array(z, n, sizeof(zob_elf_symbol_record)));
    uint8_t *versions = nullptr;
    if (records == nullptr || (dynamic && !read_versions(z, n, &versions))) {
      std::free(entries);
      return -1;
    }
    for (uint64_t i = 1; i < n; i++) {
      zob_elf_symbol_record *record = &records[i - 1];
      zob_section *section = section_of(z, entries[i]);
      if (section == nullptr) {
        std::free(versions);
        std::free(entries);
        return -1;
      }
      fill_record(z, header, entries[i], dynamic, record, section);
      if (versions != nullptr) _zob_elf_load_versym(z, versions + i * 2, &record->version);
      if (backend->read_symbol_hook != nullptr) backend->read_symbol_hook(z, record);
    }
    std::free(versions);
    std::free(entries);
  }
  if (backend->read_symtab_hook != nullptr) backend->read_symtab_hook(z, records, n);
  uint64_t count = n != 0 ? n - 1 : 0;
  if (symbols != nullptr) {
    for (uint64_t i = 0; i < count; i++) symbols[i] = &records[i].symbol;
    symbols[count] = nullptr;
  }
  return static_cast<int64_t>(count);
}

zob_elf_symbol_entry *zob_elf_cached_local_symbol(zob_elf_local_symbol_cache *cache, zob *z,
                                                  uint64_t index) {
  if (cache->file == z && index < cache->count) return &cache->entries[index];
  const zob_elf_section_header *symtab = &zob_elf_info(z)->symtab_hdr;
  uint64_t sym_bytes = zob_elf_backend(z)->class_ops->sym_bytes;
  uint64_t locals = std::min<uint64_t>(symtab->sh_info, symtab->sh_size / sym_bytes);
  // A symbol that is not local (the table is bad), or locals the file
  // cannot hold, are read one by one.
  if (index < locals && _zob_elf_fits_in_file(z, symtab->sh_offset, locals * sym_bytes)) {
    // Forgotten first: a failed read must not leave symbols that claim to
    // be this file's.
    cache->file = nullptr;
    cache->count = 0;
    if (locals > cache->room) {
      void *grown = std::realloc(cache->entries, locals * sizeof(zob_elf_symbol_entry));
      if (grown == nullptr) {
        zob_set_error(zob_err_out_of_memory);
        return nullptr;
      }
      cache->entries = static_cast<zob_elf_symbol_entry *>(grown);
      cache->room = locals;
    }
    if (zob_elf_get_elf_syms(z, symtab, locals, 0, cache->entries, nullptr, nullptr) != nullptr) {
      cache->file = z;
      cache->count = locals;
      return &cache->entries[index];
    }
    // A damaged part of the table may lie elsewhere than this symbol.
  }
  uint8_t external[ELF32_SYM_SIZE * 2];
  uint8_t shndx[4];
  if (sym_bytes > sizeof external ||
      zob_elf_get_elf_syms(z, symtab, 1, index, &cache->alone, external, shndx) == nullptr)
    return nullptr;
  return &cache->alone;
}

bool _zob_elf_symbol_is_global(zob *z, zob_symbol *symbol) {
  const zob_elf_backend_info *backend = zob_elf_backend(z);
  if (backend->symbol_is_global_hook != nullptr) return backend->symbol_is_global_hook(z, symbol);
  if ((symbol->flags & (SYM_GLOBAL | SYM_WEAK | SYM_UNIQUE)) != 0) return true;
  const zob_section *section = symbol->section;
  return section != nullptr &&
         (section == &zob_und_section || (section->flags & SEC_COMMON_SYMBOLS) != 0);
}

bool _zob_elf_skip_section_symbol(zob *output, zob_symbol *symbol) {
  const zob_section *section = symbol->section;
  zob_elf_symbol_record *record = zob_elf_symbol_record_of(symbol);
  if (record != nullptr && record->internal.st_shndx != 0 && section == &zob_abs_section)
    return true;
  if (section == nullptr || section == &zob_abs_section || section->owner == output)
    return false;
  const zob_section *out = section->output_section;
  return out == nullptr || out->owner != output || section->output_offset != 0;
}

namespace {

int candidate_order(const void *a, const void *b) {
  const auto *x = static_cast<const function_candidate *>(a);
  const auto *y = static_cast<const function_candidate *>(b);
  if (x->entry != y->entry) return x->entry < y->entry ? -1 : 1;
  if (x->size != y->size) return x->size > y->size ? -1 : 1;
  // The earlier symbol of equal entry and size wins, as in the scan.
  auto xi = reinterpret_cast<uintptr_t>(x->symbol), yi = reinterpret_cast<uintptr_t>(y->symbol);
  return xi < yi ? -1 : xi > yi ? 1 : 0;
}

// Every function candidate of the section in symbol order, with the file
// name the scan would give it; then sorted, and per entry only the one the
// scan keeps: the largest, the first of equal size.  Symbols are compared
// by their position in the array, stored for the sort in `symbol`'s place.
bool build_function_index(function_cache *cache, zob *z, zob_symbol **symbols,
                          zob_section *section) {
  const zob_elf_backend_info *backend = zob_elf_backend(z);
  free(cache->candidates);
  cache->candidates = nullptr;
  cache->candidate_count = 0;
  cache->indexed_symbols = nullptr;
  if (backend->function_extent_hook == nullptr) {
    cache->indexed_symbols = symbols;
    cache->indexed_section = section;
    return true;
  }
  uint64_t total = 0;
  for (zob_symbol **p = symbols; *p != nullptr; p++) total++;
  auto *candidates = static_cast<function_candidate *>(
      zob_alloc_heap_array(total != 0 ? total : 1, sizeof(function_candidate)));
  if (candidates == nullptr) return false;
  zob_symbol *file = nullptr;
  uint64_t n = 0;
  for (uint64_t i = 0; i < total; i++) {
    zob_symbol *symbol = symbols[i];
    if ((symbol->flags & SYM_FILE) != 0) {
      file = symbol;
      continue;
    }
    uint64_t entry = 0;
    uint64_t size = backend->function_extent_hook(symbol, section, &entry);
    if (size != 0) {
      // A file symbol heads the local symbols of its file; the globals of
      // every file follow them all, so the table does not say whose a
      // global is.
      bool file_applies = file != nullptr && (symbol->flags & SYM_LOCAL) != 0;
      candidates[n++] = {entry, size, reinterpret_cast<zob_symbol *>(i + 1),
                         file_applies ? file->name : nullptr};
    }
  }
  qsort(candidates, n, sizeof *candidates, candidate_order);
  uint64_t kept = 0;
  for (uint64_t i = 0; i < n; i++) {
    if (kept != 0 && candidates[kept - 1].entry == candidates[i].entry) continue;
    candidates[kept] = candidates[i];
    candidates[kept].symbol = symbols[reinterpret_cast<uintptr_t>(candidates[i].symbol) - 1];
    kept++;
  }
  cache->candidates = candidates;
  cache->candidate_count = kept;
  cache->indexed_symbols = symbols;
  cache->indexed_section = section;
  return true;
}

// The candidate with the largest entry at or below the offset.
const function_candidate *candidate_at(const function_cache *cache, uint64_t offset) {
  const function_candidate *candidates = cache->candidates;
  const function_candidate *after = std::upper_bound(
      candidates, candidates + cache->candidate_count, offset,
      [](uint64_t o, const function_candidate &c) { return o < c.entry; });
  return after != candidates ? after - 1 : nullptr;
}

}  // namespace

bool _zob_elf_function_from_symbols(zob *z, zob_symbol **symbols, zob_section *section,
                                    uint64_t offset, const char **file_name,
                                    const char **function_name) {
  if (symbols == nullptr) return false;
  function_cache *cache = function_cache_of(z);
  if (cache == nullptr) return false;

  bool reuse = cache->function != nullptr && cache->section == section &&
               offset >= cache->function->value && offset - cache->function->value < cache->size;
  if (!reuse) {
    if ((cache->indexed_symbols != symbols || cache->indexed_section != section) &&
        !build_function_index(cache, z, symbols, section))
      return false;
    cache->section = section;
    cache->function = nullptr;
    cache->file_name = nullptr;
    cache->size = 0;
    if (const function_candidate *c = candidate_at(cache, offset)) {
      cache->function = c->symbol;
      cache->size = c->size;
      cache->file_name = c->file_name;
    }
  }
  if (cache->function == nullptr) return false;
  if (file_name != nullptr) *file_name = cache->file_name;
  if (function_name != nullptr) *function_name = cache->function->name;
  return true;
}

void _zob_elf_function_index_free(zob *z) {
  auto *cache = static_cast<function_cache *>(zob_elf_info(z)->function_cache);
  if (cache == nullptr) return;
  free(cache->candidates);
  cache->candidates = nullptr;
  cache->candidate_count = 0;
  cache->indexed_symbols = nullptr;
}

void zob_elf_describe_symbol(zob *z, void *stream_argument, zob_symbol *symbol, int kind) {
  FILE *stream = static_cast<FILE *>(stream_argument);
  const char *own_name = symbol->name != nullptr ? symbol->name : "";
  switch (kind) {
    case 0:
      std::fputs(own_name, stream);
      return;
    case 1:
      std::fputs("elf ", stream);
      zob_print_address(z, stream, symbol->value);
      std::fprintf(stream, " %lx", static_cast<unsigned long>(symbol->flags));
      return;
    case 2:
      break;
    default:
      return;
  }
  const zob_elf_backend_info *backend = zob_elf_backend(z);
  const char *name = nullptr;
  if (backend->print_symbol_hook != nullptr) name = backend->print_symbol_hook(z, stream, symbol);
  if (name == nullptr) {
    zob_print_symbol_flags(z, stream, symbol);
    name = own_name;
  }
  std::fprintf(stream, " %s\t", symbol->section != nullptr ? symbol->section->name : "(*none*)");

  const zob_elf_symbol_record *record = zob_elf_symbol_record_of(symbol);
  zob_elf_symbol_entry internal{};
  uint16_t version = 0;
  if (record != nullptr) {
    internal = record->internal;
    version = record->version;
  }
  bool common = symbol->section != nullptr && (symbol->section->flags & SEC_COMMON_SYMBOLS) != 0;
  zob_print_address(z, stream, common ? internal.st_value : internal.st_size);

  const zob_elf_file_info *info = zob_elf_info(z);
  if (info != nullptr && info->versym_index != 0 &&
      (info->verdef_index != 0 || info->verneed_index != 0))
    print_version(stream, info, version);
  print_visibility(stream, internal.st_other);
  std::fprintf(stream, " %s", name);
}
