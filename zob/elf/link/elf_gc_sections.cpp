// Section garbage collection: roots, marking through relocations, groups
// and frame entries, the side sections kept with live code, and the sweep.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "zob/core/zob_internal.h"
#include "zob/elf/link/elf_dynamic_numbering.h"
#include "zob/elf/link/elf_eh_frame.h"
#include "zob/elf/link/elf_link_table.h"
#include "zob/elf/link/elf_reloc_cookie.h"
#include "zob/zob_link.h"

namespace {

// Drops the input sections that nothing live refers to, and later gives out global offset table
// slots. Marks spread from root sections through relocations, group links and frame entries; the
// sweep then excludes what stayed unmarked and hides the symbols that went with it. The mark bit
// in state_bits and gc_kept in link entries carry results from one pass to the next, so the passes
// must keep their order. Two file-level pointers lend the running pass's marker and symbol cache
// to functions that do not get them as arguments.
constexpr uint32_t ZOB_SEC_GC_MARK = 1u << 12;
constexpr unsigned SHT_NOTE_TYPE = 7;
constexpr unsigned STV_INTERNAL = 1, STV_HIDDEN = 2;

bool marked(const zob_section *s) { return (s->state_bits & ZOB_SEC_GC_MARK) != 0; }
void set_mark(zob_section *s) { s->state_bits |= ZOB_SEC_GC_MARK; }

bool elf_object(const zob *z) {
  return z != nullptr && z->format == zob_format_object && zob_elf_is_elf_file(z);
}

zob_section *next_member(const zob_section *s) {
  const zob_elf_section_info *data = zob_elf_section_data(s);
  return data == nullptr ? nullptr : data->next_in_group;
}

// An input's local symbols are read once for the whole of gc, not once
// per section (which made marking quadratic in the number of sections of
// one file): while gc runs, the symbols a cursor read stand as the file's
// cached ones, and gc frees them at its end.
struct local_symbol_cache {
  // Lists just the files whose cached_symbols were set by open_cookie; symbols cached by other
  // code are not freed here.
  std::vector<zob *> inputs;
  local_symbol_cache() = default;
  local_symbol_cache(const local_symbol_cache &) = delete;
  local_symbol_cache &operator=(const local_symbol_cache &) = delete;
  ~local_symbol_cache() {
    for (zob *z : inputs) {
      zob_elf_file_info *info = zob_elf_info(z);
      std::free(info->cached_symbols);
      info->cached_symbols = nullptr;
    }
  }
};

local_symbol_cache *active_locals = nullptr;

bool open_cookie(zob_elf_reloc_cookie *cookie, zob_link_job *job, zob_section *s) {
  zob_elf_file_info *info = zob_elf_info(s->owner);
  // Sampled before the open: if the field is set either before or after it, the symbols have
  // another owner and must not be adopted.
  bool cached = info->cached_symbols != nullptr;
  if (!_zob_elf_cookie_open_for_section(cookie, job, s)) return false;
  if (!cached && info->cached_symbols == nullptr && cookie->locals != nullptr &&
      active_locals != nullptr) {
    info->cached_symbols = cookie->locals;
    active_locals->inputs.push_back(s->owner);
  }
  return true;
}

// Marking works through an explicit list, so a long chain of sections
// cannot exhaust the stack; the set marked is the one a recursion gives.
struct marker {
  zob_link_job *job;
  zob_elf_gc_mark_hook hook;
  // Holds one section per input; if several qualify, the last one parsed replaces the others.
  std::unordered_map<const zob *, zob_section *> parsed_eh;
  // The cursor of each parsed `.eh_frame`, opened once for all its FDEs.
  std::unordered_map<const zob *, zob_elf_reloc_cookie> eh_cookies;
  // Sections already marked whose relocations, group links and frame entries are still to be
  // followed.
  std::vector<zob_section *> pending;
  // Carries an error out of the void helpers; once it is set, mark stops and reports failure.
  bool failed = false;

  marker() = default;
  marker(const marker &) = delete;
  marker &operator=(const marker &) = delete;
  ~marker() {
    // eh_of still works here, because the maps are destroyed only after the destructor's body has
    // run.
    for (auto &[input, cookie] : eh_cookies) _zob_elf_cookie_close_for_section(&cookie, eh_of(input));
  }

  zob_elf_reloc_cookie *eh_cookie(zob_section *eh) {
    auto found = eh_cookies.find(eh->owner);
    if (found != eh_cookies.end()) return &found->second;
    zob_elf_reloc_cookie cookie{};
    if (!open_cookie(&cookie, job, eh)) return nullptr;
    // The pointer stays good while more cursors are added, since an unordered_map does not move
    // its elements when it rehashes.
    return &eh_cookies.emplace(eh->owner, cookie).first->second;
  }

  void push(zob_section *s) {
    if (s == nullptr || marked(s)) return;
    // Marking before queueing lets a section enter the list only once, so sections that refer to
    // each other in a circle still end.
    set_mark(s);
    pending.push_back(s);
  }

  zob_section *eh_of(const zob *z) const {
    auto found = parsed_eh.find(z);
    return found == parsed_eh.end() ? nullptr : found->second;
  }

  void mark_target(zob_section *target) {
    if (target == nullptr || marked(target)) return;
    if (!elf_object(target->owner) || (target->owner->flags & DYNAMIC) != 0) {
      // Sections of shared libraries and of files that are not ELF objects get the mark but are
      // not queued, so their relocations are not followed.
      set_mark(target);
      return;
    }
    push(target);
  }

  // Relocations [from, end) of the cursor below `limit` (relative offset).
  void mark_relocs(zob_section *s, zob_elf_reloc_cookie *cookie, zob_elf_reloc_entry *from,
                   uint64_t limit) {
    // The cookie's own cursor is the loop variable because _zob_elf_gc_reloc_target reads the
    // relocation from it. Stopping at the first offset past the limit relies on relocations in
    // ascending order: a frame entry at 0x40 of size 0x20 has limit 0x60, so one at 0x48 is
    // followed and one at 0x60 ends the walk.
    for (cookie->current = from; cookie->current < cookie->end; ++cookie->current) {
      if (cookie->current->r_offset >= limit) break;
      mark_target(_zob_elf_gc_reloc_target(job, s, hook, cookie));
    }
  }

  void mark_fdes(zob_section *code, zob_section *eh) {
    zob_elf_reloc_cookie *cookie = eh_cookie(eh);
    if (cookie == nullptr) {
      failed = true;
      return;
    }
    uint64_t count = static_cast<uint64_t>(cookie->end - cookie->first);
    auto entry_relocs = [&](zob_elf_eh_frame_entry *e) {
      if (e->reloc_index < count)
        mark_relocs(eh, cookie, cookie->first + e->reloc_index, uint64_t{e->offset} + e->size);
    };
    auto *fde = static_cast<zob_elf_eh_frame_entry *>(zob_elf_section_data(code)->fde_list);
    for (uint64_t guard = 0; fde != nullptr && guard < UINT32_MAX; fde = fde->b.next_fde, ++guard) {
      entry_relocs(fde);
      zob_elf_eh_frame_entry *cie = fde->a.cie;
      // Many FDEs can share a CIE, so a bit on the CIE makes its relocations, such as the one for
      // a personality routine, be followed once.
      if (cie != nullptr && (cie->b.cie.bits & ZOB_EH_CIE_GC_MARK) == 0) {
        cie->b.cie.bits |= ZOB_EH_CIE_GC_MARK;
        entry_relocs(cie);
      }
    }
  }

  void process(zob_section *s) {
    zob_section *member = next_member(s);
    // One step is enough to keep a whole group: processing that member pushes the next, until the
    // ring comes back to a marked one.
    if (member != nullptr) push(member);
    zob_section *eh = eh_of(s->owner);
    // The parsed .eh_frame is not followed as a whole. It refers to all the code it describes, so
    // that would keep every such function alive; mark_fdes follows just the entries of live code.
    if ((s->flags & SEC_RELOC) != 0 && s->reloc_count != 0 && s != eh) {
      zob_elf_reloc_cookie cookie{};
      if (!open_cookie(&cookie, job, s)) {
        failed = true;
        return;
      }
      mark_relocs(s, &cookie, cookie.first, UINT64_MAX);
      _zob_elf_cookie_close_for_section(&cookie, s);
    }
    if (eh != nullptr && zob_elf_section_data(s)->fde_list != nullptr) mark_fdes(s, eh);
  }

  bool mark(zob_section *s) {
    push(s);
    while (!pending.empty() && !failed) {
      zob_section *next = pending.back();
      pending.pop_back();
      process(next);
    }
    pending.clear();
    return !failed;
  }
};

// Set only around the backend's extra marking hook, through which _zob_elf_gc_mark_side_sections
// can be reached with no marker argument.
marker *active_marker = nullptr;

// Has to run before any marking, because process looks up both parsed_eh and the FDE lists
// attached to code sections.
void parse_eh_frames(zob_link_job *job, marker *m) {
  _zob_elf_eh_begin_parsing(job);
  for (zob *input = job->inputs; input != nullptr; input = input->next_link_input) {
    if (!elf_object(input)) continue;
    for (zob_section *s = input->sections; s != nullptr; s = s->next) {
      if (std::strcmp(s->name, ".eh_frame") != 0) continue;
      zob_elf_reloc_cookie cookie{};
      if (!open_cookie(&cookie, job, s)) continue;
      _zob_elf_read_eh_frame_input(input, job, s, &cookie);
      if (_zob_elf_eh_section_map(s) != nullptr && (s->flags & SEC_MADE_BY_LINKER) == 0)
        m->parsed_eh[input] = s;
      _zob_elf_cookie_close_for_section(&cookie, s);
    }
  }
  _zob_elf_eh_end_parsing(job);
}

bool in_group(const zob_section *s) { return next_member(s) != nullptr; }

// Marking can give sections met earlier GC_KEEP (a reference to
// __start_NAME keeps NAME in every input), so the roots are looked for again
// until a pass finds no new one.
bool mark_roots(zob_link_job *job, marker *m) {
  for (bool again = true; again;) {
    again = false;
    for (zob *input = job->inputs; input != nullptr; input = input->next_link_input) {
      if (!elf_object(input)) continue;
      for (zob_section *s = input->sections; s != nullptr; s = s->next) {
        if (marked(s) || (s->flags & SEC_EXCLUDE) != 0) continue;
        // A note outside any group is a root by itself; a grouped note lives or dies with its
        // group.
        bool note = zob_elf_section_data(s) != nullptr &&
                    zob_elf_section_data(s)->this_hdr.sh_type == SHT_NOTE_TYPE && !in_group(s);
        if ((s->flags & SEC_KEEP) == 0 && !note) continue;
        if (!m->mark(s)) return false;
        // Each pass that sets this has marked at least one more section, and marked ones are
        // skipped, so the outer loop ends.
        again = true;
      }
    }
  }
  return true;
}

bool sweep_one(zob *input, zob_link_job *job, zob_section *s, const zob_elf_backend_info *b) {
  s->flags |= SEC_EXCLUDE;
  if (job->print_removed_sections && s->size != 0)
    // The handler takes the %B and %A arguments before the others.
    _zob_error_handler("Removing unused section '%s' in file '%B'", input, s->name);
  // The backend sees the relocations of a section being dropped, so it can undo what it recorded
  // for them. Sections already sent to the absolute section are passed over.
  if (b->gc_section_swept_hook == nullptr || (s->flags & SEC_RELOC) == 0 || s->reloc_count == 0 ||
      s->output_section == &zob_abs_section)
    return true;
  zob_elf_reloc_cookie cookie{};
  if (!open_cookie(&cookie, job, s)) return false;
  bool ok = b->gc_section_swept_hook(input, job, s, cookie.first);
  _zob_elf_cookie_close_for_section(&cookie, s);
  return ok;
}

bool sweep(zob_link_job *job) {
  for (zob *input = job->inputs; input != nullptr; input = input->next_link_input) {
    if (!elf_object(input)) continue;
    const zob_elf_backend_info *b = zob_elf_backend(input);
    for (zob_section *s = input->sections; s != nullptr; s = s->next) {
      // The section describing a group takes its mark from the first member. Since marking one
      // member marks the ring, that member speaks for the group.
      if ((s->flags & SEC_GROUP) != 0 && next_member(s) != nullptr && marked(next_member(s)))
        set_mark(s);
      if (marked(s) || (s->flags & SEC_EXCLUDE) != 0) continue;
      if (!sweep_one(input, job, s, b)) return false;
    }
  }
  return true;
}

struct hide_walk {
  zob_link_job *job;
};

bool hide_swept_symbol(zob_link_symbol *entry, void *argument) {
  zob_link_job *job = static_cast<hide_walk *>(argument)->job;
  zob_elf_link_entry *h = zob_elf_entry(entry);
  if (h->gc_kept) return true;
  bool undefined = entry->kind == ZOB_LSYM_UNDEFINED || entry->kind == ZOB_LSYM_UNDEFWEAK;
  bool defined = entry->kind == ZOB_LSYM_DEFINED || entry->kind == ZOB_LSYM_DEFWEAK;
  // A definition counts as live only if an object file supplies it and its section is marked. One
  // that comes from a shared library alone, with gc_kept clear, is therefore hidden like a swept
  // one.
  bool live = defined && h->defined_by_object && entry->u.def.section != nullptr &&
              marked(entry->u.def.section);
  if (!undefined && !(defined && !live)) return true;
  const zob_elf_backend_info *b = zob_elf_backend(job->output);
  if (b->make_symbol_local_hook != nullptr) b->make_symbol_local_hook(job, entry, true);
  h->defined_by_object = false;
  h->referenced_by_object = false;
  h->strong_object_reference = false;
  return true;
}

}  // namespace

bool _zob_elf_gc_keep_entry_points(zob *, zob_link_job *job) {
  if (job->gc_keep_names == nullptr) return true;
  for (const char *const *name = job->gc_keep_names; *name != nullptr; ++name) {
    zob_link_symbol *entry = zob_link_symbol_find(job->symbols, *name, false, false, false);
    if (entry == nullptr || (entry->kind != ZOB_LSYM_DEFINED && entry->kind != ZOB_LSYM_DEFWEAK))
      continue;
    zob_section *s = entry->u.def.section;
    // This only sets a flag that mark_roots reads, so it must happen before marking. The absolute
    // section is shared and belongs to no input, so it is left alone.
    if (s != nullptr && s != &zob_abs_section) s->flags |= SEC_KEEP;
  }
  return true;
}

bool zob_elf_gc_mark_exported(zob_link_symbol *entry, void *argument) {
  auto *job = static_cast<zob_link_job *>(argument);
  if (entry->kind != ZOB_LSYM_DEFINED && entry->kind != ZOB_LSYM_DEFWEAK) return true;
  zob_elf_link_entry *h = zob_elf_entry(entry);
  unsigned visibility = h->other & 3;
  // Visibility is the low two bits of `other`, so a value of 2 is hidden and not exported. A name
  // containing '@' already carries its version, so the version script is not asked about it.
  bool exported =
      (!job->executable || job->export_dynamic) && h->defined_by_object &&
      visibility != STV_INTERNAL && visibility != STV_HIDDEN &&
      (std::strchr(entry->root.string, '@') != nullptr || job->version_info == nullptr ||
       !zob_symbol_hidden_by_version(job->version_info, entry->root.string));
  // A reference from a shared library keeps the section whatever the symbol's visibility or
  // version.
  if ((h->referenced_by_shared || exported) && entry->u.def.section != nullptr)
    entry->u.def.section->flags |= SEC_KEEP;
  return true;
}

bool _zob_elf_gc_mark_side_sections(zob_link_job *job, void *) {
  marker *m = active_marker;
  if (m == nullptr) return true;
  for (zob *input = job->inputs; input != nullptr; input = input->next_link_input) {
    if (!elf_object(input)) continue;
    bool other_marked = false, fragmented_lines = false;
    for (zob_section *s = input->sections; s != nullptr; s = s->next) {
      if ((s->flags & SEC_MADE_BY_LINKER) != 0) {
        // Linker-made sections are marked in full, relocations included, but do not set
        // other_marked: an input with nothing else live keeps no debug sections.
        if (!m->mark(s)) return false;
      } else if (marked(s)) {
        other_marked = true;
      }
      if ((s->flags & SEC_DEBUGGING) != 0 && std::strncmp(s->name, ".debug_line.", 12) == 0)
        fragmented_lines = true;
    }
    if (!other_marked) continue;
    for (zob_section *s = input->sections; s != nullptr; s = s->next) {
      zob_section *member = next_member(s);
      // A group with a single member is a ring that points to itself, and counts as alone.
      bool alone = member == nullptr || next_member(member) == member;
      bool side = (s->flags & SEC_DEBUGGING) != 0 ||
                  (s->flags & (SEC_ALLOC | SEC_LOAD | SEC_RELOC)) == 0;
      // Only the bit is set, without queueing: following the relocations of debug sections would
      // keep alive all the code they describe.
      if (alone && side) set_mark(s);
    }
    if (!fragmented_lines) continue;
    // Takes the mark back from line tables of dropped code. For `.text.foo` (9 characters) and
    // `.debug_line.text.foo` (20), the comparison starts at character 11 and matches, so the sweep
    // removes that table as well.
    for (zob_section *code = input->sections; code != nullptr; code = code->next) {
      if ((code->flags & SEC_CODE) == 0 || marked(code)) continue;
      size_t length = std::strlen(code->name);
      for (zob_section *d = input->sections; d != nullptr; d = d->next) {
        size_t dl = std::strlen(d->name);
        if ((d->flags & SEC_DEBUGGING) == 0 || !marked(d) || dl <= length ||
            std::strcmp(d->name + dl - length, code->name) != 0)
          continue;
        d->state_bits &= ~ZOB_SEC_GC_MARK;
        break;
      }
    }
  }
  return true;
}

bool zob_elf_collect_unused_sections(zob *output, zob_link_job *job) {
  const zob_elf_backend_info *b = zob_elf_backend(output);
  zob_elf_link_table *table = zob_elf_job_table(job);
  if (!b->gc_supported || table == nullptr) {
    _zob_error_handler("Warning: gc-sections option ignored");
    return true;
  }
  if (b->gc_roots_hook != nullptr && !b->gc_roots_hook(output, job)) return false;
  // Declared before the marker: the marker's cursors close first.
  local_symbol_cache locals;
  struct active_guard {
    explicit active_guard(local_symbol_cache *c) { active_locals = c; }
    ~active_guard() { active_locals = nullptr; }
  } guard(&locals);
  marker m;
  m.job = job;
  m.hook = b->gc_reloc_target_hook != nullptr ? b->gc_reloc_target_hook
                                              : _zob_elf_gc_default_mark_target;
  parse_eh_frames(job, &m);
  // Virtual tables: parents' used slots into their children, then the
  // relocations of slots nothing uses become null relocations.
  zob_elf_gc_vtable_walk vtables{false};
  // This must precede marking: a cleared relocation has r_info 0, hence symbol index 0, and
  // _zob_elf_gc_reloc_target then keeps nothing for it. The two walks are separate so that all
  // tables have their parents' slots before any relocation is cleared.
  zob_link_symbol_walk(job->symbols, _zob_elf_gc_propagate_vtable_use, &vtables);
  if (!vtables.failed)
    zob_link_symbol_walk(job->symbols, _zob_elf_gc_clear_unused_vtable_relocs, &vtables);
  if (vtables.failed) return false;
  // Runs before mark_roots so that any SEC_KEEP flag the hook sets, as zob_elf_gc_mark_exported
  // does, is seen as a root.
  if (table->dynamic_sections_created && b->gc_dynamic_ref_hook != nullptr)
    zob_link_symbol_walk(job->symbols, b->gc_dynamic_ref_hook, job);
  if (!mark_roots(job, &m)) return false;
  active_marker = &m;
  bool ok = b->gc_extra_marks_hook == nullptr || b->gc_extra_marks_hook(job, nullptr);
  active_marker = nullptr;
  if (!ok || !sweep(job)) return false;
  hide_walk walk{job};
  // Needs the final marks, and comes before the dynamic symbols are numbered again so that the
  // numbering sees the hidden ones.
  zob_link_symbol_walk(job->symbols, hide_swept_symbol, &walk);
  (void)_zob_elf_number_dynamic_symbols(output, job, nullptr);
  return true;
}

namespace {

struct got_walk {
  zob *output;
  zob_link_job *job;
  const zob_elf_backend_info *backend;
  // The next free byte of the table, shared by the local and the global pass.
  int64_t offset;
};

uint32_t got_entry_bytes(const got_walk &w, zob_link_symbol *entry, zob *input, uint64_t index) {
  if (w.backend->got_entry_size_hook != nullptr)
    return w.backend->got_entry_size_hook(w.output, w.job, entry, input, index);
  // Without a hook an entry is one address wide: 64 bits give 8 bytes.
  return w.backend->class_ops->address_bits / 8u;
}

}  // namespace

bool _zob_elf_gc_assign_symbol_got_offset(zob_link_symbol *entry, void *argument) {
  auto *w = static_cast<got_walk *>(argument);
  zob_elf_link_entry *h = zob_elf_entry(entry);
  // On entry `got` is a reference count, on return an offset or -1 for no slot. A second run would
  // take offsets for counts, so each link may do this once.
  if (h->got > 0) {
    h->got = w->offset;
    w->offset += got_entry_bytes(*w, entry, nullptr, 0);
  } else {
    h->got = -1;
  }
  return true;
}

bool zob_elf_gc_assign_got_offsets(zob *output, zob_link_job *job) {
  if (job->output != output) _zob_assert_fail("zob/elflink", 14120);
  if (zob_elf_job_table(job) == nullptr) {
    zob_set_error(zob_err_wrong_format);
    return false;
  }
  const zob_elf_backend_info *b = zob_elf_backend(output);
  // Offsets start after the reserved bytes, unless the backend makes a separate .got.plt, in which
  // case they start at 0.
  got_walk w{output, job, b, b->make_got_plt ? 0 : static_cast<int64_t>(b->got_reserved_size)};
  for (zob *input = job->inputs; input != nullptr; input = input->next_link_input) {
    if (!elf_object(input)) continue;
    zob_elf_file_info *info = zob_elf_info(input);
    auto *counts = static_cast<int64_t *>(info->local_got);
    if (counts == nullptr) continue;
    // The local counts cover the file's locals, never more symbols than
    // its table holds.
    const zob_elf_section_header &symtab = info->symtab_hdr;
    uint64_t symbols = symtab.sh_size / zob_elf_backend(input)->class_ops->sym_bytes;
    // With a table of 240 bytes, 24 per symbol, and sh_info 12, only 10 counts are read.
    uint64_t locals = std::min<uint64_t>(symtab.sh_info, symbols);
    for (uint64_t i = 0; i < locals; ++i) {
      if (counts[i] > 0) {
        // Starting at 24 with 8-byte entries, counts 2, 0, 1 become 24, -1, 32: the size of a
        // count does not matter, only whether it is above zero.
        counts[i] = w.offset;
        w.offset += got_entry_bytes(w, nullptr, input, i);
      } else {
        counts[i] = -1;
      }
    }
  }
  // Globals continue from the offset where the locals ended, so the two ranges cannot overlap.
  zob_link_symbol_walk(job->symbols, _zob_elf_gc_assign_symbol_got_offset, &w);
  return true;
}

bool zob_elf_gc_final_link(zob *output, zob_link_job *job) {
  // The offsets must be settled before the output is written; if assigning them fails, nothing is
  // written.
  return zob_elf_gc_assign_got_offsets(output, job) && zob_elf_write_linked_output(output, job);
}
