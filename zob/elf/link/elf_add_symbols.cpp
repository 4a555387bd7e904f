// Adding an ELF input's global symbols to the link table: warning
// sections, the per-symbol resolution, entry flags, what becomes dynamic,
// and the steps after the symbols (aliases, relocation scan, stabs).
#include <cstdlib>
#include <cstring>

#include "zob/core/zob_internal.h"
#include "zob/elf/link/elf_add_state.h"
#include "zob/elf/link/elf_dynamic_sections.h"
#include "zob/zob_merge.h"

namespace {

// Values of the kind field packed into a section's state_bits. This code writes only info_stabs;
// the other two are just tested, to treat such sections differently from discarded ones.
constexpr uint32_t info_merged = 2, info_stabs = 1, info_symbols_only = 4;
constexpr const char warning_prefix[] = ".wox.warning.";
// sizeof counts the closing NUL, so one is taken off: 13 characters are compared, and NAME starts
// at s->name + 13.
constexpr size_t warning_prefix_length = sizeof warning_prefix - 1;

uint32_t info_kind(const zob_section *s) {
  return (s->state_bits & ZOB_SEC_INFO_KIND_MASK) >> ZOB_SEC_INFO_KIND_SHIFT;
}

// The old kind is cleared before the new one is put in, and the other state bits survive. `kind`
// is not masked, so it must fit the field.
void set_info_kind(zob_section *s, uint32_t kind) {
  s->state_bits = (s->state_bits & ~ZOB_SEC_INFO_KIND_MASK) | (kind << ZOB_SEC_INFO_KIND_SHIFT);
}

bool fail(zob_error_code code) {
  zob_set_error(code);
  return false;
}

bool defined_kind(zob_link_symbol_kind k) {
  return k == ZOB_LSYM_DEFINED || k == ZOB_LSYM_DEFWEAK;
}

bool plugin_file(const zob *z) { return z != nullptr && (z->flags & ZOB_FILE_PLUGIN) != 0; }

// The low two bits of `other` hold the ELF visibility; the bits above them are ignored here.
bool hidden_or_internal(const zob_elf_link_entry *h) {
  uint8_t v = h->other & 3u;
  return v == ZOB_ELF_VIS_INTERNAL || v == ZOB_ELF_VIS_HIDDEN;
}

zob_link_symbol *real(zob_link_symbol *entry) { return zob_elf_real_entry(entry); }

void make_local(zob_elf_add_state &st, zob_elf_link_entry *h) {
  if (st.backend->make_symbol_local_hook != nullptr)
    st.backend->make_symbol_local_hook(st.job, &h->base, true);
}

// Each `.wox.warning.NAME` section warns about uses of NAME.
bool add_warning_sections(zob_elf_add_state &st) {
  zob *input = st.input;
  for (zob_section *s = input->sections; s != nullptr; s = s->next) {
    if (std::strncmp(s->name, warning_prefix, warning_prefix_length) != 0) continue;
    const char *name = s->name + warning_prefix_length;
    // A shared library's warning is dropped when the name already has a definition, since uses of
    // the name are then met by that definition and not by the library's.
    if (st.dynamic) {
      zob_link_symbol *known = zob_link_symbol_find(st.job->symbols, name, false, false, true);
      if (known != nullptr && (known->kind == ZOB_LSYM_DEFINED || known->kind == ZOB_LSYM_DEFWEAK))
        continue;
    }
    // Read through the library first, which checks the size against the
    // file, then kept NUL-terminated in the input's memory.
    uint8_t *contents = nullptr;
    if (s->size != 0 && !zob_section_load_contents(input, s, &contents)) return false;
    // Two buffers with different owners: `contents` is a heap copy freed on both paths, while
    // `text` comes from the input's memory and is not freed here. An empty section skips the load
    // and gives an empty string.
    auto *text = static_cast<char *>(zob_alloc(input, s->size + 1));
    if (text == nullptr) {
      std::free(contents);
      return false;
    }
    if (s->size != 0) std::memcpy(text, contents, s->size);
    std::free(contents);
    text[s->size] = '\0';
    if (!_zob_generic_link_add_one_symbol(st.job, input, name, SYM_WARNING, s, 0, text, false,
                                          false, nullptr))
      return false;
    // In a final executable the warning text has done its work once recorded, so the section is
    // emptied and kept out of the output. A relocatable output keeps it, so that a later link can
    // still warn.
    if (!st.job->relocatable && st.job->executable) {
      s->size = 0;
      s->flags |= SEC_EXCLUDE;
    }
  }
  return true;
}

// Purely informative: it returns nothing and the add goes on either way. A zero alternative means
// the backend has none, so it is never matched against e_machine.
void warn_alternate_machine(zob_elf_add_state &st) {
  if (!st.job->warn_alternate_machine || st.job->hooks == nullptr ||
      st.job->hooks->print_error == nullptr)
    return;
  uint32_t machine = st.info->header.e_machine;
  const zob_elf_backend_info *b = st.backend;
  if (machine == b->e_machine_value) return;
  if ((b->alt_machine_1 != 0 && machine == b->alt_machine_1) ||
      (b->alt_machine_2 != 0 && machine == b->alt_machine_2))
    st.job->hooks->print_error(st.job,
                               "%P: alternate ELF machine code found (%d) in %B, expecting %d\n",
                               static_cast<int>(machine), st.input,
                               static_cast<int>(b->e_machine_value));
}

// Sets st.symtab, st.first, st.count and st.symbols, on which the later steps rely. For example,
// 240 bytes of 24-byte entries give 10 symbols; with sh_info 4, first is 4 and count is 6. A count
// of zero succeeds and leaves st.symbols null.
bool read_globals(zob_elf_add_state &st) {
  zob_elf_file_info *info = st.info;
  st.symtab = st.dynamic && info->dynsym_index != 0 ? &info->dynsymtab_hdr : &info->symtab_hdr;
  uint64_t entry_bytes = st.backend->class_ops->sym_bytes;
  uint64_t total = entry_bytes == 0 ? 0 : st.symtab->sh_size / entry_bytes;
  // sh_info is the index of the first non-local symbol. When the table is marked bad that split
  // can't be relied on, so reading starts at 0 and classify drops the locals one by one.
  st.first = info->bad_symtab ? 0 : st.symtab->sh_info;
  // Without this clamp an sh_info past the end would make the unsigned subtraction below wrap to a
  // huge count.
  if (st.first > total) st.first = total;
  st.count = total - st.first;
  if (st.count == 0) return true;
  st.symbols = zob_elf_get_elf_syms(st.input, st.symtab, st.count, st.first, nullptr, nullptr,
                                    nullptr);
  if (st.symbols == nullptr) return false;
  // Slot i belongs to symbol first + i. The array lives in the input's memory and outlasts
  // st.symbols; one that already exists is used again.
  if (info->global_entries == nullptr) {
    info->global_entries = static_cast<zob_link_symbol **>(
        zob_alloc_zeroed_array(st.input, st.count, sizeof(zob_link_symbol *)));
    if (info->global_entries == nullptr) return false;
  }
  return true;
}

// The raw version words of the globals; they must cover every global.
bool read_version_words(zob_elf_add_state &st) {
  zob_elf_file_info *info = st.info;
  if (!_zob_elf_load_version_tables(st.input, st.job->default_imported_version)) return false;
  if (info->versym_index == 0 || st.count == 0) return true;
  const zob_elf_section_header &h = info->versym_hdr;
  // A version word is two bytes. The test is split in two so that neither the subtraction nor a
  // sum can wrap: with first 4 and count 6, an 18-byte section has 9 words, 9 - 4 is 5, and 5 < 6
  // is refused.
  if (h.sh_size / 2 < st.first || h.sh_size / 2 - st.first < st.count) return fail(zob_err_bad_value);
  // Only the words of the symbols read: a section that claims more is not
  // read past them.
  int64_t bytes = static_cast<int64_t>((st.first + st.count) * 2);
  auto *words = static_cast<uint8_t *>(zob_alloc_heap(static_cast<uint64_t>(bytes)));
  if (words == nullptr) return false;
  if (h.sh_offset > INT64_MAX || zob_seek(st.input, static_cast<int64_t>(h.sh_offset), SEEK_SET) != 0 ||
      zob_read(words, bytes, st.input) != bytes) {
    std::free(words);
    // A short read may leave no error behind; setting one here keeps a false return from reaching
    // the caller without a reason.
    if (zob_get_error() == zob_err_ok) zob_set_error(zob_err_truncated);
    return false;
  }
  st.versym = words;
  return true;
}

// A common symbol of a plug-in input or a thread-local common: the section
// of that name, made on first use.
zob_section *common_home(zob *input, const char *name, uint32_t flags) {
  // The flags count only when the section is created; an existing section of that name is returned
  // as it is.
  zob_section *s = zob_section_by_name(input, name);
  if (s != nullptr) return s;
  return zob_section_create_with_flags(input, name, flags);
}

// A section sent to the absolute section has been dropped from the link, unless its kind says
// merged or symbols-only, where that output section does not mean its symbols are gone.
bool discarded_input_section(const zob_section *s) {
  return s->output_section == &zob_abs_section && info_kind(s) != info_merged &&
         info_kind(s) != info_symbols_only;
}

// Working copy of one symbol on its way through add_one. Flags, section, value and name can be
// replaced along the way, while `sym` points into st.symbols, so a write through it changes the
// array that was read.
struct one_symbol {
  zob_elf_symbol_entry *sym;
  const char *name;
  uint32_t flags = 0;
  zob_section *section = nullptr;
  uint64_t value = 0;
  bool common = false;
};

// Steps one symbol through binding, section and name; false on failure,
// `*skip` for a symbol that is not added.
bool classify(zob_elf_add_state &st, one_symbol &s, bool *skip) {
  *skip = false;
  zob_elf_symbol_entry *sym = s.sym;
  s.value = sym->st_value;
  // Asked before the binding is looked at, because a common global must not get SYM_GLOBAL below.
  s.common = st.backend->is_common_symbol_hook != nullptr && st.backend->is_common_symbol_hook(sym);
  switch (zob_elf_binding_of(sym)) {
    case ZOB_ELF_STB_LOCAL:
      *skip = true;
      return true;
    case ZOB_ELF_STB_GLOBAL:
      // Undefined and common globals keep zero flags; their section alone tells the link table
      // what they are.
      if (sym->st_shndx != ELF_SHN_UNDEF && !s.common) s.flags = SYM_GLOBAL;
      break;
    case ZOB_ELF_STB_WEAK:
      s.flags = SYM_WEAK;
      break;
    case ZOB_ELF_STB_UNIQUE:
      s.flags = SYM_UNIQUE;
      break;
    default:
      break;
  }
  if (sym->st_shndx == ELF_SHN_UNDEF) {
    s.section = &zob_und_section;
  } else if (sym->st_shndx == ELF_SHN_ABS) {
    s.section = &zob_abs_section;
  } else if (sym->st_shndx == ELF_SHN_COMMON) {
    s.section = &zob_com_section;
    // For a common symbol the link table takes the size as the value. st_value holds the alignment
    // instead, and add_one and check_alignment read it from `sym`.
    s.value = sym->st_size;
  } else {
    s.section = zob_elf_section_by_index(st.input, sym->st_shndx);
    if (s.section == nullptr) {
      // An index that maps to no section is treated as absolute, with st_value used unchanged.
      s.section = &zob_abs_section;
    } else if (discarded_input_section(s.section)) {
      // A definition in a discarded section turns into a reference, so that a kept copy elsewhere
      // can satisfy it. st_shndx is rewritten too, because later steps are handed `sym` and must
      // agree with s.section.
      s.section = &zob_und_section;
      sym->st_shndx = ELF_SHN_UNDEF;
    } else if ((st.input->flags & (EXEC_P | DYNAMIC)) != 0) {
      // Executables and shared libraries store addresses, but the link table wants offsets within
      // the section: 0x401020 in a section at 0x401000 becomes 0x20.
      s.value -= s.section->vma;
    }
  }
  s.name = zob_elf_string_at(st.input, st.symtab->sh_link, static_cast<uint32_t>(sym->st_name));
  // The lookup took a 32-bit offset, so a larger st_name would have been cut short and found some
  // other string; such a symbol is refused.
  if (s.name == nullptr || sym->st_name > UINT32_MAX) {
    if (zob_get_error() == zob_err_ok) zob_set_error(zob_err_bad_value);
    return false;
  }
  bool tls = zob_elf_type_of(sym) == ZOB_ELF_STT_TLS;
  if (s.common && plugin_file(st.input)) {
    s.section = common_home(st.input, "COMMON", SEC_ALLOC | SEC_COMMON_SYMBOLS | SEC_EXCLUDE | SEC_KEEP);
  } else if (s.common && tls && !st.job->relocatable) {
    s.section = common_home(st.input, ".tcommon",
                            SEC_ALLOC | SEC_THREAD_LOCAL | SEC_COMMON_SYMBOLS | SEC_MADE_BY_LINKER);
  } else if (st.backend->link_symbol_hook != nullptr) {
    // The backend may rewrite name, flags, section and value; a null name is its way of dropping
    // the symbol. The hook is not called for the two kinds of common symbol handled above.
    if (!st.backend->link_symbol_hook(st.input, st.job, sym, &s.name, &s.flags, &s.section,
                                      &s.value))
      return false;
    if (s.name == nullptr) {
      *skip = true;
      return true;
    }
  }
  if (s.section == nullptr) return fail(zob_err_bad_value);
  if (tls && info_kind(s.section) == info_symbols_only) *skip = true;
  return true;
}

// Gives the alignment power an offset allows: 24 is binary 11000, so the result is 3. Just the low
// 32 bits are looked at; when they are zero the result is UINT32_MAX, meaning the offset sets no
// limit.
uint32_t lowest_set_bit(uint64_t value) {
  uint32_t low = static_cast<uint32_t>(value);
  if (low == 0) return UINT32_MAX;
  uint32_t bit = 0;
  while ((low & 1u) == 0) {
    low >>= 1;
    ++bit;
  }
  return bit;
}

// For messages. Shifting by 32 or more is undefined, so such exponents, UINT32_MAX among them,
// give 0.
unsigned power_of_two(uint32_t exponent) { return exponent < 32 ? 1u << exponent : 0u; }

// Called when a common symbol met a real definition, to warn if the definition is less aligned
// than the common symbol asked for. Alignments are compared as powers of two. For example, a
// definition at offset 0x14 in a section of power 4 has power 2; against a common symbol of 16
// bytes, power 4, it warns with 4 and 16.
void check_alignment(zob_elf_add_state &st, const one_symbol &s, zob_elf_link_entry *h,
                     uint32_t old_alignment, zob *old_file) {
  if (!defined_kind(h->base.kind)) {
    _zob_assert_fail(__FILE__, __LINE__);
    return;
  }
  zob_section *home = h->base.u.def.section;
  uint32_t symbol_alignment = lowest_set_bit(h->base.u.def.value);
  uint32_t normal = symbol_alignment;
  // The offset can't promise more than its section does, so the section's power caps it. Sections
  // of shared libraries are left out of this cap.
  if (home != nullptr && home->owner != nullptr && (home->owner->flags & DYNAMIC) == 0 &&
      home->alignment_power < normal)
    normal = home->alignment_power;
  uint32_t common;
  zob *common_file, *normal_file;
  // A nonzero old_alignment means the earlier symbol was the common one and this input defines it;
  // otherwise this input brought the common symbol and the earlier file the definition.
  if (old_alignment != 0) {
    common = old_alignment;
    common_file = old_file;
    normal_file = st.input;
  } else {
    common = zob_log2(s.sym->st_value);
    common_file = st.input;
    normal_file = old_file;
  }
  if (normal >= common) return;
  if (normal_file != nullptr)
    _zob_error_handler("Warning: alignment %u of symbol `%s' in %B is smaller than %u in %B",
                       normal_file, common_file, power_of_two(normal), s.name,
                       power_of_two(common));
  else
    _zob_error_handler(
        "Warning: alignment %u of common symbol `%s' in %B is greater than the alignment (%u) of "
        "its section %A",
        common_file, home, power_of_two(common), s.name, power_of_two(normal));
}

// Must run after the symbol is in the table, since it looks at the kind the entry ended up with.
// Differences in size or type are reported as warnings and do not stop the link.
void note_size_and_type(zob_elf_add_state &st, const one_symbol &s, zob_elf_link_entry *h,
                        bool definition, const zob_elf_clash &clash, zob *old_file) {
  zob_elf_symbol_entry *sym = s.sym;
  if (sym->st_size != 0 && s.section != &zob_und_section) {
    if (definition && h->size != 0 && h->size != sym->st_size && !clash.size_change_ok)
      _zob_error_handler("Warning: size of symbol `%s' changed from %lu in %B to %lu in %B",
                         old_file, st.input, s.name, static_cast<unsigned long>(h->size),
                         static_cast<unsigned long>(sym->st_size));
    // A definition replaces the recorded size; a common symbol merely fills in a missing one.
    if (definition || h->size == 0) h->size = sym->st_size;
  }
  // For a common entry the table's own size wins over the st_size of this one symbol.
  if (h->base.kind == ZOB_LSYM_COMMON) h->size = h->base.u.common.size;
  unsigned type = zob_elf_type_of(sym);
  bool weak = zob_elf_binding_of(sym) == ZOB_ELF_STB_WEAK;
  if (type == ZOB_ELF_STT_NOTYPE) return;
  // The type is taken from a strong definition, from a symbol that leaves a common entry in place
  // of a weak one, or when the entry has no type yet. A weak definition thus can't change a known
  // type.
  if (!((definition && !weak) || (clash.old_weak && h->base.kind == ZOB_LSYM_COMMON) ||
        h->type == ZOB_ELF_STT_NOTYPE))
    return;
  if (type == ZOB_ELF_STT_WOX_IFUNC && st.dynamic) type = ZOB_ELF_STT_FUNC;
  if (type == h->type) return;
  if (h->type != ZOB_ELF_STT_NOTYPE && !clash.type_change_ok)
    _zob_error_handler("Warning: type of symbol `%s' changed from %d to %d in %B", st.input,
                       s.name, static_cast<int>(h->type), static_cast<int>(type));
  h->type = static_cast<uint8_t>(type);
}

bool on_needed_list(const zob_elf_link_table *table, const char *name) {
  if (name == nullptr) return false;
  for (const zob_elf_needed_entry *n = table->needed; n != nullptr; n = n->next)
    if (n->name != nullptr && std::strcmp(n->name, name) == 0) return true;
  return false;
}

// The array is made at the first symbol queued, with room for that one and those after it. With
// count 10 and index 7 there are 4 slots for symbols 7, 8 and 9. Each symbol is queued at most
// once, so the array can't overflow; add_object frees it.
bool queue_versioned(zob_elf_add_state &st, zob_elf_link_entry *h, uint64_t index) {
  if (st.queued == nullptr) {
    st.queued = static_cast<zob_elf_link_entry **>(
        zob_alloc_heap_array(st.count - index + 1, sizeof(zob_elf_link_entry *)));
    if (st.queued == nullptr) return false;
  }
  st.queued[st.queued_count++] = h;
  return true;
}

// The dynamic decision and the needed entry a symbol may bring about.
bool dynamic_steps(zob_elf_add_state &st, const one_symbol &s, zob_elf_link_entry *h,
                   bool definition, bool dynsym, bool new_weakdef, zob *old_file) {
  // An index of -1 means the entry is not in the dynamic symbol table yet. Its weak alias is
  // entered along with it, except when weak_alias is the entry itself or was set just now, as it
  // is then a mere link in the st.weaks chain.
  if (dynsym && h->dynamic_index == -1) {
    if (!zob_elf_enter_dynamic_symbol(st.job, &h->base)) return false;
    zob_elf_link_entry *alias = h->weak_alias;
    if (alias != nullptr && alias != h && !new_weakdef && alias->dynamic_index == -1 &&
        !zob_elf_enter_dynamic_symbol(st.job, &alias->base))
      return false;
  } else if (dynsym && h->dynamic_index != -1 && hidden_or_internal(h)) {
    // The entry became dynamic earlier, but its merged visibility now forbids that. Clearing
    // dynsym also keeps this symbol from counting as a dynamic use of the library below.
    make_local(st, h);
    dynsym = false;
  }
  // From here on the question is whether this definition makes the library needed. Once
  // st.add_needed is set there is nothing left to decide, so the needed entry is added at most
  // once per input.
  if (st.add_needed || !definition) return true;
  uint32_t &library_class = st.info->library_class;
  // Two uses count: a strong reference from an object, unless the old file is a plug-in, or a
  // strong reference from another shared library while this one is as-needed and its soname is not
  // on the needed list.
  bool used = (dynsym && h->strong_object_reference && !plugin_file(old_file)) ||
              (h->strong_shared_reference && (library_class & ZOB_ELF_LIB_AS_NEEDED) != 0 &&
               !on_needed_list(st.table, st.info->soname));
  if (!used) return true;
  // The library may not be added on its own account, so a file that depends on it gets an error
  // instead of a silent needed entry.
  if (old_file != nullptr && (library_class & ZOB_ELF_LIB_NO_NEEDED) != 0) {
    _zob_error_handler("%B: undefined reference to symbol '%s'", old_file, s.name);
    return fail(zob_err_dso_not_given);
  }
  // Clearing this bit is what makes add_object keep the symbols; while it stays set, the snapshot
  // is put back after the loop.
  library_class &= ~ZOB_ELF_LIB_AS_NEEDED;
  int added = _zob_elf_add_needed_entry(st.input, st.job, st.info->soname, true);
  if (added < 0) return false;
  if (added != 0) _zob_assert_fail(__FILE__, __LINE__);
  st.add_needed = true;
  return true;
}

// Entry flags, and whether the symbol should be dynamic.
bool reference_flags(zob_elf_add_state &st, zob_elf_link_entry *hi, zob_elf_link_entry *h,
                     bool definition, bool weak, bool new_weakdef) {
  // Plug-in symbols leave no reference or definition marks on the entry and do not make it
  // dynamic.
  if (plugin_file(st.input)) return false;
  if (!st.dynamic) {
    if (!definition) {
      h->referenced_by_object = true;
      if (!weak) h->strong_object_reference = true;
    } else {
      h->defined_by_object = true;
      // The object's definition takes over from the library's, which from now on counts as a
      // reference. That mark then keeps the symbol dynamic even in an executable.
      if (h->defined_by_shared) {
        h->defined_by_shared = false;
        h->referenced_by_shared = true;
      }
    }
    if (hi != h && hi->made_local) return false;
    // In an executable a symbol that just objects know stays out of the dynamic table; one that a
    // shared library defines or refers to goes in. For other outputs the answer is true.
    return !(st.job->executable && !h->referenced_by_shared && !h->defined_by_shared);
  }
  if (!definition) {
    // `hi` is the entry the name maps to and `h` the one it stands for. Both are marked, so that
    // either can be asked later.
    h->referenced_by_shared = hi->referenced_by_shared = true;
  } else {
    h->defined_by_shared = hi->defined_by_shared = true;
  }
  if (hi != h && hi->made_local) return false;
  // A library's symbol becomes dynamic if an object refers to it or defines it, or if its weak
  // alias is already dynamic.
  if (h->referenced_by_object || h->defined_by_object) return true;
  zob_elf_link_entry *alias = h->weak_alias;
  return alias != nullptr && alias != h && !new_weakdef && alias->dynamic_index != -1;
}

// Takes symbol i from raw entry to finished link entry: classify, version name, clash with the old
// entry, generic add, then ELF flags, size, type and visibility, and last the dynamic decision.
// The order matters, as each step uses the name, section or entry the one before it settled.
bool add_one(zob_elf_add_state &st, uint64_t i) {
  one_symbol s;
  s.sym = &st.symbols[i];
  bool skip = false;
  if (!classify(st, s, &skip)) return false;
  if (skip) return true;
  zob_elf_symbol_entry *sym = s.sym;
  bool definition = s.section != &zob_und_section && !zob_elf_is_common_like_section(s.section);
  zob_elf_clash clash;
  clash.type_change_ok = st.backend->allow_type_change;
  uint32_t old_alignment = 0;
  uint32_t vernum = 0;
  if (st.table != nullptr &&
      !_zob_elf_versioned_name(&st, i, s.section, &s.name, &vernum))
    return false;
  // Clash resolution can replace s.section; the alignment of a backend's own common section is
  // read from the one the symbol came with.
  zob_section *section_before = s.section;
  if (!_zob_elf_resolve_symbol_clash(st.input, st.job, s.name, sym, &s.section, &s.value, &clash,
                                     &old_alignment))
    return false;
  if (clash.skip) {
    // Relocations of this file against the skipped symbol still need its entry.
    if (clash.entry != nullptr) st.info->global_entries[i] = real(clash.entry);
    return true;
  }
  // The old entry prevails, so the new symbol is handled as a reference in the steps below.
  if (clash.override_old) definition = false;
  zob *old_file = clash.old_file;
  // Version numbers count from 1 and the array from 0: number 2 picks verdefs[1]. Number 1 and
  // numbers past the definitions read are left alone.
  if (st.table != nullptr && st.info->verdef_count != 0 && vernum > 1 && vernum <= st.info->verdef_count &&
      definition) {
    zob_link_symbol *target = real(clash.entry);
    if ((target->flags & ZOB_ELF_LSYM_ELF_ENTRY) != 0)
      zob_elf_entry(target)->version = &st.info->verdefs[vernum - 1];
  }
  zob_link_symbol *added = clash.entry;
  if (!_zob_generic_link_add_one_symbol(st.job, st.input, s.name, s.flags, s.section, s.value,
                                        nullptr, false, st.backend->collect_ctors_by_name, &added))
    return false;
  zob_link_symbol *real_entry = real(added);
  st.info->global_entries[i] = real_entry;
  // With a generic table or a non-ELF entry the generic add was all there is to do; the fields
  // below exist just in ELF entries.
  if (st.table == nullptr || (real_entry->flags & ZOB_ELF_LSYM_ELF_ENTRY) == 0) return true;
  zob_elf_link_entry *hi = zob_elf_entry(added), *h = zob_elf_entry(real_entry);

  bool new_weakdef = false;
  if (st.dynamic && definition && (s.flags & SYM_WEAK) != 0 &&
      !zob_elf_is_code_type_of(st.backend, zob_elf_type_of(sym)) && h->weak_alias == nullptr) {
    // For weak definitions a and then b, a points at itself, b points at a, and st.weaks ends up
    // at b.
    h->weak_alias = st.weaks != nullptr ? st.weaks : h;
    st.weaks = h;
    new_weakdef = true;
  }

  if (h->base.kind == ZOB_LSYM_COMMON && h->base.u.common.info != nullptr) {
    bool aligned = s.common || zob_elf_is_common_like_section(s.section);
    if (aligned) {
      uint32_t alignment = s.common ? zob_log2(sym->st_value) : section_before->alignment_power;
      // The stricter of the two alignments is kept: an old power of 3 and a new st_value of 32,
      // power 5, give 5.
      if (old_alignment > alignment) alignment = old_alignment;
      h->base.u.common.info->alignment_power = alignment;
    }
  }

  bool weak = zob_elf_binding_of(sym) == ZOB_ELF_STB_WEAK;
  bool dynsym = reference_flags(st, hi, h, definition, weak, new_weakdef);

  // A name with "@@" is the default version, so it has to be reachable by its plain name too. The
  // call can change old_file and dynsym, so it comes before the steps that use them.
  if ((definition || (!clash.override_old && h->base.kind == ZOB_LSYM_COMMON)) &&
      std::strstr(s.name, "@@") != nullptr &&
      !_zob_elf_add_default_version(&st, h, s.name, sym, s.section, s.value, &old_file, &dynsym))
    return false;

  if ((old_alignment != 0 || s.common) && h->base.kind != ZOB_LSYM_COMMON)
    check_alignment(st, s, h, old_alignment, old_file);
  note_size_and_type(st, s, h, definition, clash, old_file);
  _zob_elf_merge_visibility(st.input, &h->base, sym, definition, st.dynamic);
  if ((definition && (s.section->flags & SEC_DEBUGGING) != 0 && !st.job->relocatable) ||
      plugin_file(st.input))
    dynsym = false;
  if (definition) {
    h->target_internal = sym->st_target_internal;
    h->unique_global = (s.flags & SYM_UNIQUE) != 0;
  }
  // For example, foo@V1 from an object is queued for the alias check, foo@@V2 is not.
  const char *at = std::strchr(s.name, '@');
  if (definition && !st.dynamic && at != nullptr && at[1] != '@' && !queue_versioned(st, h, i))
    return false;
  return dynamic_steps(st, s, h, definition, dynsym, new_weakdef, old_file);
}

// Shows the backend the relocations of each kept section of an object. It runs after the symbols
// are in, since the relocations refer to them through global_entries. An input whose private data
// kind or target does not suit the table and output is passed over without error.
bool scan_relocations(zob_elf_add_state &st) {
  auto scan = st.backend->scan_relocs_hook;
  if (st.dynamic || st.table == nullptr || scan == nullptr ||
      st.info->private_data_kind != st.table->private_data_kind || st.job->output == nullptr)
    return true;
  auto compatible = st.backend->reloc_target_compatible;
  if (compatible != nullptr && !compatible(st.input->target, st.job->output->target)) return true;
  bool strip_debug = st.job->strip == ZOB_STRIP_DEBUGGER || st.job->strip == ZOB_STRIP_ALL;
  for (zob_section *s = st.input->sections; s != nullptr; s = s->next) {
    if ((s->flags & SEC_RELOC) == 0 || s->reloc_count == 0) continue;
    if ((strip_debug && (s->flags & SEC_DEBUGGING) != 0) || s->output_section == &zob_abs_section)
      continue;
    // Code's relocations are read again when its GOT loads are looked at,
    // and then for the final link: kept from here.
    bool keep = st.job->keep_memory || (s->flags & SEC_CODE) != 0;
    zob_elf_reloc_entry *relocs = _zob_elf_fetch_section_relocs(st.input, s, nullptr, nullptr, keep);
    if (relocs == nullptr) return false;
    bool ok = scan(st.input, st.job, s, relocs);
    zob_elf_section_info *data = zob_elf_section_data(s);
    // Relocations cached in the section's data belong to it; others are freed here, before the
    // result is tested, so that a failed scan does not leak them.
    if (data == nullptr || data->relocs != relocs) std::free(relocs);
    if (!ok) return false;
  }
  return true;
}

// Accepts ".stab" and ".stab." followed by a digit: ".stab.0" matches, ".stabstr" and
// ".stab.index" do not.
bool stab_name(const char *name) {
  if (std::strcmp(name, ".stab") == 0) return true;
  return std::strncmp(name, ".stab.", 6) == 0 && name[6] >= '0' && name[6] <= '9';
}

bool edit_stabs(zob_elf_add_state &st) {
  if (st.dynamic || st.job->traditional_format || st.table == nullptr ||
      st.job->strip == ZOB_STRIP_DEBUGGER || st.job->strip == ZOB_STRIP_ALL)
    return true;
  zob_section *strings = zob_section_by_name(st.input, ".stabstr");
  if (strings == nullptr) return true;
  for (zob_section *s = st.input->sections; s != nullptr; s = s->next) {
    if (!stab_name(s->name) || (s->flags & SEC_MERGE) != 0 || s->output_section == &zob_abs_section)
      continue;
    zob_elf_section_info *data = zob_elf_section_data(s);
    if (data == nullptr) continue;
    // One state serves the whole link, so that stabs of different inputs can be compared. It is
    // made zeroed at the first stab section and lives in the table's memory.
    if (st.table->stab_state == nullptr) {
      st.table->stab_state = zob_hash_alloc_mem(&st.table->base.table, sizeof(zob_stab_link_info));
      if (st.table->stab_state == nullptr) return false;
      std::memset(st.table->stab_state, 0, sizeof(zob_stab_link_info));
    }
    auto *edit_slot = reinterpret_cast<zob_stab_section_edit **>(&data->edit_info);
    uint64_t string_offset = 0;
    if (!_zob_stab_link_edit(st.input, static_cast<zob_stab_link_info *>(st.table->stab_state), s,
                             strings, edit_slot, &string_offset))
      return false;
    if (data->edit_info != nullptr) set_info_kind(s, info_stabs);
  }
  return true;
}

// Puts the input at the head of the table's loaded list, newest first. A shared library for which
// st.add_needed is still false is left out.
bool note_loaded(zob_elf_add_state &st) {
  if (st.table == nullptr || !st.add_needed) return true;
  auto *node = static_cast<zob_elf_loaded_entry *>(
      zob_hash_alloc_mem(&st.table->base.table, sizeof(zob_elf_loaded_entry)));
  if (node == nullptr) return false;
  node->input = st.input;
  node->next = st.table->loaded;
  st.table->loaded = node;
  return true;
}

bool check_shared_input(zob_elf_add_state &st) {
  if (!st.dynamic) return true;
  if (st.job->relocatable) return fail(zob_err_invalid_op);
  if (st.table == nullptr || st.job->output == nullptr ||
      st.job->output->target != st.input->target)
    return fail(zob_err_wrong_format);
  return true;
}

bool make_sections_for_shared_output(zob_elf_add_state &st) {
  if (st.table == nullptr || !st.job->shared || st.job->output == nullptr ||
      st.input->target != st.job->output->target || st.table->dynamic_sections_created)
    return true;
  return _zob_elf_make_dynamic_sections(st.input, st.job);
}

// Events are 0 before the symbols come in, 1 when the library was not needed and the table was put
// back, and 2 when it was needed. Without a hook the report succeeds.
bool report_needed_event(zob_elf_add_state &st, uint32_t event) {
  auto notice = st.backend->as_needed_notice_hook;
  return notice == nullptr || notice(st.job, nullptr, st.input, event);
}

bool add_symbols(zob_elf_add_state &st) {
  for (uint64_t i = 0; i < st.count; ++i)
    if (!add_one(st, i)) return false;
  return true;
}

// Run after the symbol loop on success and failure alike. Steps after it must work from the link
// entries, not from st.symbols or st.versym.
void release_buffers(zob_elf_add_state &st) {
  std::free(st.versym);
  st.versym = nullptr;
  std::free(st.symbols);
  st.symbols = nullptr;
}

// Runs the whole add for one object or shared library: checks, warning sections, dynamic sections,
// symbol reading, the symbol loop, then aliases and relocations. The state lives on this stack
// frame, so each exit after the loop has to release st.queued and the snapshot.
bool add_object(zob *input, zob_link_job *job) {
  zob_elf_add_state st{};
  st.input = input;
  st.job = job;
  st.table = zob_elf_job_table(job);
  st.backend = zob_elf_backend(input);
  st.info = zob_elf_info(input);
  st.dynamic = (input->flags & DYNAMIC) != 0;
  st.add_needed = true;
  if (st.info == nullptr) return fail(zob_err_wrong_format);
  if (!check_shared_input(st)) return false;
  warn_alternate_machine(st);
  if (!add_warning_sections(st)) return false;
  if (!st.dynamic && !make_sections_for_shared_output(st)) return false;
  if (st.dynamic) {
    bool already = false;
    if (!_zob_elf_add_shared_library_data(&st, &already)) return false;
    if (already) return true;
  }
  bool ok = read_globals(st) && (!st.dynamic || read_version_words(st));
  // The snapshot must be taken before the first symbol is added, or there would be no clean table
  // to go back to.
  if (ok && (st.info->library_class & ZOB_ELF_LIB_AS_NEEDED) != 0 && st.dynamic)
    ok = _zob_elf_take_snapshot(&st) && report_needed_event(st, 0);
  ok = ok && add_symbols(st);
  release_buffers(st);
  if (!ok) {
    _zob_elf_drop_snapshot(&st);
    std::free(st.queued);
    return false;
  }
  // The as-needed bit is still set, so no symbol made the library needed. Its symbols are undone,
  // and the later steps are skipped because the entries they work on are no longer wanted.
  if (st.snapshot != nullptr && (st.info->library_class & ZOB_ELF_LIB_AS_NEEDED) != 0) {
    _zob_elf_restore_snapshot(&st);
    std::free(st.queued);
    return report_needed_event(st, 1);
  }
  if (st.snapshot != nullptr) {
    _zob_elf_drop_snapshot(&st);
    if (!report_needed_event(st, 2)) {
      std::free(st.queued);
      return false;
    }
  }
  _zob_elf_check_queued_aliases(&st);
  std::free(st.queued);
  st.queued = nullptr;
  if (!_zob_elf_find_weak_aliases(&st)) return false;
  if (st.backend->directives_hook != nullptr && !st.backend->directives_hook(input, job))
    return false;
  return scan_relocations(st) && edit_stabs(st) && note_loaded(st);
}

}  // namespace

// An untyped symbol is never code, and without the hook nothing is.
bool zob_elf_is_code_type_of(const zob_elf_backend_info *backend, unsigned type) {
  return type != ZOB_ELF_STT_NOTYPE && backend->is_code_type_hook != nullptr &&
         backend->is_code_type_hook(type);
}

bool elf_link_add_object_symbols(zob *input, zob_link_job *job) {
  switch (input->format) {
    case zob_format_object:
      return add_object(input, job);
    case zob_format_archive:
      return _zob_elf_add_archive_symbols(input, job);
    default:
      return fail(zob_err_wrong_format);
  }
}
