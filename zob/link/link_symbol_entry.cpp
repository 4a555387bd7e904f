// How a symbol enters the global table of a link: the table of actions by
// the new symbol's row and the entry's current kind, and the walk over a
// file's symbols.
#include <cstring>

#include "zob/link/link_internal.h"

namespace {

// Enters symbols into a link's global table and settles each against what the table already holds.
// A file's symbols are loaded once, filtered and passed one by one to
// _zob_generic_link_add_one_symbol, which classes the symbol as a row, finds or makes its entry
// and leaves the rest to run_actions. That looks up an action by row and entry kind; the action
// changes the entry, calls a hook of the job, or steps along an alias and looks up again. Entries
// and the undefined list are shared by the whole link, so the outcome depends on the order in
// which files are entered.
enum link_row : uint32_t {
  ROW_UNDEFINED,
  ROW_UNDEFWEAK,
  ROW_DEFINED,
  ROW_DEFWEAK,
  ROW_COMMON,
  ROW_INDIRECT,
  ROW_WARNING,
  ROW_SET,
};

// REFC, WARNC and CYCLE step to the aliased entry and consult the table again; IND and CIND
// consult it again when they replace an entry that was not new. The other actions end the run.
enum link_action : uint32_t {
  FAIL, UND, WEAK, DEF, DEFW, COM, REF, CREF, CDEF, NOACT, BIG,
  MDEF, MIND, IND, CIND, SET, MWARN, WARN, CWARN, CYCLE, REFC, WARNC,
};

// Rows: the new symbol; columns: the entry's kind, new to warning.
constexpr uint32_t action_table[8][8] = {
    {UND, NOACT, UND, REF, REF, NOACT, REFC, WARNC},
    {WEAK, NOACT, NOACT, REF, REF, NOACT, REFC, WARNC},
    {DEF, DEF, DEF, MDEF, DEF, CDEF, MDEF, CYCLE},
    {DEFW, DEFW, DEFW, NOACT, NOACT, NOACT, NOACT, CYCLE},
    {COM, COM, COM, CREF, COM, BIG, REFC, WARNC},
    {IND, IND, IND, MDEF, IND, CIND, MIND, CYCLE},
    {MWARN, WARN, WARN, CWARN, CWARN, WARN, CWARN, NOACT},
    {SET, SET, SET, SET, SET, SET, CYCLE, CYCLE},
};

constexpr uint32_t SYM_OLD_COMMON = 0x200;
constexpr char CONSTRUCTOR_PREFIX[] = "GLOBAL_";
// sizeof counts the ending zero, so this is 8 - 1 = 7.
constexpr size_t CONSTRUCTOR_PREFIX_LENGTH = sizeof CONSTRUCTOR_PREFIX - 1;

bool is_common_section(const zob_section *section) {
  return (section->flags & SEC_COMMON_SYMBOLS) != 0;
}

// The order of the tests decides symbols that fit several rows. A weak symbol in a common section
// becomes ROW_DEFWEAK, because the weak test comes before the common one, and an indirect symbol
// stays indirect whatever other flags it has.
link_row row_of(uint32_t flags, const zob_section *section) {
  if (section == &zob_ind_section || (flags & SYM_INDIRECT) != 0) return ROW_INDIRECT;
  if ((flags & SYM_WARNING) != 0) return ROW_WARNING;
  if ((flags & SYM_CONSTRUCTOR) != 0) return ROW_SET;
  if (section == &zob_und_section)
    return (flags & SYM_WEAK) != 0 ? ROW_UNDEFWEAK : ROW_UNDEFINED;
  if ((flags & SYM_WEAK) != 0) return ROW_DEFWEAK;
  if (is_common_section(section)) return ROW_COMMON;
  return ROW_DEFINED;
}

// The last entry of the undefined list has a null undefined_next just like an unlisted one, so the
// tail has to be compared as well.
bool is_referenced(const zob_link_symbol_table *table, const zob_link_symbol *entry) {
  return entry->undefined_next != nullptr || table->undefined_tail == entry;
}

// An entry that is not on the undefined list is linked to itself, which serves purely as a mark:
// the list's head and tail are left alone.
void mark_referenced(zob_link_symbol_table *table, zob_link_symbol *entry) {
  if (!is_referenced(table, entry)) entry->undefined_next = entry;
}

// "_GLOBAL_$I$name" and the like, with any number of leading '_' and any
// separator character: 'I' for a constructor, 'D' for a destructor.
bool constructor_kind(const char *name, bool *constructor) {
  if (name[0] != '_') return false;
  const char *s = name + 1;
  while (*s == '_') s++;
  if (strncmp(s, CONSTRUCTOR_PREFIX, CONSTRUCTOR_PREFIX_LENGTH) != 0) return false;
  // For "_GLOBAL_$I$name" this points at "$I$name": the separator, the letter, and the separator
  // again.
  const char *rest = s + CONSTRUCTOR_PREFIX_LENGTH;
  // The checks go left to right so that none reads past the ending zero: rest[1] is read only if
  // rest[0] is not zero, and rest[2] only if rest[1] is 'I' or 'D'.
  if (rest[0] == 0) return false;
  char c = rest[1];
  if ((c != 'I' && c != 'D') || rest[0] != rest[2]) return false;
  *constructor = c == 'I';
  return true;
}

// The arguments of one add, bundled for the actions. `string` depends on the row: the name of the
// target for an indirect symbol, the text for a warning. For a common symbol `value` is its size.
struct entry_call {
  zob_link_job *job;
  zob *file;
  const char *name;
  uint32_t flags;
  zob_section *section;
  uint64_t value;
  const char *string;
  bool copy;
  bool collect;
  zob_link_symbol **place;
};

// Overwrites the entry with the new definition. With `collect` set, a name that constructor_kind
// accepts is also reported through a hook, whose result becomes this function's result. The
// earlier kind has to be saved before it is overwritten, as the check for a replaced weak
// definition needs it.
bool define(const entry_call &c, zob_link_symbol *entry, zob_link_symbol_kind kind) {
  zob_link_symbol_kind before = entry->kind;
  entry->kind = kind;
  entry->u.def.section = c.section;
  entry->u.def.value = c.value;
  bool constructor = false;
  if (!c.collect || !constructor_kind(entry->root.string, &constructor)) return true;
  // The weak definition was reported already; a second report would give
  // the link the same constructor twice.
  if (before == ZOB_LSYM_DEFWEAK) {
    _zob_assert_fail("zob/linker", 1720);
    return true;
  }
  return _zob_link_call_hook(c.job, &zob_link_hooks::constructor_seen, constructor,
                             entry->root.string, c.file, c.section, c.value);
}

// Points the entry at `target`, refusing a chain of aliases that leads
// back to it.
bool make_indirect(const entry_call &c, zob_link_symbol *entry, bool *again) {
  zob_link_symbol_table *table = c.job->symbols;
  // The target is looked up through the wrap list and created when absent, so an alias may name a
  // symbol that no file has mentioned yet.
  zob_link_symbol *target = zob_link_symbol_find_wrapped(c.file, c.job, c.string, true,
                                                         c.copy, false);
  if (target == nullptr) return false;
  // The walk starts at the target and ends at the first entry that is no alias. If A is already an
  // alias of B, making B an alias of A walks A, then B, meets the entry itself and fails before
  // anything in it is changed.
  zob_link_symbol *step = target;
  for (uint64_t n = 0; step != nullptr && n <= table->table.count; n++) {
    if (step == entry) {
      _zob_error_handler("%B: indirect symbol `%s' to `%s' is a loop", c.file, c.name,
                         c.string);
      zob_set_error(zob_err_invalid_op);
      return false;
    }
    if (step->kind != ZOB_LSYM_INDIRECT && step->kind != ZOB_LSYM_WARNING) break;
    step = step->u.alias.link;
  }
  // A target created just now is still new. The alias counts as a reference to it from this file,
  // so it becomes undefined and joins the undefined list.
  if (target->kind == ZOB_LSYM_NEW) {
    target->kind = ZOB_LSYM_UNDEFINED;
    target->u.undef.referrer = c.file;
    zob_link_undefined_push(table, target);
  }
  zob_link_symbol_kind before = entry->kind;
  entry->kind = ZOB_LSYM_INDIRECT;
  entry->u.alias.link = target;
  entry->u.alias.warning = nullptr;
  *again = before != ZOB_LSYM_NEW;
  return true;
}

// A warning entry standing for `entry`, in its place in the table.
bool make_warning(const entry_call &c, zob_link_symbol *entry) {
  zob_name_hash *hash = &c.job->symbols->table;
  // Passing no entry makes the table's own maker allocate one, so it has the full size this table
  // uses. The assignment that follows copies just the zob_link_symbol part, and fields a larger
  // entry type adds keep their fresh values.
  zob_name_hash_entry *made = hash->newfunc(nullptr, hash, entry->root.string);
  if (made == nullptr) return false;
  auto *warning = reinterpret_cast<zob_link_symbol *>(made);
  *warning = *entry;
  warning->kind = ZOB_LSYM_WARNING;
  warning->u.alias.link = entry;
  const char *text = c.string;
  // Without `copy` the caller's text is kept by pointer and must outlive the table's use of it.
  // With `copy` it goes into the table's memory; if that fails, the old entry is still in place.
  if (c.copy && text != nullptr) {
    size_t length = strlen(text) + 1;
    auto *kept = static_cast<char *>(zob_hash_alloc_mem(hash, length));
    if (kept == nullptr) return false;
    memcpy(kept, text, length);
    text = kept;
  }
  warning->u.alias.warning = text;
  zob_hash_replace(hash, &entry->root, &warning->root);
  // The caller must get the entry that is now in the table, not the one hidden behind it.
  if (c.place != nullptr) *c.place = warning;
  return true;
}

bool duplicate_common(const entry_call &c, zob_link_symbol *entry, zob_link_symbol_kind kind,
                      uint64_t size) {
  return _zob_link_call_hook(c.job, &zob_link_hooks::duplicate_common, entry, c.file, kind,
                             size);
}

bool duplicate_definition(const entry_call &c, zob_link_symbol *entry) {
  return _zob_link_call_hook(c.job, &zob_link_hooks::duplicate_definition, entry, c.file,
                             c.section, c.value);
}

bool warning_seen(const entry_call &c, const char *text, zob_link_symbol *entry, zob *owner) {
  return _zob_link_call_hook(c.job, &zob_link_hooks::warning_seen, text, entry->root.string,
                             owner, static_cast<zob_section *>(nullptr), uint64_t{0});
}

// The list is searched without creating, so asking about a name never adds it.
bool noticed(const zob_link_job *job, const char *name) {
  if (job->notice_all) return true;
  return job->notice_list != nullptr &&
         zob_hash_find(job->notice_list, name, false, false) != nullptr;
}

// Performs the actions from `entry` on; false fails the entry.
bool run_actions(const entry_call &c, link_row row, zob_link_symbol *entry) {
  zob_link_symbol_table *table = c.job->symbols;
  // Every action that goes on moves along a chain of aliases, which cannot
  // be longer than the table.
  for (uint64_t steps = 0; steps <= uint64_t{table->table.count} + 2; steps++) {
    bool again = false;
    // The action table has eight columns, so a larger kind would index past its row. A null entry
    // comes from an alias without a link, followed in the previous round.
    if (entry == nullptr || entry->kind > ZOB_LSYM_WARNING) {
      _zob_assert_fail("zob/linker", 1641);
      zob_set_error(zob_err_bad_value);
      return false;
    }
    switch (static_cast<link_action>(action_table[row][entry->kind])) {
      case FAIL:
        _zob_internal_abort("zob/linker", 1641, "_zob_generic_link_add_one_symbol");
      case UND:
        // The referrer is the file named as the owner if a warning is later reported for this
        // still undefined symbol.
        entry->kind = ZOB_LSYM_UNDEFINED;
        entry->u.undef.referrer = c.file;
        zob_link_undefined_push(table, entry);
        break;
      case WEAK:
        // Unlike UND, this does not put the entry on the undefined list.
        entry->kind = ZOB_LSYM_UNDEFWEAK;
        entry->u.undef.referrer = c.file;
        break;
      case DEF:
        if (!define(c, entry, ZOB_LSYM_DEFINED)) return false;
        break;
      case DEFW:
        if (!define(c, entry, ZOB_LSYM_DEFWEAK)) return false;
        break;
      case COM:
        // This must be tested before the kind is overwritten. An entry that was undefined is
        // already on the list from UND, so just a new one is pushed.
        if (entry->kind == ZOB_LSYM_NEW) zob_link_undefined_push(table, entry);
        entry->kind = ZOB_LSYM_COMMON;
        // _zob_link_make_common allocates the common data when this pointer is null, and the
        // entry's earlier kind may have left other data in `u`.
        entry->u.common.info = nullptr;
        if (!_zob_link_make_common(table, entry, c.file, c.section, c.value)) return false;
        break;
      case REF:
        mark_referenced(table, entry);
        break;
      case CREF:
        // The existing definition wins over the new common symbol; the hook is merely told of the
        // meeting.
        if (!duplicate_common(c, entry, ZOB_LSYM_COMMON, c.value)) return false;
        break;
      case CDEF:
        if (entry->kind != ZOB_LSYM_COMMON) _zob_assert_fail("zob/linker", 1663);
        // The hook runs first so that it still sees the entry as common, with its old size; define
        // then overwrites it.
        if (!duplicate_common(c, entry, ZOB_LSYM_DEFINED, 0)) return false;
        if (!define(c, entry, ZOB_LSYM_DEFINED)) return false;
        break;
      case NOACT:
        break;
      case BIG:
        if (entry->kind != ZOB_LSYM_COMMON) _zob_assert_fail("zob/linker", 1792);
        if (!duplicate_common(c, entry, ZOB_LSYM_COMMON, c.value)) return false;
        // The larger common symbol wins. With 8 bytes held, a new size of 16 replaces size,
        // alignment and section, while 4 or another 8 changes nothing.
        if (c.value > entry->u.common.size &&
            !_zob_link_make_common(table, entry, c.file, c.section, c.value))
          return false;
        break;
      case MDEF:
        if (!duplicate_definition(c, entry)) return false;
        break;
      case MIND:
        // Repeating an alias to a target of the same name is no conflict and ends the run quietly.
        if (entry->u.alias.link != nullptr && c.string != nullptr &&
            strcmp(entry->u.alias.link->root.string, c.string) == 0)
          break;
        if (!duplicate_definition(c, entry)) return false;
        break;
      case CIND:
        if (entry->kind != ZOB_LSYM_COMMON) _zob_assert_fail("zob/linker", 1853);
        if (!duplicate_common(c, entry, ZOB_LSYM_INDIRECT, 0)) return false;
        [[fallthrough]];
      case IND:
        if (!make_indirect(c, entry, &again)) return false;
        // The replaced entry may already have been referred to, so that reference is passed on. As
        // an undefined row, the next round finds the entry indirect, takes REFC and steps to the
        // target, which is then treated as referenced.
        if (again) row = ROW_UNDEFINED;
        break;
      case SET:
        // The entry itself is not changed, so one created for a set element can still be new
        // afterwards; enter_symbols tests for that.
        if (!_zob_link_call_hook(c.job, &zob_link_hooks::set_element_added, entry,
                                 zob_reloc_id{ZOB_RELOC_CTOR}, c.file, c.section, c.value))
          return false;
        break;
      case MWARN:
        if (!make_warning(c, entry)) return false;
        break;
      case WARN:
        if (!warning_seen(c, c.string, entry, _zob_link_symbol_owner(entry))) return false;
        break;
      case CWARN:
        // A symbol already referred to is warned about at once. Otherwise a warning entry takes
        // its place and waits for the first reference, which reaches it through WARNC.
        if (is_referenced(table, entry)) {
          if (!warning_seen(c, c.string, entry, _zob_link_symbol_owner(entry))) return false;
        } else if (!make_warning(c, entry)) {
          return false;
        }
        break;
      case REFC:
        // The alias is marked too, not just the target, so that a later warning symbol can tell
        // that this name was used.
        mark_referenced(table, entry);
        entry = entry->u.alias.link;
        again = true;
        break;
      case WARNC:
        if (entry->u.alias.warning != nullptr) {
          if (!warning_seen(c, entry->u.alias.warning, entry, c.file)) return false;
          // A warning is given once.
          entry->u.alias.warning = nullptr;
        }
        [[fallthrough]];
      case CYCLE:
        // Definitions take this path through a warning entry without setting it off, since
        // defining a symbol is not a use of it.
        entry = entry->u.alias.link;
        again = true;
        break;
    }
    if (!again) return true;
  }
  // Only a chain of aliases that loops gets here.
  _zob_error_handler("%B: indirect symbol `%s' to `%s' is a loop", c.file, c.name,
                     c.string != nullptr ? c.string : c.name);
  zob_set_error(zob_err_invalid_op);
  return false;
}

}  // namespace

// Sets size, alignment and section of a common symbol, for a new one as well as for a larger one
// replacing it. The data block is allocated once and reused on later calls. The entry's info
// pointer must be null or valid on entry.
bool _zob_link_make_common(zob_link_symbol_table *table, zob_link_symbol *entry, zob *z,
                           zob_section *section, uint64_t size) {
  zob_link_common *info = entry->u.common.info;
  if (info == nullptr) {
    info = static_cast<zob_link_common *>(zob_hash_alloc_mem(&table->table, sizeof *info));
    if (info == nullptr) return false;
    entry->u.common.info = info;
  }
  entry->u.common.size = size;
  uint32_t power = zob_log2(size);
  // The alignment follows the size up to 16 bytes: size 8 gives power 3, and size 64 would give 6
  // but is held at 4.
  info->alignment_power = power > 4 ? 4 : power;
  // The common section must belong to this file. The shared one is replaced by the file's own
  // "COMMON", and another file's section by one of the same name here. A section this file already
  // owns is used as it is.
  if (section == &zob_com_section) {
    section = zob_section_get_or_create(z, "COMMON");
    if (section == nullptr) return false;
    section->flags |= SEC_ALLOC;
  } else if (section->owner != z) {
    // The name must live as long as this file.
    size_t length = strlen(section->name) + 1;
    auto *name = static_cast<char *>(zob_alloc(z, length));
    if (name == nullptr) return false;
    memcpy(name, section->name, length);
    section = zob_section_get_or_create(z, name);
    if (section == nullptr) return false;
    section->flags |= SEC_ALLOC;
  }
  info->section = section;
  return true;
}

bool _zob_generic_link_add_one_symbol(zob_link_job *job, zob *z, const char *name,
                                      uint32_t flags, zob_section *section, uint64_t value,
                                      const char *string, bool copy, bool collect,
                                      zob_link_symbol **place) {
  if (section == nullptr) {
    _zob_assert_fail("zob/linker", 1581);
    if (place != nullptr) *place = nullptr;
    zob_set_error(zob_err_bad_value);
    return false;
  }
  link_row row = row_of(flags, section);
  // A caller that already has the entry passes it in through `place`, which skips the lookup.
  zob_link_symbol *entry = place != nullptr ? *place : nullptr;
  if (entry == nullptr) {
    // Just references go through the wrap list. With "malloc" wrapped, a reference lands on
    // "__wrap_malloc", while a definition of "malloc" is still entered under its own name.
    if (row == ROW_UNDEFINED || row == ROW_UNDEFWEAK)
      entry = zob_link_symbol_find_wrapped(z, job, name, true, copy, false);
    else
      entry = zob_link_symbol_find(job->symbols, name, true, copy, false);
    if (entry == nullptr) {
      if (place != nullptr) *place = nullptr;
      return false;
    }
  }
  // The hook runs before any action, so it sees the entry as it stood before this symbol.
  if (noticed(job, name) &&
      !_zob_link_call_hook(job, &zob_link_hooks::symbol_noticed, entry, z, section, value,
                           flags, string))
    return false;
  // This has to come before the actions, because make_warning may replace the stored entry with
  // the warning entry.
  if (place != nullptr) *place = entry;
  entry_call call{job, z, name, flags, section, value, string, copy, collect, place};
  return run_actions(call, row, entry);
}

// Loads the file's symbols on the first call; later calls return at once. The vector is stored
// only after it was filled, so a failed load leaves the file looking unloaded.
bool zob_link_ensure_symbols(zob *z) {
  if (z->symbols != nullptr) return true;
  int64_t bound = z->target->symbol_table_size(z);
  if (bound < 0) return false;
  auto *vector = static_cast<zob_symbol **>(
      zob_alloc(z, static_cast<uint64_t>(bound) + sizeof(zob_symbol *)));
  if (vector == nullptr) return false;
  int64_t count = z->target->fill_symbol_table(z, vector);
  if (count < 0) return false;
  z->symbols = vector;
  z->symbol_count = static_cast<uint32_t>(count);
  return true;
}

namespace {

constexpr uint32_t CONSIDERED_FLAGS =
    SYM_INDIRECT | SYM_WARNING | SYM_GLOBAL | SYM_CONSTRUCTOR | SYM_WEAK;

// Symbols without any of these flags still count when their section is the undefined, the indirect
// or a common one. Other unflagged symbols, such as plain local ones, never reach the global
// table.
bool considered(const zob_symbol *symbol) {
  const zob_section *section = symbol->section;
  if ((symbol->flags & CONSIDERED_FLAGS) != 0) return true;
  return section != nullptr && (section == &zob_und_section || section == &zob_ind_section ||
                                is_common_section(section));
}

bool is_indirect(const zob_symbol *symbol) {
  return (symbol->flags & SYM_INDIRECT) != 0 || symbol->section == &zob_ind_section;
}

// Keeps the input symbol with the best information for the output.
void keep_canonical(zob_link_job *job, zob *z, zob_symbol *symbol, zob_link_symbol *entry) {
  if (job->output == nullptr || job->output->target != z->target || job->symbols->kind != 0)
    return;
  auto *generic = reinterpret_cast<zob_generic_link_symbol *>(entry);
  const zob_section *section = symbol->section;
  // The first symbol is always taken. After that an undefined one replaces nothing, a common one
  // replaces just an undefined one, and a definition replaces whatever is there.
  bool take = generic->canonical == nullptr ||
              (section != &zob_und_section &&
               (!is_common_section(section) || generic->canonical->section == &zob_und_section));
  if (!take) return;
  generic->canonical = symbol;
  if (is_common_section(section)) symbol->flags |= SYM_OLD_COMMON;
}

bool enter_symbols(zob *z, zob_link_job *job, bool collect) {
  if (!zob_link_ensure_symbols(z)) return false;
  uint32_t count = z->symbol_count;
  zob_symbol **symbols = z->symbols;
  for (uint32_t i = 0; i < count; i++) {
    zob_symbol *symbol = symbols[i];
    if (symbol == nullptr || !considered(symbol)) continue;
    const char *name = symbol->name;
    const char *string = symbol->name;
    bool has_next = i + 1 < count && symbols[i + 1] != nullptr;
    // An indirect symbol is followed in the list by its target, and a warning by the symbol it is
    // about. The second of the pair is consumed here, so the loop does not enter it separately.
    // For the pair "use of f" and "f", the name becomes "f" and the text stays "use of f".
    if (is_indirect(symbol) && has_next) {
      string = symbols[++i]->name;
    } else if ((symbol->flags & SYM_WARNING) != 0 && has_next) {
      name = symbols[++i]->name;
    }
    if (name == nullptr || string == nullptr) {
      zob_set_error(zob_err_bad_value);
      return false;
    }
    zob_link_symbol *entry = nullptr;
    if (!_zob_generic_link_add_one_symbol(job, z, name, symbol->flags, symbol->section,
                                          symbol->value, string, false, collect, &entry))
      return false;
    // A set element was only handed to the hook, so its entry may still be new; the symbol then
    // gets no entry.
    if ((symbol->flags & SYM_CONSTRUCTOR) != 0 &&
        (entry == nullptr || entry->kind == ZOB_LSYM_NEW)) {
      symbol->format_word.p = nullptr;
      continue;
    }
    if (entry != nullptr) keep_canonical(job, z, symbol, entry);
    // Ties the input symbol to its global entry, which is the warning entry if one was just made.
    symbol->format_word.p = entry;
  }
  return true;
}

// An object's symbols are entered directly. An archive is scanned instead, with the member check
// that carries the same `collect` choice on to its members.
bool take_object(zob *z, zob_link_job *job, bool collect) {
  switch (z->format) {
    case zob_format_object:
      return enter_symbols(z, job, collect);
    case zob_format_archive:
      return _zob_link_scan_archive(
          z, job, collect ? _zob_generic_link_member_check_collect : _zob_generic_link_member_check);
    default:
      zob_set_error(zob_err_wrong_format);
      return false;
  }
}

}  // namespace

bool _zob_generic_link_enter_file_symbols(zob *z, zob_link_job *job, bool collect) {
  return enter_symbols(z, job, collect);
}

bool _zob_generic_link_take_object(zob *z, zob_link_job *job) {
  return take_object(z, job, false);
}

bool _zob_generic_link_take_object_collect(zob *z, zob_link_job *job) {
  return take_object(z, job, true);
}
