// The generic final link: the output symbol table built from every input's
// symbols and the link symbol table, then every output section filled by its
// link orders.
#include <cstdlib>
#include <cstring>

#include "zob/link/link_internal.h"

namespace {

// Builds the output's symbol vector and then fills its sections. _zob_generic_link_finish drives
// the work: each input's symbols are brought in line with the link symbol table and filtered, then
// a walk over that table adds the names not yet written, and last the link orders run. The written
// flag in the table entries joins the two symbol steps and prevents duplicates. The symbol vector
// and its capacity are shared by both steps and grow through add_output_symbol.
constexpr uint64_t FIRST_CAPACITY = 124;
constexpr uint32_t GLOBAL_LIKE_FLAGS =
    SYM_INDIRECT | SYM_WARNING | SYM_GLOBAL | SYM_CONSTRUCTOR | SYM_WEAK;

bool is_common_section(const zob_section *section) {
  return section != nullptr && (section->flags & SEC_COMMON_SYMBOLS) != 0;
}

// Undefined, indirect and common symbols count as global through their section, even if none of
// the flags is set.
bool global_like(const zob_symbol *symbol) {
  const zob_section *section = symbol->section;
  return (symbol->flags & GLOBAL_LIKE_FLAGS) != 0 || section == &zob_und_section ||
         section == &zob_ind_section || is_common_section(section);
}

// The vector lives in the output's arena: the descriptor releases it with
// the file, and no close path has to know it was grown here.
bool add_output_symbol(zob *output, uint64_t *capacity, zob_symbol *symbol) {
  // The capacity starts at 124 and doubles to 248, 496 and so on, which keeps the total copying
  // proportional to the number of symbols.
  if (output->symbol_count >= *capacity) {
    uint64_t grown = *capacity == 0 ? FIRST_CAPACITY : *capacity * 2;
    if (grown > UINT32_MAX) {
      zob_set_error(zob_err_out_of_memory);
      return false;
    }
    auto *vector =
        static_cast<zob_symbol **>(zob_alloc_array(output, grown, sizeof(zob_symbol *)));
    if (vector == nullptr) return false;
    // The first allocation has nothing to copy. Later the old vector stays behind in the arena
    // until the file is released.
    if (output->symbol_count != 0)
      std::memcpy(vector, output->symbols, output->symbol_count * sizeof(zob_symbol *));
    output->symbols = vector;
    *capacity = grown;
  }
  output->symbols[output->symbol_count++] = symbol;
  return true;
}

// ZOB_STRIP_SOME keeps just the names in keep_list; with no list, or for a symbol without a name,
// the answer is to drop it.
bool keep_listed(const zob_link_job *job, const char *name) {
  if (job->strip == ZOB_STRIP_ALL) return false;
  if (job->strip != ZOB_STRIP_SOME) return true;
  return job->keep_list != nullptr && name != nullptr &&
         zob_hash_find(job->keep_list, name, false, false) != nullptr;
}

zob_link_symbol *resolution_of(zob *input, zob_link_job *job, zob_symbol *symbol) {
  // A back end that adds symbols from its own tables leaves the word empty:
  // its symbols are found by name, as locals are.
  if (global_like(symbol) && symbol->format_word.p != nullptr)
    return static_cast<zob_link_symbol *>(symbol->format_word.p);
  // Constructor symbols and nameless ones have no entry to look up, so they keep the value and
  // section the input gave them.
  if ((symbol->flags & SYM_CONSTRUCTOR) != 0 || symbol->name == nullptr) return nullptr;
  // References go through the wrapping lookup and may lead to another name; a definition is looked
  // up under the name it carries.
  if (symbol->section == &zob_und_section)
    return zob_link_symbol_find_wrapped(input, job, symbol->name, false, false, true);
  return zob_link_symbol_find(job->symbols, symbol->name, false, false, true);
}

// Copies the link symbol's resolution into the input symbol.  An entry no
// definition ever reached (a hostile file's) leaves the symbol as it is.
void take_resolution(zob_symbol *symbol, zob_link_symbol *entry) {
  switch (entry->kind) {
    case ZOB_LSYM_NEW:
    case ZOB_LSYM_UNDEFINED:
    case ZOB_LSYM_WARNING:
      break;
    case ZOB_LSYM_UNDEFWEAK:
      symbol->flags |= SYM_WEAK;
      break;
    case ZOB_LSYM_DEFINED:
    case ZOB_LSYM_DEFWEAK:
      // The symbol takes the binding of the entry, and then its value and section, so a reference
      // in this input ends up describing the definition that won.
      symbol->flags |= entry->kind == ZOB_LSYM_DEFINED ? SYM_GLOBAL : SYM_WEAK;
      symbol->flags &= ~SYM_CONSTRUCTOR;
      symbol->value = entry->u.def.value;
      symbol->section = entry->u.def.section;
      break;
    case ZOB_LSYM_COMMON:
      // For a common symbol the value is its size, not an address.
      symbol->value = entry->u.common.size;
      symbol->flags |= SYM_GLOBAL;
      if (!is_common_section(symbol->section)) {
        if (symbol->section != &zob_und_section) _zob_assert_fail("zob/linker", 2280);
        // Without common info there is no particular section to use, and the general common
        // section serves instead.
        symbol->section = entry->u.common.info != nullptr ? entry->u.common.info->section
                                                          : &zob_com_section;
      }
      break;
    default:
      _zob_internal_abort("zob/linker", 2254, "_zob_generic_link_output_symbols");
  }
}

// Decides by the discard mode of the job. The symbol's section must not be null here, as its flags
// are read for the merge mode.
bool local_wanted(zob *output, const zob_link_job *job, zob_symbol *symbol) {
  if ((symbol->flags & SYM_WARNING) != 0) return false;
  uint32_t discard = job->discard;
  // The merge mode is reduced to one of the simpler two: labels in mergeable sections are
  // discarded in a final link, while a relocatable link or another section keeps its locals.
  if (discard == ZOB_DISCARD_SEC_MERGE)
    discard = !job->relocatable && (symbol->section->flags & SEC_MERGE) != 0 ? ZOB_DISCARD_L
                                                                              : ZOB_DISCARD_NONE;
  switch (discard) {
    case ZOB_DISCARD_NONE:
      return true;
    case ZOB_DISCARD_L:
      // Which names count as local labels depends on the format, so the symbol's own file is asked
      // and the output just when it has no owner.
      return !zob_is_local_symbol_label(symbol->owner != nullptr ? symbol->owner : output, symbol);
    default:
      return false;
  }
}

// The order of the tests matters: globals are settled before the section tests, and debugging
// symbols before the local ones, so a symbol with both flags follows the strip mode and not the
// discard mode.
bool wanted(zob *output, zob *input, const zob_link_job *job, zob_symbol *symbol) {
  if (!keep_listed(job, symbol->name)) return false;
  // A global is written at this point just when this input owns it and SYM_NOT_AT_END asks for it;
  // the others are left to the walk over the link symbol table.
  if ((symbol->flags & (SYM_GLOBAL | SYM_WEAK)) != 0)
    return symbol->owner == input && (symbol->flags & SYM_NOT_AT_END) != 0;
  if (symbol->section == &zob_ind_section) return false;
  if ((symbol->flags & SYM_DEBUGGING) != 0) return job->strip == ZOB_STRIP_NONE;
  // Undefined and common symbols are not written from an input; their table entries are written
  // later, once for the whole link.
  if (symbol->section == &zob_und_section || is_common_section(symbol->section)) return false;
  if ((symbol->flags & SYM_LOCAL) != 0) return local_wanted(output, job, symbol);
  if ((symbol->flags & SYM_CONSTRUCTOR) != 0) return job->strip != ZOB_STRIP_ALL;
  // Flags 0 (a plug-in's placeholder, or what a hostile file gives) stay out.
  return false;
}

// Answers without walking the list: a section is in it if its predecessor points back to it, or,
// with no predecessor, if it is the head.
bool in_section_list(const zob *output, const zob_section *section) {
  if (section->prev != nullptr) return section->prev->next == section;
  return output->sections == section;
}

// An output section taken out of the output's list drops its symbols.
bool section_removed(const zob *output, const zob_section *section) {
  // The absolute section belongs to no output list, so it must not be taken for a removed one.
  if (section == &zob_abs_section) return false;
  const zob_section *out = section->output_section;
  return out != nullptr && out->owner == output && !in_section_list(output, out);
}

// Adds at most one symbol named after the input file, placed at its first section that goes to
// object_symbols_section. An input with no such section adds none, which is not an error.
bool add_file_symbol(zob *output, zob *input, zob_link_job *job, uint64_t *capacity) {
  for (zob_section *s = input->sections; s != nullptr; s = s->next) {
    if (s->output_section != job->object_symbols_section) continue;
    zob_symbol *symbol = input->target->new_symbol(input);
    if (symbol == nullptr) return false;
    symbol->name = input->filename;
    symbol->value = 0;
    symbol->flags = SYM_LOCAL | SYM_FILE;
    symbol->section = s;
    return add_output_symbol(output, capacity, symbol);
  }
  return true;
}

// The state handed through the walk's untyped pointer. failed tells a walk that stopped on an
// error from one that reached the end.
struct global_walk {
  zob *output;
  zob_link_job *job;
  uint64_t *capacity;
  bool failed;
};

}  // namespace

// Overwrites the symbol with what the link table knows about the name. Unlike take_resolution it
// turns an undefined entry into an undefined symbol, as it also has to fill symbols freshly made
// for the output.
void set_symbol_from_hash(zob_symbol *symbol, zob_link_symbol *entry) {
  switch (entry->kind) {
    case ZOB_LSYM_NEW:
      // A symbol without a section was just created for a name nothing defined; it becomes an
      // absolute constructor symbol of value 0.
      if (symbol->section == nullptr) {
        symbol->flags |= SYM_CONSTRUCTOR;
        symbol->section = &zob_abs_section;
        symbol->value = 0;
      } else if ((symbol->flags & SYM_CONSTRUCTOR) == 0) {
        _zob_assert_fail("zob/linker", 2407);
      }
      break;
    case ZOB_LSYM_UNDEFINED:
    case ZOB_LSYM_UNDEFWEAK:
      symbol->section = &zob_und_section;
      symbol->value = 0;
      if (entry->kind == ZOB_LSYM_UNDEFWEAK) symbol->flags |= SYM_WEAK;
      break;
    case ZOB_LSYM_DEFINED:
    case ZOB_LSYM_DEFWEAK:
      symbol->section = entry->u.def.section;
      symbol->value = entry->u.def.value;
      if (entry->kind == ZOB_LSYM_DEFWEAK) symbol->flags |= SYM_WEAK;
      break;
    case ZOB_LSYM_COMMON:
      symbol->value = entry->u.common.size;
      if (!is_common_section(symbol->section)) {
        // A fresh symbol has no section yet, so null is as acceptable here as undefined; any other
        // section is reported.
        if (symbol->section != nullptr && symbol->section != &zob_und_section)
          _zob_assert_fail("zob/linker", 2440);
        symbol->section = entry->u.common.info != nullptr ? entry->u.common.info->section
                                                          : &zob_com_section;
      }
      break;
    case ZOB_LSYM_INDIRECT:
    case ZOB_LSYM_WARNING:
      break;
    default:
      _zob_internal_abort("zob/linker", 2400, "set_symbol_from_hash");
  }
}

bool _zob_generic_link_output_symbols(zob *output, zob *input, zob_link_job *job,
                                      uint64_t *capacity) {
  // The symbols must be loaded before anything else here, since the loop reads input->symbols
  // directly.
  if (!zob_link_ensure_symbols(input)) return false;
  if (job->object_symbols_section != nullptr && !add_file_symbol(output, input, job, capacity))
    return false;

  for (uint32_t i = 0; i < input->symbol_count; i++) {
    zob_symbol *symbol = input->symbols[i];
    // A null slot ends the list early, even if symbol_count is larger.
    if (symbol == nullptr) break;
    if (symbol->section == nullptr) continue;  // nothing to place it by
    zob_link_symbol *entry = resolution_of(input, job, symbol);
    if (entry != nullptr) {
      auto *generic = reinterpret_cast<zob_generic_link_symbol *>(entry);
      // One shared symbol can stand for the name just when input and output use the same target
      // and the table is of kind 0. Storing it back into the slot lets whatever refers to this
      // input symbol reach the shared one.
      if (input->target == output->target && job->symbols->kind == 0 &&
          generic->canonical != nullptr) {
        symbol = generic->canonical;
        input->symbols[i] = symbol;
      }
      zob_link_symbol *resolved = entry;
      // An indirect entry is followed for one step. The symbol becomes global and takes value and
      // section just when the entry behind the alias is a definition.
      if (resolved->kind == ZOB_LSYM_INDIRECT && resolved->u.alias.link != nullptr) {
        resolved = resolved->u.alias.link;
        symbol->flags |= SYM_GLOBAL;
        symbol->flags &= ~SYM_CONSTRUCTOR;
        if (resolved->kind == ZOB_LSYM_DEFINED || resolved->kind == ZOB_LSYM_DEFWEAK) {
          symbol->value = resolved->u.def.value;
          symbol->section = resolved->u.def.section;
        }
      } else {
        take_resolution(symbol, resolved);
      }
    }

    // The filter runs after the resolution because it reads the flags and the section that the
    // resolution may have changed.
    if (!wanted(output, input, job, symbol)) continue;
    if (section_removed(output, symbol->section)) continue;
    if (!add_output_symbol(output, capacity, symbol)) return false;
    // Marks the name as done, so that the walk over the link symbol table does not write it a
    // second time. Symbols filtered out above stay unmarked and get their chance there.
    if (entry != nullptr) reinterpret_cast<zob_generic_link_symbol *>(entry)->written = 1;
  }
  return true;
}

// Called for the entries of the link table after all inputs have been handled. Returning true
// continues the walk, also for names that are skipped; false stops it and comes with failed set.
bool _zob_generic_link_write_global_symbol(zob_link_symbol *entry, void *data) {
  auto *walk = static_cast<global_walk *>(data);
  auto *generic = reinterpret_cast<zob_generic_link_symbol *>(entry);
  if (generic->written != 0) return true;
  // Set before the strip test, so a stripped name counts as handled too.
  generic->written = 1;
  if (!keep_listed(walk->job, entry->root.string)) return true;

  zob_symbol *symbol = generic->canonical;
  if (symbol == nullptr) {
    symbol = walk->output->target->new_symbol(walk->output);
    if (symbol == nullptr) {
      walk->failed = true;
      return false;
    }
    symbol->name = entry->root.string;
    // The flags start empty and the section is not set here, so that set_symbol_from_hash fills
    // the symbol from the entry alone.
    symbol->flags = 0;
    // Relocation orders against the name find the written symbol here.
    generic->canonical = symbol;
  }
  set_symbol_from_hash(symbol, entry);
  // Added whatever the kind of the entry, so a weak definition carries both SYM_WEAK and
  // SYM_GLOBAL.
  symbol->flags |= SYM_GLOBAL;
  // Out of memory ends the link rather than the process.
  if (!add_output_symbol(walk->output, walk->capacity, symbol)) {
    walk->failed = true;
    return false;
  }
  return true;
}

// Counts just the orders that are relocations themselves; those inside input sections copied by
// indirect orders are not included.
uint32_t zob_link_order_reloc_count(const zob_link_order_entry *first) {
  uint32_t count = 0;
  for (const zob_link_order_entry *o = first; o != nullptr; o = o->next)
    if (o->kind == ZOB_LO_SECTION_RELOC || o->kind == ZOB_LO_SYMBOL_RELOC) count++;
  return count;
}

namespace {

// Runs before any symbol is handled, so the mark is already on each input section that an indirect
// order will copy.
void mark_copied_sections(zob *output) {
  for (zob_section *out = output->sections; out != nullptr; out = out->next)
    for (zob_link_order_entry *o = out->link_order_head; o != nullptr; o = o->next)
      if (o->kind == ZOB_LO_INDIRECT && o->u.indirect.section != nullptr)
        o->u.indirect.section->state_bits |= ZOB_SEC_LINKER_MARK;
}

// The relocations an indirect order brings: the input section's own, read
// in full against the input's symbols.
bool count_input_relocs(zob_section *input_section, uint64_t *count) {
  zob *input = input_section->owner;
  // A section that belongs to no file has no relocations to read and adds nothing.
  if (input == nullptr) return true;
  // The size is in bytes and covers the pointer table; a negative value means failure.
  int64_t size = zob_reloc_table_size(input, input_section);
  if (size < 0) return false;
  auto **relocs = static_cast<zob_reloc_entry **>(zob_alloc_heap(static_cast<uint64_t>(size)));
  if (relocs == nullptr) return false;
  if (!zob_link_ensure_symbols(input)) {
    free(relocs);
    return false;
  }
  int64_t read = zob_read_relocs(input, input_section, relocs, input->symbols);
  free(relocs);
  if (read < 0) return false;
  // A difference from the section's own count is reported, and the number actually read is the one
  // added.
  if (static_cast<uint64_t>(read) != input_section->reloc_count)
    _zob_assert_fail("zob/linker", 2073);
  *count += static_cast<uint64_t>(read);
  return true;
}

// Reserves room per output section. Two relocation orders and one indirect order whose input
// section has 5 relocations need 7 slots.
bool prepare_output_relocs(zob *output) {
  for (zob_section *out = output->sections; out != nullptr; out = out->next) {
    uint64_t count = 0;
    for (zob_link_order_entry *o = out->link_order_head; o != nullptr; o = o->next) {
      if (o->kind == ZOB_LO_SECTION_RELOC || o->kind == ZOB_LO_SYMBOL_RELOC)
        count++;
      else if (o->kind == ZOB_LO_INDIRECT && o->u.indirect.section != nullptr &&
               !count_input_relocs(o->u.indirect.section, &count))
        return false;
    }
    // Sections without relocations get no vector and keep their flags, so SEC_RELOC is added just
    // where there is something to hold.
    if (count == 0) continue;
    if (count > UINT32_MAX) {
      zob_set_error(zob_err_out_of_memory);
      return false;
    }
    auto **relocs =
        static_cast<zob_reloc_entry **>(zob_alloc_array(output, count, sizeof(zob_reloc_entry *)));
    if (relocs == nullptr) return false;
    out->output_relocs = relocs;
    out->flags |= SEC_RELOC;
    // The vector has its full size, but the count restarts at zero because none of its slots is
    // filled yet.
    out->reloc_count = 0;
  }
  return true;
}

bool run_link_orders(zob *output, zob_link_job *job) {
  for (zob_section *out = output->sections; out != nullptr; out = out->next)
    for (zob_link_order_entry *o = out->link_order_head; o != nullptr; o = o->next) {
      // Each case below sets ok, the default one included, so it needs no initial value.
      bool ok;
      switch (o->kind) {
        case ZOB_LO_SECTION_RELOC:
        case ZOB_LO_SYMBOL_RELOC:
          ok = _zob_generic_reloc_link_order(output, job, out, o);
          break;
        case ZOB_LO_INDIRECT:
          ok = _zob_link_order_copy_section(output, job, out, o, true);
          break;
        default:
          ok = _zob_default_link_order(output, job, out, o);
          break;
      }
      // The first failing order ends the link; sections filled before it stay written.
      if (!ok) return false;
    }
  return true;
}

}  // namespace

bool _zob_generic_link_finish(zob *output, zob_link_job *job) {
  // The vector is built from nothing: the null pointer, the zero count and the zero capacity
  // belong together and make the first added symbol allocate.
  output->symbols = nullptr;
  output->symbol_count = 0;
  uint64_t capacity = 0;

  mark_copied_sections(output);
  for (zob *input = job->inputs; input != nullptr; input = input->next_link_input)
    if (!_zob_generic_link_output_symbols(output, input, job, &capacity)) return false;

  // The walk comes after the inputs, as it relies on their written marks to find the names still
  // to be added.
  global_walk walk{output, job, &capacity, false};
  zob_link_symbol_walk(job->symbols, _zob_generic_link_write_global_symbol, &walk);
  if (walk.failed) return false;

  // The terminating null is not counted.
  if (!add_output_symbol(output, &capacity, nullptr)) return false;
  // The null is added through the normal path so that the vector grows if it is full. With 124
  // symbols in 124 slots it grows to 248, and the count goes to 125 and back to 124.
  output->symbol_count--;

  // Just a relocatable link keeps relocations in its output. The vectors must exist before the
  // link orders run, as the relocation orders are among them.
  if (job->relocatable && !prepare_output_relocs(output)) return false;
  return run_link_orders(output, job);
}
