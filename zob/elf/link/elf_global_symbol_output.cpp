// Writing the link table's entries in a final link: the output symbol
// table, and for dynamic symbols .dynsym, the .hash chain and the version
// word.
#include <cstdlib>
#include <cstring>

#include "zob/elf/link/elf_final_link_state.h"
#include "zob/elf/link/elf_link_entry_rules.h"
#include "zob/elf/link/elf_symbol_versions.h"

namespace {

// A file flag: the file was made by the linker.
constexpr uint32_t ZOB_FILE_LINKER_CREATED = 0x2000;
// Binding and type values as the ELF standard numbers them; value 10 is the GNU extension for
// symbols that must be unique in a process.
constexpr uint8_t STB_LOCAL_BIND = 0, STB_GLOBAL_BIND = 1, STB_WEAK_BIND = 2,
                  STB_UNIQUE_BIND = 10;
constexpr uint8_t STT_FUNC_TYPE = 2, STT_TLS_TYPE = 6;

// Packs both values into one st_info byte, binding in the high four bits: a weak function, binding
// 2 and type 2, gives 0x22. A type wider than four bits is cut so that it can't spill into the
// binding.
uint8_t symbol_info(uint8_t binding, uint8_t type) {
  return static_cast<uint8_t>((binding << 4) | (type & 0xf));
}

// Returns false so that a caller can report and leave in one statement. With zob_err_ok the error
// code already set by a deeper call is kept and just the walk is marked as failed.
bool fail(zob_elf_extsym_walk *walk, zob_error_code code) {
  if (code != zob_err_ok) zob_set_error(code);
  walk->failed = true;
  return false;
}

// An inconsistency of the link's own state: reported, and the walk fails.
bool inconsistent(zob_elf_extsym_walk *walk, int line) {
  _zob_assert_fail("zob/elf/link", line);
  return fail(walk, zob_err_bad_value);
}

// Accepts null because a section or an undefined entry may have no file recorded.
bool from_plugin(const zob *z) { return z != nullptr && (z->flags & ZOB_FILE_PLUGIN) != 0; }

// An input section sent to the absolute section was dropped from the output. The absolute section
// itself doesn't count, nor do sections of the merged and symbols-only edit kinds, whose symbols
// still matter.
bool discarded(const zob_section *s) {
  return s->output_section == &zob_abs_section && s != &zob_abs_section &&
         zob_elf_edit_kind(s) != ZOB_ELF_EDIT_MERGED &&
         zob_elf_edit_kind(s) != ZOB_ELF_EDIT_SYMBOLS_ONLY;
}

// Decides on the ordinary symbol table alone; a stripped entry with a dynamic index still reaches
// .dynsym. The order matters: an output_index of -2 marks an entry that must be written, so it is
// tested before any strip option.
bool stripped(const zob_link_job *job, const zob_elf_link_entry *h) {
  if (h->output_index == -2) return false;
  // An entry known just from shared libraries, or still new, has no use in the output's own table
  // when no regular object defines or refers to it.
  if ((h->defined_by_shared || h->referenced_by_shared || h->base.kind == ZOB_LSYM_NEW) &&
      !h->defined_by_object && !h->referenced_by_object)
    return true;
  if (job->strip == ZOB_STRIP_ALL) return true;
  // Without a keep list nothing can be on it, so every entry that gets this far is stripped.
  if (job->strip == ZOB_STRIP_SOME &&
      (job->keep_list == nullptr ||
       zob_hash_find(job->keep_list, h->base.root.string, false, false) == nullptr))
    return true;
  if (zob_elf_is_defined(h)) {
    const zob_section *s = h->base.u.def.section;
    if (job->strip_discarded && discarded(s)) return true;
    // Linker-made sections are excepted here: a symbol placed in one is kept even if a plugin file
    // owns the section.
    if ((s->flags & SEC_MADE_BY_LINKER) == 0 && from_plugin(s->owner)) return true;
  }
  if ((h->base.kind == ZOB_LSYM_UNDEFINED || h->base.kind == ZOB_LSYM_UNDEFWEAK) &&
      from_plugin(h->base.u.undef.referrer))
    return true;
  return false;
}

bool report_shared_undefined(zob_elf_extsym_walk *walk, zob_elf_link_entry *h,
                             const zob_elf_backend_info *backend) {
  // True means the walk may go on, either because there is nothing to report or because the
  // callback accepted the report. The tests run from the back end's own exemption to the job's
  // policy, and the callback comes last.
  zob_link_job *job = walk->state->job;
  if (backend != nullptr && backend->undefined_ok_hook != nullptr &&
      backend->undefined_ok_hook(job, &h->base))
    return true;
  // This covers references that come from shared libraries. An entry that a regular object refers
  // to as well is passed over, unless section garbage collection is on.
  if (!h->referenced_by_shared || (h->referenced_by_object && !job->gc_sections)) return true;
  if (elf_link_check_versioned_symbol(job, backend, &h->base)) return true;
  if (job->unresolved_in_shared == ZOB_UNRESOLVED_IGNORE) return true;
  if (job->hooks == nullptr || job->hooks->undefined_reference == nullptr) return true;
  // The recorded referrer is named only when no regular object refers to the symbol; otherwise the
  // callback gets null for the file.
  zob *file = h->referenced_by_object ? nullptr : h->base.u.undef.referrer;
  if (!job->hooks->undefined_reference(job, h->base.root.string, file, nullptr, 0,
                                       job->unresolved_in_shared == ZOB_UNRESOLVED_ERROR))
    return fail(walk, zob_err_bad_value);
  return true;
}

// Links are followed so that the message names the file holding the real definition. An absolute
// or ownerless definition is put down to the output file instead. The result is false in each
// case, which ends the walk.
bool report_local_needed_by_shared(zob_elf_extsym_walk *walk, zob_elf_link_entry *h) {
  zob *output = walk->state->output;
  zob_elf_link_entry *defining = zob_elf_follow_links(h, false);
  zob *owner = output;
  if (zob_elf_is_defined(defining) && defining->base.u.def.section != &zob_abs_section &&
      defining->base.u.def.section->owner != nullptr)
    owner = defining->base.u.def.section->owner;
  const char *format = "%B: local symbol `%s' in %B is referenced by DSO";
  if (zob_elf_visibility(h) == ZOB_ELF_VIS_INTERNAL)
    format = "%B: internal symbol `%s' in %B is referenced by DSO";
  else if (zob_elf_visibility(h) == ZOB_ELF_VIS_HIDDEN)
    format = "%B: hidden symbol `%s' in %B is referenced by DSO";
  _zob_error_handler(format, output, owner, h->base.root.string);
  return fail(walk, zob_err_bad_value);
}

// The wording follows the low two bits of `other`, the ELF visibility field. The caller rules out
// default visibility, so what is neither protected nor internal is hidden.
bool report_undefined_visibility(zob_elf_extsym_walk *walk, zob_elf_link_entry *h,
                                 uint8_t other) {
  const char *format = "%B: hidden symbol `%s' isn't defined";
  if ((other & 3u) == ZOB_ELF_VIS_PROTECTED)
    format = "%B: protected symbol `%s' isn't defined";
  else if ((other & 3u) == ZOB_ELF_VIS_INTERNAL)
    format = "%B: internal symbol `%s' isn't defined";
  _zob_error_handler(format, walk->state->output, h->base.root.string);
  return fail(walk, zob_err_bad_value);
}

// Whether `count` entries of `size` bytes from entry `first` fit in the
// section's contents.
bool entries_fit(const zob_section *s, uint64_t first, uint64_t count, uint64_t size) {
  // Dividing the section size, rather than multiplying the index, keeps a huge index from
  // overflowing. With 160 bytes and 16-byte entries there are 10 entries: first 9 with count 1
  // fits, first 10 leaves 0 and fails.
  if (s->contents == nullptr || size == 0) return false;
  uint64_t entries = s->size / size;
  return first <= entries && count <= entries - first;
}

// The dynamic index goes at the head of its bucket's chain.
bool chain_hash_entry(zob_elf_extsym_walk *walk, zob_elf_link_entry *h) {
  // The section holds two header words, then one word per bucket, then one chain word per dynamic
  // symbol. With 3 buckets, hash code 7 and dynamic index 5, the bucket is 7 % 3 = 1, its head is
  // word 3 and the chain slot is word 10.
  zob_elf_final_link_state *state = walk->state;
  zob_section *hash = state->hash_section;
  zob_elf_section_info *data = zob_elf_section_data(hash);
  uint64_t e = data != nullptr ? data->this_hdr.sh_entsize : 0;
  uint64_t buckets = zob_elf_job_table(state->job)->bucket_count;
  // The entry size is used as a divisor and a word width, and the bucket count as a modulus, so
  // both are checked before use.
  if ((e != 1 && e != 2 && e != 4 && e != 8) || buckets == 0) return inconsistent(walk, 4011);
  uint64_t index = static_cast<uint64_t>(h->dynamic_index);
  uint64_t bucket = h->hash_code % buckets;
  // The bucket words and the chain slot must lie inside the section.
  uint64_t entries = hash->contents != nullptr ? hash->size / e : 0;
  // Each term is bounded before the sum is tested. An index of -1, huge once unsigned, would
  // otherwise wrap the sum round to a small number.
  if (buckets >= entries || index >= entries || buckets + 2 + index >= entries)
    return inconsistent(walk, 4012);
  const zob_target *t = state->output->target;
  uint8_t *head = hash->contents + (bucket + 2) * e;
  // The old head has to be read before it is overwritten, since it becomes the new entry's
  // successor. An empty bucket holds 0, which then ends the chain.
  uint64_t previous = zob_elf_get_sized_word(t, head, e);
  zob_elf_put_sized_word(t, index, head, e);
  zob_elf_put_sized_word(t, previous, hash->contents + (buckets + 2 + index) * e, e);
  return true;
}

// `version` points to one of two types, and defined_by_object tells which. A regular definition
// with node version 2 gets word 3, or 4 when a default version is created; without a node it
// starts from 1.
uint16_t version_word(const zob_link_job *job, const zob_elf_link_entry *h) {
  uint16_t word;
  if (h->defined_by_object) {
    const auto *node = static_cast<const zob_version_node *>(h->version);
    word = static_cast<uint16_t>(node == nullptr ? 1 : node->version + 1);
    if (job->create_default_version) word++;
  } else {
    const auto *definition = static_cast<const zob_elf_version_def *>(h->version);
    // For a symbol that isn't defined by a regular object the number comes from the library's
    // version definition, and 0 stands for none.
    word = static_cast<uint16_t>(definition == nullptr ? 0 : definition->linker_count + 1);
  }
  // The hidden mark is a flag bit in the same word, so it is added after the number is complete.
  if (h->version_hidden) word |= ZOB_ELF_VERSYM_HIDDEN;
  return word;
}

// Fills the slots that share one dynamic index in .dynsym, .hash and the version section. The
// caller passes a copy of the symbol, because st_name is replaced here by an offset into the
// dynamic strings, while the ordinary table uses other strings.
bool output_dynamic(zob_elf_extsym_walk *walk, zob_elf_link_entry *h, zob_elf_symbol_entry *sym) {
  zob_elf_final_link_state *state = walk->state;
  zob *output = state->output;
  if (h->version == nullptr) {
    const char *at = std::strrchr(h->base.root.string, '@');
    // A name such as `foo@V1` promises a version that no record backs, so the link fails. A bare
    // trailing `@`, as in `foo@`, is let through.
    if (at != nullptr && at[1] != '\0') {
      _zob_error_handler("%B: No symbol version section for versioned symbol `%s'", output,
                         h->base.root.string);
      return fail(walk, zob_err_bad_value);
    }
  }
  sym->st_name = h->dynamic_string;
  // Only ordinary section numbers are limited. Reserved ones from ELF_SHN_LORESERVE up, such as
  // the common index, pass, and so does the undefined index.
  if (sym->st_shndx >= ZOB_ELF_DYNSYM_SECTION_LIMIT && sym->st_shndx < ELF_SHN_LORESERVE) {
    _zob_elf_report_too_many_sections(output);
    walk->failed = true;
    return false;
  }
  const zob_elf_class_ops *ops = zob_elf_backend(output)->class_ops;
  uint64_t index = static_cast<uint64_t>(h->dynamic_index);
  if (!entries_fit(state->dynsym_section, index, 1, ops->sym_bytes)) return inconsistent(walk, 4021);
  // The null argument means there is no extended section index slot, which is why large section
  // numbers had to be turned away above.
  ops->put_symbol(output, sym, state->dynsym_section->contents + index * ops->sym_bytes, nullptr);

  // A link may have no .hash section; the symbol is then written without a chain entry.
  if (state->hash_section != nullptr && !chain_hash_entry(walk, h)) return false;

  zob_section *versym = state->versym_section;
  if (versym != nullptr && versym->contents != nullptr) {
    // The version section is an array of two-byte words parallel to .dynsym: dynamic index 7 owns
    // bytes 14 and 15.
    if (!entries_fit(versym, index, 1, 2)) return inconsistent(walk, 4022);
    _zob_elf_store_versym(output, version_word(state->job, h), versym->contents + index * 2);
  }
  return true;
}

// The section index and value of the symbol; false when the entry is not
// written (`*done` true) or the walk fails.
bool place_symbol(zob_elf_extsym_walk *walk, zob_elf_link_entry *h, zob_elf_symbol_entry *sym,
                  zob_section **input_section, bool *done) {
  zob_elf_final_link_state *state = walk->state;
  zob_link_job *job = state->job;
  zob *output = state->output;
  *done = false;
  // The caller zeroed the symbol, so a branch that sets no st_value leaves it 0, as the undefined
  // ones do.
  switch (h->base.kind) {
    case ZOB_LSYM_UNDEFINED:
    case ZOB_LSYM_UNDEFWEAK:
      *input_section = &zob_und_section;
      sym->st_shndx = ELF_SHN_UNDEF;
      return true;
    case ZOB_LSYM_DEFINED:
    case ZOB_LSYM_DEFWEAK: {
      zob_section *s = h->base.u.def.section;
      *input_section = s;
      // A symbol of an excluded section may have been moved into an output
      // section, which stands for itself.
      zob_section *out = s->output_section;
      uint64_t output_offset = s->output_offset;
      // A section owned by the output file is already an output section and has nothing to be
      // offset from.
      if (out == nullptr && s->owner == output) {
        out = s;
        output_offset = 0;
      }
      // The definition has no place in this output, so the symbol is written as undefined. That is
      // expected for a section of a shared library; for other files an assertion is reported
      // first.
      if (out == nullptr) {
        if (s->owner != nullptr && (s->owner->flags & DYNAMIC) == 0)
          _zob_assert_fail("zob/elf/link", 4031);
        *input_section = &zob_und_section;
        sym->st_shndx = ELF_SHN_UNDEF;
        return true;
      }
      // Here the local symbols are split over two walks: those from ordinary input sections first,
      // those tied to the output or to linker-made sections second.
      if (walk->local_pass && state->file_symbols == 1) {
        bool second = s->owner == output || s->owner == nullptr ||
                      (s->flags & SEC_MADE_BY_LINKER) != 0 ||
                      (s->owner->flags & ZOB_FILE_LINKER_CREATED) != 0;
        if (second) walk->need_second_pass = 1;
        // An entry of the wrong group is skipped, not failed. On the first walk a linker-made
        // symbol sets need_second_pass and leaves; on the second walk it is written and the
        // ordinary ones leave.
        if ((walk->second_pass != 0) != second) {
          *done = true;
          return false;
        }
      }
      sym->st_shndx = _zob_elf_header_index_of(output, out);
      if (sym->st_shndx == ELF_SHN_BAD) {
        _zob_error_handler("%B: could not find output section %A for input section %A", output,
                           out, s);
        return fail(walk, zob_err_unrepresentable_section);
      }
      // Relocatable output keeps values relative to the section, a final link turns them into
      // addresses. Value 0x10 at offset 0x200 gives 0x210, or 0x8049210 when the section starts at
      // 0x8049000.
      sym->st_value = h->base.u.def.value + output_offset;
      if (!job->relocatable) {
        sym->st_value += out->vma;
        // Thread-local values are offsets from the start of the TLS segment, not addresses. The
        // assertion is left out under garbage collection, which may have removed the TLS section.
        if (h->type == STT_TLS_TYPE) {
          zob_section *tls = zob_elf_job_table(job)->tls_section;
          if (tls != nullptr)
            sym->st_value -= tls->vma;
          else if (!job->gc_sections)
            _zob_assert_fail("zob/elf/link", 4032);
        }
      }
      return true;
    }
    case ZOB_LSYM_COMMON: {
      zob_link_common *common = h->base.u.common.info;
      // Both pointers are needed below, so an incomplete common record ends the walk.
      if (common == nullptr || common->section == nullptr) return inconsistent(walk, 4033);
      *input_section = common->section;
      const zob_elf_backend_info *backend = zob_elf_backend(output);
      sym->st_shndx = backend->common_index_hook != nullptr
                          ? backend->common_index_hook(common->section)
                          : ELF_SHN_COMMON;
      // ELF keeps a common symbol's alignment in st_value: power 4 gives 16. A power of 64 or more
      // can't be shifted into 64 bits and gives 0.
      sym->st_value = common->alignment_power < 64 ? uint64_t{1} << common->alignment_power : 0;
      return true;
    }
    // An indirect entry merely points to another one, so it writes nothing and the walk goes on.
    case ZOB_LSYM_INDIRECT:
      *done = true;
      return false;
    default:
      // A new or warning entry cannot be written: the link's state is wrong.
      return inconsistent(walk, 4034);
  }
}

// Lets the back end complete the symbol before either table is written, so that whatever it
// changes in `sym` reaches both of them.
bool finish_dynamic(zob_elf_extsym_walk *walk, zob_elf_link_entry *h, zob_elf_symbol_entry *sym) {
  zob_elf_final_link_state *state = walk->state;
  zob_link_job *job = state->job;
  zob_elf_link_table *table = zob_elf_job_table(job);
  // An indirect function defined by a regular object goes to the back end even in a link without
  // dynamic sections.
  bool ifunc = h->type == ZOB_ELF_STT_WOX_IFUNC && h->defined_by_object && !job->relocatable;
  // A symbol made local still qualifies in a shared link, unless it is weak undefined with
  // non-default visibility. One that wasn't made local needs a dynamic index.
  bool dynamic =
      (h->dynamic_index != -1 || h->made_local) &&
      ((job->shared && (zob_elf_visibility(h) == ZOB_ELF_VIS_DEFAULT ||
                        h->base.kind != ZOB_LSYM_UNDEFWEAK)) ||
       !h->made_local) &&
      table->dynamic_sections_created;
  if (!ifunc && !dynamic) return true;
  const zob_elf_backend_info *backend = zob_elf_backend(state->output);
  if (backend->complete_dynamic_symbol_hook == nullptr) return true;
  if (!backend->complete_dynamic_symbol_hook(state->output, job, &h->base, sym)) {
    // Only the walk is marked; the error code stays as the hook left it.
    walk->failed = true;
    return false;
  }
  return true;
}

}  // namespace

bool elf_link_output_extsym(zob_link_symbol *entry, void *argument) {
  auto *walk = static_cast<zob_elf_extsym_walk *>(argument);
  zob_elf_final_link_state *state = walk->state;
  zob_link_job *job = state->job;
  zob *output = state->output;
  zob_elf_link_table *table = zob_elf_job_table(job);
  if (table == nullptr) return fail(walk, zob_err_invalid_op);
  zob_elf_link_entry *h = zob_elf_entry(entry);
  // A warning entry stands in front of the real symbol, which is handled in its place. If there is
  // none, or it was never filled in, nothing is written.
  if (h->base.kind == ZOB_LSYM_WARNING) {
    if (h->base.u.alias.link == nullptr) return true;
    h = zob_elf_entry(h->base.u.alias.link);
    if (h->base.kind == ZOB_LSYM_NEW) return true;
  }

  // ELF wants all local symbols ahead of the global ones, so each walk takes one group and passes
  // over the other.
  if (walk->local_pass) {
    if (!h->made_local) return true;
    // The second local walk exists for definitions placed in the output; undefined and common
    // entries were dealt with on the first.
    if (walk->second_pass &&
        !(zob_elf_is_defined(h) && h->base.u.def.section->output_section != nullptr))
      return true;
  } else if (h->made_local) {
    return true;
  }

  const zob_elf_backend_info *backend = zob_elf_backend(output);
  if (!(walk->local_pass && walk->second_pass) && h->base.kind == ZOB_LSYM_UNDEFINED &&
      !report_shared_undefined(walk, h, backend))
    return false;

  // A shared library can't bind to a symbol that this executable keeps local. The link fails
  // unless the reference is weak, another shared library defines the symbol or the version check
  // accounts for it.
  if (job->executable && !job->relocatable && h->defined_by_object && h->referenced_by_shared &&
      h->made_local && h->strong_shared_reference && !h->shared_definition_seen &&
      !elf_link_check_versioned_symbol(job, backend, &h->base))
    return report_local_needed_by_shared(walk, h);

  bool strip = stripped(job, h);
  // Stripping ends the work early only if nothing else needs the entry. Dynamic symbols, indirect
  // functions and local ones go on, and the strip result is applied again before the ordinary
  // table is written.
  if (strip && h->dynamic_index == -1 && h->type != ZOB_ELF_STT_WOX_IFUNC && !h->made_local)
    return true;

  zob_elf_symbol_entry sym{};
  sym.st_size = h->size;
  sym.st_other = h->other;
  sym.st_target_internal = h->target_internal;
  if (h->made_local) {
    sym.st_info = symbol_info(STB_LOCAL_BIND, h->type);
    // Visibility has no meaning for a local symbol, so its two bits are cleared: hidden, 2,
    // becomes 0.
    sym.st_other = static_cast<uint8_t>(sym.st_other & ~3u);
  } else if (h->unique_global && h->defined_by_object) {
    sym.st_info = symbol_info(STB_UNIQUE_BIND, h->type);
  } else if (h->base.kind == ZOB_LSYM_UNDEFWEAK || h->base.kind == ZOB_LSYM_DEFWEAK) {
    sym.st_info = symbol_info(STB_WEAK_BIND, h->type);
  } else {
    sym.st_info = symbol_info(STB_GLOBAL_BIND, h->type);
  }

  zob_section *input_section = nullptr;
  bool done = false;
  // `done` tells the two kinds of false apart: true for an entry to skip, false for a failure.
  if (!place_symbol(walk, h, &sym, &input_section, &done)) return done;
  if (!finish_dynamic(walk, h, &sym)) return false;

  uint8_t binding = sym.st_info >> 4;
  if (sym.st_shndx == ELF_SHN_UNDEF) {
    // For an undefined symbol the binding must reflect how regular objects refer to it. One strong
    // reference makes it global even if the entry began as weak; with weak ones alone it becomes
    // weak.
    if (h->referenced_by_object && (binding == STB_GLOBAL_BIND || binding == STB_WEAK_BIND)) {
      uint8_t type = sym.st_info & 0xf;
      // Being an indirect function is a property of the definition, so a mere reference is written
      // as a plain function.
      if (type == ZOB_ELF_STT_WOX_IFUNC) type = STT_FUNC_TYPE;
      binding = h->strong_object_reference ? STB_GLOBAL_BIND : STB_WEAK_BIND;
      sym.st_info = symbol_info(binding, type);
    }
    // The size was that of the shared library's definition, which this output doesn't contain.
    if (h->defined_by_shared && !h->defined_by_object) sym.st_size = 0;
  }

  // Non-default visibility demands a definition within this output. `binding` may have been
  // recomputed just above, so a symbol that regular objects refer to only weakly is excused.
  if (!job->relocatable && (sym.st_other & 3u) != ZOB_ELF_VIS_DEFAULT &&
      binding != STB_WEAK_BIND && h->base.kind == ZOB_LSYM_UNDEFINED && !h->defined_by_object)
    return report_undefined_visibility(walk, h, sym.st_other);

  if (state->dynsym_section != nullptr && h->dynamic_index != -1 &&
      table->dynamic_sections_created) {
    // Copied because the dynamic name offset must not leak into the symbol written below.
    zob_elf_symbol_entry dynamic = sym;
    if (!output_dynamic(walk, h, &dynamic)) return false;
  }

  // This comes after the .dynsym step on purpose: a stripped symbol, or one in an excluded
  // section, may still be needed at run time.
  if (strip || (input_section->flags & SEC_EXCLUDE) != 0) return true;

  // Read before the call, because writing the symbol raises the count.
  int64_t index = output->symbol_count;
  int written = _zob_elf_write_output_symbol(state, h->base.root.string, &sym, input_section,
                                             &h->base);
  // The writer has already set the error, so zob_err_ok leaves it alone.
  if (written == 0) return fail(walk, zob_err_ok);
  if (written == 1) {
    h->output_index = index;
  } else if (h->output_index == -2) {
    return inconsistent(walk, 4041);
  }
  return true;
}

// Returns 1 when the symbol was buffered and 0 on failure. Any answer of the back end's hook other
// than 1 is passed straight back, and nothing is added here.
int _zob_elf_write_output_symbol(zob_elf_final_link_state *state, const char *name,
                                 zob_elf_symbol_entry *symbol, zob_section *section,
                                 zob_link_symbol *entry) {
  zob *output = state->output;
  const zob_elf_backend_info *backend = zob_elf_backend(output);
  if (backend->emit_symbol_hook != nullptr) {
    int answer = backend->emit_symbol_hook(state->job, name, symbol, section, entry);
    if (answer != 1) return answer;
  }
  // Offset 0 of an ELF string table is the empty name, so nameless symbols and those of excluded
  // sections take no string room.
  if (name == nullptr || *name == '\0' || (section != nullptr && (section->flags & SEC_EXCLUDE) != 0)) {
    symbol->st_name = 0;
  } else {
    int64_t offset = _zob_strtab_builder_add(state->symbol_names, name, true, false);
    if (offset == -1) return 0;
    symbol->st_name = static_cast<uint64_t>(offset);
  }
  const zob_elf_class_ops *ops = backend->class_ops;
  if (state->symbol_buffer == nullptr || state->symbol_capacity == 0) {
    _zob_assert_fail("zob/elf/link", 4051);
    zob_set_error(zob_err_bad_value);
    return 0;
  }
  // A full buffer is emptied before the new symbol is stored, which keeps the index used below
  // within its capacity.
  if (state->buffered_symbols >= state->symbol_capacity &&
      !_zob_elf_flush_output_symbols(state, ops))
    return 0;
  uint8_t *slot = nullptr;
  if (state->extended_out != nullptr) {
    if (output->symbol_count >= state->extended_capacity) {
      // The table doubles, starting from 64 entries of four bytes. The new part is cleared because
      // resizing leaves it undefined, and slots that aren't filled must read as 0.
      uint64_t old = state->extended_capacity, grown = old != 0 ? old * 2 : 64;
      auto *bigger = static_cast<uint8_t *>(zob_resize_heap_array(state->extended_out, grown, 4));
      if (bigger == nullptr) return 0;
      std::memset(bigger + old * 4, 0, (grown - old) * 4);
      state->extended_out = bigger;
      state->extended_capacity = grown;
    }
    // The extended table is indexed by the total symbol count and the buffer by the symbols since
    // the last flush, so the two positions part after the first flush.
    slot = state->extended_out + uint64_t{output->symbol_count} * 4;
  }
  ops->put_symbol(output, symbol, state->symbol_buffer + state->buffered_symbols * ops->sym_bytes,
                  slot);
  state->buffered_symbols++;
  output->symbol_count++;
  return 1;
}

// Appends the buffer to the symbol table in the file, with sh_size serving as the write position.
// With sh_offset 0x1000, sh_size 0x200 and eight 16-byte symbols, the bytes go to 0x1200 and
// sh_size becomes 0x280.
bool _zob_elf_flush_output_symbols(zob_elf_final_link_state *state,
                                   const zob_elf_class_ops *ops) {
  if (state->buffered_symbols == 0) return true;
  zob *output = state->output;
  zob_elf_section_header *header = &zob_elf_info(output)->symtab_hdr;
  uint64_t bytes = state->buffered_symbols * ops->sym_bytes;
  uint64_t at = header->sh_offset + header->sh_size;
  // The position is checked against the signed range before the cast, and a short write counts as
  // a failure.
  if (at > static_cast<uint64_t>(INT64_MAX) || zob_seek(output, static_cast<int64_t>(at), SEEK_SET) != 0 ||
      zob_write(state->symbol_buffer, static_cast<int64_t>(bytes), output) !=
          static_cast<int64_t>(bytes))
    return false;
  // Size and count change only once all the bytes are out, so a failed flush doesn't claim symbols
  // that weren't written.
  header->sh_size += bytes;
  state->buffered_symbols = 0;
  return true;
}

// Reports and sets the error but has no access to the walk, so a caller within a walk must mark
// the failure itself. The result is false in every case.
bool _zob_elf_report_too_many_sections(zob *output) {
  _zob_error_handler("%B: Too many sections: %d (>= %d)", output,
                     static_cast<int>(output->section_count),
                     static_cast<int>(ZOB_ELF_DYNSYM_SECTION_LIMIT));
  zob_set_error(zob_err_unrepresentable_section);
  return false;
}
