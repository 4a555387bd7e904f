// The layout of an ELF output, done once before its first byte is written:
// the file header, the section numbers, the section-name table, the
// section-header table and its links, the symbol table, and the places of
// the tables that follow the section contents.
#include <cstring>
#include <initializer_list>

#include "zob/core/zob_internal.h"
#include "zob/elf/elf_backend.h"
#include "zob/elf/elf_link_services.h"
#include "zob/zob_link.h"

namespace {

constexpr const char *here = "zob/elf";
// Past this index after `.symtab` the indexes no longer fit a symbol's field.
constexpr uint64_t shndx_needed_after = 0xfefe;
// Compared with the header count in make_header_table, while the limit above is compared with the
// next free index in number_sections. The two agree, as the example there shows.
constexpr uint64_t large_index_start = 0xff00;

// The hooks of this step take the file and the link job.
void run_write_hook(zob_elf_link_hook hook, zob *z, zob_link_job *job) {
  // The slot has a generic function type, so the pointer is cast back to the type the hook was
  // defined with. A hook with another signature would be undefined behaviour here.
  if (hook != nullptr) reinterpret_cast<void (*)(zob *, zob_link_job *)>(hook)(z, job);
}

// Fills what is known before the sections are numbered. The name-table index and the section count
// come from number_sections and the table's offset from place_tables; the program header fields
// start at zero.
void fill_file_header(zob *z) {
  zob_elf_file_info *info = zob_elf_info(z);
  const zob_elf_backend_info *backend = zob_elf_backend(z);
  const zob_elf_class_ops *ops = backend->class_ops;
  zob_elf_file_header *h = &info->header;
  h->e_ident[0] = 0x7f;
  h->e_ident[1] = 'E';
  h->e_ident[2] = 'L';
  h->e_ident[3] = 'F';
  h->e_ident[4] = ops->class_byte;
  h->e_ident[5] = z->target->data_byte_order == zob_endian_big ? 2 : 1;
  h->e_ident[6] = ops->version_byte;
  // The order matters: a file with both DYNAMIC and EXEC_P set, such as a position-independent
  // executable, becomes ET_DYN.
  if ((z->flags & DYNAMIC) != 0)
    h->e_type = ELF_ET_DYN;
  else if ((z->flags & EXEC_P) != 0)
    h->e_type = ELF_ET_EXEC;
  else if (z->format == zob_format_core)
    h->e_type = ELF_ET_CORE;
  else
    h->e_type = ELF_ET_REL;
  bool known = z->arch != nullptr && z->arch->arch_number != zob_arch_unknown_number;
  h->e_machine = static_cast<uint16_t>(known ? backend->e_machine_value : 0);
  h->e_version = ops->version_byte;
  h->e_ehsize = ops->ehdr_bytes;
  h->e_shentsize = ops->shdr_bytes;
  h->e_phoff = 0;
  h->e_phentsize = 0;
  h->e_phnum = 0;
  h->e_entry = z->start_address;
}

// Until names_to_offsets runs, sh_name holds an index into the string pool, not a byte offset. A
// pool index that does not fit the 32-bit field is a failure.
bool intern_standard_names(zob *z, zob_elf_strpool *pool) {
  zob_elf_file_info *info = zob_elf_info(z);
  struct {
    zob_elf_section_header *header;
    const char *name;
  } names[] = {{&info->symtab_hdr, ".symtab"},
               {&info->strtab_hdr, ".strtab"},
               {&info->shstrtab_hdr, ".shstrtab"}};
  for (auto &n : names) {
    uint64_t index = _zob_elf_strpool_intern(pool, n.name, false);
    if (index == ZOB_ELF_STRPOOL_FAILED || index > UINT32_MAX) return false;
    n.header->sh_name = static_cast<uint32_t>(index);
  }
  return true;
}

// Takes the section out of the file's list and repairs whichever end it was at. The section's own
// links are left as they were and nothing is freed.
void unlink_section(zob *z, zob_section *s) {
  if (s->prev != nullptr)
    s->prev->next = s->next;
  else
    z->sections = s->next;
  if (s->next != nullptr)
    s->next->prev = s->prev;
  else
    z->last_section = s->prev;
  if (z->section_count > 0) z->section_count--;
}

// Without a link, a relocatable file with relocations gets a symbol table even if it has no
// symbols, because its relocation headers must link to one.
bool symbol_table_needed(const zob *z, const zob_link_job *job) {
  if (z->symbol_count != 0) return true;
  return job == nullptr && (z->flags & (HAS_RELOC | EXEC_P | DYNAMIC)) == HAS_RELOC;
}

// Gives every header its index; false on a failure already reported.
bool number_sections(zob *z, zob_link_job *job, zob_elf_strpool *pool, bool *with_symbols) {
  zob_elf_file_info *info = zob_elf_info(z);
  zob_elf_output_info *out = info->output;
  // Holds are dropped here and taken again below as headers get their numbers, so that they
  // reflect the names in use when the pool is laid out.
  _zob_elf_strpool_drop_all_holds(pool);
  // Index 0 belongs to the null header, so 0 can mean "no section" everywhere else.
  uint64_t next = 1;
  // Group sections are numbered first because ELF wants a group's header to come before those of
  // its members. In a final link this pass is skipped.
  if (job == nullptr || job->relocatable) {
    for (zob_section *s = z->sections, *after; s != nullptr; s = after) {
      after = s->next;
      zob_elf_section_info *d = zob_elf_section_data(s);
      if (d->this_hdr.sh_type != SHT_GROUP) continue;
      // Groups the linker made itself leave the output's section list here and get no number.
      if ((s->flags & SEC_MADE_BY_LINKER) != 0)
        unlink_section(z, s);
      else
        d->this_idx = static_cast<uint32_t>(next++);
    }
  }
  for (zob_section *s = z->sections; s != nullptr; s = s->next) {
    zob_elf_section_info *d = zob_elf_section_data(s);
    if (d->this_hdr.sh_type != SHT_GROUP) d->this_idx = static_cast<uint32_t>(next++);
    _zob_elf_strpool_hold(pool, d->this_hdr.sh_name);
    d->rel.output_index = 0;
    d->rela.output_index = 0;
    // Relocation headers come directly after their section: if a section gets 5 and has one such
    // header, that gets 6 and the next section 7.
    if (d->rel.header != nullptr) {
      d->rel.output_index = static_cast<uint32_t>(next++);
      _zob_elf_strpool_hold(pool, d->rel.header->sh_name);
    }
    if (d->rela.header != nullptr) {
      d->rela.output_index = static_cast<uint32_t>(next++);
      _zob_elf_strpool_hold(pool, d->rela.header->sh_name);
    }
    // Stopping early is enough, since the count only grows from here and the test further down
    // reports the failure.
    if (next > ELF_SHN_BAD) break;
  }
  // The tables come last in a fixed order. Three plain sections with symbols give 1 to 3, then
  // .shstrtab 4, .symtab 5 and .strtab 6, for a count of 7.
  out->shstrtab_index = static_cast<uint32_t>(next++);
  info->header.e_shstrndx = out->shstrtab_index;
  _zob_elf_strpool_hold(pool, info->shstrtab_hdr.sh_name);

  // Zero marks a table as absent, and clearing all three removes any index set earlier.
  info->symtab_index = info->symtab_shndx_index = out->strtab_index = 0;
  *with_symbols = symbol_table_needed(z, job);
  if (*with_symbols) {
    info->symtab_index = static_cast<uint32_t>(next++);
    _zob_elf_strpool_hold(pool, info->symtab_hdr.sh_name);
    // If .symtab took 0xfefe, next is 0xfeff: the extra table gets 0xfeff, .strtab 0xff00, and the
    // count is 0xff01. One section fewer gives no extra table and a count of 0xfeff, so the count
    // is above 0xff00 exactly when the extra table exists.
    if (next > shndx_needed_after) {
      info->symtab_shndx_index = static_cast<uint32_t>(next++);
      uint64_t name = _zob_elf_strpool_intern(pool, ".symtab_shndx", false);
      if (name == ZOB_ELF_STRPOOL_FAILED || name > UINT32_MAX) return false;
      info->symtab_shndx_hdr.sh_name = static_cast<uint32_t>(name);
    }
    out->strtab_index = static_cast<uint32_t>(next++);
    _zob_elf_strpool_hold(pool, info->strtab_hdr.sh_name);
  }
  if (next > ELF_SHN_BAD) {
    _zob_error_handler("%B: too many sections: %u", z, static_cast<unsigned>(next));
    return false;
  }
  // Must follow the last intern and hold: the size taken on the next line and the offsets read in
  // names_to_offsets come from this layout.
  _zob_elf_strpool_layout(pool);
  info->shstrtab_hdr.sh_size = _zob_elf_strpool_byte_size(pool);
  info->section_count = static_cast<uint32_t>(next);
  info->header.e_shnum = info->section_count;
  return true;
}

// The table holds pointers to headers that live elsewhere, so later changes to a header show
// through it. Only the null header and the name and symbol tables are entered here; set_links
// enters the others.
bool make_header_table(zob *z, bool with_symbols) {
  zob_elf_file_info *info = zob_elf_info(z);
  uint32_t count = info->section_count;
  auto *table = static_cast<zob_elf_section_header **>(
      zob_alloc_zeroed_array(z, count, sizeof(zob_elf_section_header *)));
  if (table == nullptr) return false;
  auto *null_header =
      static_cast<zob_elf_section_header *>(zob_alloc_zeroed(z, sizeof(zob_elf_section_header)));
  if (null_header == nullptr) {
    zob_release(z, table);
    return false;
  }
  table[0] = null_header;
  // Stored only once both allocations have succeeded, so a failure leaves no half-made table
  // behind.
  info->section_headers = table;
  table[info->output->shstrtab_index] = &info->shstrtab_hdr;
  if (with_symbols) {
    table[info->symtab_index] = &info->symtab_hdr;
    table[info->output->strtab_index] = &info->strtab_hdr;
    info->symtab_hdr.sh_link = info->output->strtab_index;
    // The symbol table links to its strings, and the extended index table links to the symbol
    // table it extends.
    if (count > large_index_start && info->symtab_shndx_index != 0) {
      table[info->symtab_shndx_index] = &info->symtab_shndx_hdr;
      info->symtab_shndx_hdr.sh_link = info->symtab_index;
    }
  }
  return true;
}

// Zero means that the section is missing or has no number; callers then leave the header field
// alone.
uint32_t index_of_named(zob *z, const char *name) {
  zob_section *s = zob_section_by_name(z, name);
  return s != nullptr ? zob_elf_section_data(s)->this_idx : 0;
}

// The link goes to the named section when the file has one.
void link_to_named(zob *z, zob_elf_section_header *h, const char *name) {
  uint32_t index = index_of_named(z, name);
  if (index != 0) h->sh_link = index;
}

bool has_prefix(const char *name, const char *prefix) {
  return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

// The section-information kinds of merged and symbols-only inputs, which
// keep no output section of their own.
bool merged_or_symbols_only(const zob_section *s) {
  // The kind sits in bits 2 to 4: a state_bits value of 8 gives kind 2, and 16 gives kind 4.
  uint32_t kind = (s->state_bits >> 2) & 7;
  return kind == 2 || kind == 4;
}

// Points sh_link at the output section of the section this one is ordered by. If no such section
// was recorded, that is only a warning and the link keeps its value.
bool link_ordered_section(zob *z, zob_link_job *job, zob_section *s, zob_elf_section_header *h) {
  zob_elf_section_info *d = zob_elf_section_data(s);
  zob_section *target = d->linked_to;
  if (target == nullptr) {
    const zob_elf_backend_info *backend = zob_elf_backend(z);
    if (backend->link_order_error_reporter != nullptr)
      backend->link_order_error_reporter("%B: warning: sh_link not set for section `%A'", z, s);
    return true;
  }
  // With no link job, a target without an output section was removed, and the header would have
  // nothing to point to, so this is an error.
  if (job == nullptr) {
    if (target->output_section == nullptr) {
      _zob_error_handler("%B: sh_link of section `%A' points to removed section `%A' of `%B'", z,
                         s, target, target->owner);
      zob_set_error(zob_err_bad_value);
      return false;
    }
  } else if (target->output_section == &zob_abs_section && !merged_or_symbols_only(target)) {
    // A section discarded by the link has the absolute section as its output. The message is
    // printed before the search for a kept copy, so it appears even when a copy is found and the
    // layout goes on.
    _zob_error_handler("%B: sh_link of section `%A' points to discarded section `%A' of `%B'", z,
                       s, target, target->owner);
    target = _zob_elf_find_kept_copy(target, job);
    if (target == nullptr) {
      zob_set_error(zob_err_bad_value);
      return false;
    }
  }
  zob_section *out = target->output_section;
  if (out == nullptr) {
    _zob_assert_fail(here, 3110);
    return true;
  }
  const zob_elf_section_info *od = zob_elf_section_data(out);
  // Only a section of an ELF file has an index to link to. number_sections has already run, so the
  // index is final.
  if (od != nullptr && out->owner != nullptr && zob_elf_is_elf_file(out->owner))
    h->sh_link = od->this_idx;
  return true;
}

// The links that follow from the kinds of the headers.
bool set_links(zob *z, zob_link_job *job, zob_section *s) {
  zob_elf_file_info *info = zob_elf_info(z);
  zob_elf_section_info *d = zob_elf_section_data(s);
  zob_elf_section_header *h = &d->this_hdr;
  zob_elf_section_header **table = info->section_headers;
  // A group section of a final link has no index of its own.
  if (d->this_idx != 0) table[d->this_idx] = h;
  // A relocation header names the symbol table its records use in sh_link and the section they
  // patch in sh_info.
  for (zob_elf_reloc_data *r : {&d->rel, &d->rela}) {
    if (r->header == nullptr) continue;
    table[r->output_index] = r->header;
    r->header->sh_link = info->symtab_index;
    r->header->sh_info = d->this_idx;
  }
  if ((h->sh_flags & SHF_LINK_ORDER) != 0 && !link_ordered_section(z, job, s, h)) return false;

  switch (h->sh_type) {
    case SHT_REL:
    case SHT_RELA: {
      link_to_named(z, h, ".dynsym");
      // Cutting ".rel" or ".rela" leaves the name of the section the records apply to: ".rel.plt"
      // gives ".plt". The length test keeps the cut inside a short name, and sh_info stays as it
      // was when no such section is found.
      size_t cut = h->sh_type == SHT_REL ? 4 : 5;
      if (std::strlen(s->name) >= cut) {
        uint32_t target = index_of_named(z, s->name + cut);
        if (target != 0) h->sh_info = target;
      }
      break;
    }
    case SHT_STRTAB: {
      size_t length = std::strlen(s->name);
      // Works backwards from the string table to its stabs section. ".stabstr" has 8 characters,
      // so 6 bytes are allocated, 5 copied and the terminator put at index 5, giving ".stab". The
      // link is set on that section, not on this one.
      if (has_prefix(s->name, ".stab") && length >= 3 &&
          std::strcmp(s->name + length - 3, "str") == 0) {
        char *stabs_name = static_cast<char *>(zob_alloc(z, length - 2));
        if (stabs_name == nullptr) return false;
        std::memcpy(stabs_name, s->name, length - 3);
        stabs_name[length - 3] = '\0';
        zob_section *stabs = zob_section_by_name(z, stabs_name);
        if (stabs != nullptr) {
          zob_elf_section_header *sh = &zob_elf_section_data(stabs)->this_hdr;
          sh->sh_link = d->this_idx;
          // A stabs record is 4 bytes plus two address-sized fields: 12 bytes with 32-bit
          // addresses.
          if (sh->sh_entsize == 0)
            sh->sh_entsize = 4 + 2 * (zob_elf_backend(z)->class_ops->address_bits / 8);
        }
        zob_release(z, stabs_name);
      }
      break;
    }
    case SHT_DYNAMIC:
    case SHT_DYNSYM:
    case SHT_VERDEF:
    case SHT_VERNEED:
      link_to_named(z, h, ".dynstr");
      break;
    case SHT_LIBLIST:
      // A loaded list can only use strings that are loaded too, hence .dynstr.
      link_to_named(z, h, (s->flags & SEC_ALLOC) != 0 ? ".dynstr" : ".wox.libstr");
      break;
    case SHT_HASH:
    case SHT_SECOND_HASH:
    case SHT_VERSYM:
      link_to_named(z, h, ".dynsym");
      break;
    case SHT_GROUP:
      // The group's signature is a symbol, so its header links to the symbol table.
      h->sh_link = info->symtab_index;
      break;
    default:
      break;
  }
  return true;
}

// Changes sh_name from pool index to byte offset in the string table. It may run only once for a
// layout, since a second pass would take the offsets for indexes.
void names_to_offsets(zob *z, zob_elf_strpool *pool) {
  zob_elf_file_info *info = zob_elf_info(z);
  zob_elf_section_header **table = info->section_headers;
  for (uint32_t i = 1; i < info->section_count; i++) {
    // An index that no header claimed shares the null header. The loop starts at 1 and skips these
    // slots, so the null header's own name stays zero.
    if (table[i] == nullptr) {
      table[i] = table[0];
      continue;
    }
    table[i]->sh_name = static_cast<uint32_t>(_zob_elf_strpool_offset_of(pool, table[i]->sh_name));
  }
}

// Leaves sh_name alone, because names_to_offsets has already converted it along with the others.
void finish_shstrtab(zob_elf_file_info *info, zob_elf_strpool *pool) {
  zob_elf_section_header *h = &info->shstrtab_hdr;
  h->sh_type = SHT_STRTAB;
  h->sh_flags = 0;
  h->sh_addr = 0;
  h->sh_size = _zob_elf_strpool_byte_size(pool);
  h->sh_entsize = 0;
  h->sh_link = 0;
  h->sh_info = 0;
  h->sh_addralign = 1;
}

// Refuses a file position that does not fit 32 bits, with zob_err_too_big as the error.
bool position_fits(uint64_t position) {
  if (position <= UINT32_MAX) return true;
  zob_set_error(zob_err_too_big);
  return false;
}

// The section-header table and then the symbol tables go after the
// contents; the symbol strings are written at once.
bool place_tables(zob *z, bool with_symbols, zob_strtab_builder *strings) {
  zob_elf_file_info *info = zob_elf_info(z);
  zob_elf_output_info *out = info->output;
  const zob_elf_class_ops *ops = zob_elf_backend(z)->class_ops;
  // Rounds up to the class's alignment: with a power of 2 the step is 4, and position 0x1235
  // becomes 0x1238.
  uint64_t align = uint64_t{1} << ops->file_align_power;
  uint64_t off = (out->next_file_position + align - 1) & ~(align - 1);
  info->header.e_shoff = off;
  off += uint64_t{info->section_count} * ops->shdr_bytes;
  out->next_file_position = off;
  // lay_out asks for symbols only when there is no link job, so in a link just the section-header
  // table gets its place here.
  if (!with_symbols || strings == nullptr) return position_fits(off);

  off = _zob_elf_place_section_in_file(&info->symtab_hdr, off, true);
  // The extended index table takes space only if it was filled.
  if (info->symtab_shndx_hdr.sh_size != 0)
    off = _zob_elf_place_section_in_file(&info->symtab_shndx_hdr, off, true);
  off = _zob_elf_place_section_in_file(&info->strtab_hdr, off, true);
  out->next_file_position = off;
  if (!position_fits(off)) return false;
  return zob_seek(z, static_cast<int64_t>(info->strtab_hdr.sh_offset), SEEK_SET) == 0 &&
         _zob_strtab_builder_emit(z, strings);
}

// Each step feeds the next: headers must be built before they are numbered, numbered before they
// are linked, and linked before their names become offsets. A false return can leave the file
// partly changed. The string builder goes back through the pointer for the caller to free, on
// failure too.
bool lay_out(zob *z, zob_link_job *job, zob_strtab_builder **strings) {
  zob_elf_file_info *info = zob_elf_info(z);
  const zob_elf_backend_info *backend = zob_elf_backend(z);
  run_write_hook(backend->before_write_hook, z, job);

  zob_elf_strpool *pool = _zob_elf_strpool_create();
  if (pool == nullptr) return false;
  // The old pool goes only after the new one exists, so a failed creation leaves the file with a
  // valid pool.
  _zob_elf_strpool_destroy(zob_elf_section_name_pool(z));
  info->output->section_name_pool = pool;

  fill_file_header(z);
  if (!intern_standard_names(z, pool)) return false;
  // Runs after fill_file_header so that what the back end changes in the header is not overwritten
  // by it.
  if (backend->header_fixup_hook != nullptr) backend->header_fixup_hook(z, job);

  // The section walk is handed no result to return, so the callback reports a failure through this
  // state.
  zob_elf_header_build_state state{job, false};
  zob_map_over_sections(z, _zob_elf_build_section_header, &state);
  if (state.failed) return false;

  bool with_symbols = false;
  if (!number_sections(z, job, pool, &with_symbols)) return false;
  if (!make_header_table(z, with_symbols)) return false;
  for (zob_section *s = z->sections; s != nullptr; s = s->next)
    if (!set_links(z, job, s)) return false;
  // Needs the table that set_links completed: a header entered later would keep its pool index as
  // its name.
  names_to_offsets(z, pool);

  // With a link job, neither the symbol table nor the group contents are built in this step.
  if (job == nullptr) {
    if (with_symbols && !_zob_elf_build_symbol_table(z, strings)) return false;
    bool failed = false;
    zob_map_over_sections(z, zob_elf_set_group_contents, &failed);
    if (failed) return false;
  }
  finish_shstrtab(info, pool);
  // Places the contents first, because place_tables starts from the file position that this
  // leaves.
  if (!_zob_elf_assign_file_positions(z, job)) return false;
  return place_tables(z, with_symbols && job == nullptr, *strings);
}

// Repeats the error of the failed layout; one that came from reading an input
// still names the input the error state holds.
void refuse_after_failed_layout(const zob_elf_output_info *output) {
  if (output->layout_error == zob_err_reading_input)
    zob_set_error(zob_err_reading_input, _zob_error_input(), _zob_error_input_code());
  else
    zob_set_error(output->layout_error);
}

}  // namespace

// Can be called before each write: once a layout has succeeded, later calls return true at once.
bool _zob_elf_lay_out_sections(zob *z, zob_link_job *job) {
  if (z->output_started) return true;
  zob_elf_file_info *info = zob_elf_info(z);
  if (info == nullptr || info->output == nullptr) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  zob_elf_output_info *output = info->output;
  // A failed layout is not tried again, because it may have unlinked sections or converted names
  // already. Later calls fail with the first error.
  if (output->layout_failed) {
    refuse_after_failed_layout(output);
    return false;
  }
  zob_strtab_builder *strings = nullptr;
  bool ok = lay_out(z, job, &strings);
  // The strings are no longer needed after lay_out, whether it succeeded or not.
  if (strings != nullptr) _zob_strtab_builder_free(strings);
  if (ok) {
    z->output_started = true;
  } else {
    output->layout_failed = true;
    output->layout_error = static_cast<uint8_t>(zob_get_error());
  }
  return ok;
}
