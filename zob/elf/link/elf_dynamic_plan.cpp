// Planning a dynamic link before its sections are laid out: the dynamic
// tags, the stack permissions, the per-symbol walks of versions and
// dynamic symbols, and the back end's own sizing.
#include <cstdlib>
#include <cstring>
#include <string>

#include "utility/file_names.h"
#include "zob/core/zob_internal.h"
#include "zob/elf/link/elf_dynamic_plan.h"
#include "zob/elf/link/elf_dynamic_numbering.h"
#include "zob/elf/link/elf_dynamic_sections.h"
#include "zob/elf/link/elf_eh_frame.h"
#include "zob/elf/link/elf_link_entry_rules.h"
#include "zob/elf/link/elf_symbol_versions.h"

namespace {

// Prepares a dynamic link while section addresses are still unknown. The main function settles the
// stack flags, adds tags for the caller's texts, and walks the global symbols to export them,
// attach versions and prepare them. The back end then does its sizing, and version sections and
// flag tags follow. Tags are appended to .dynamic as the steps run, many with value 0 because only
// their room is needed now. Steps share the link table and the job's flag words, so their order
// matters, and a failing step ends the planning.
constexpr uint32_t file_linker_created = 0x2000;
constexpr uint32_t stack_rw = 6;  // PF_R | PF_W
constexpr uint32_t stack_x = 1;   // PF_X

bool tag(zob_link_job *job, uint64_t t, uint64_t value) {
  return _zob_elf_append_dynamic_tag(job, t, value);
}

// Interns a text for a tag; the index or the pool's failure value.
uint64_t intern(zob_elf_link_table *table, const char *text) {
  if (table->dynstr_pool == nullptr) table->dynstr_pool = _zob_elf_strpool_create();
  if (table->dynstr_pool == nullptr) return ZOB_ELF_STRPOOL_FAILED;
  return _zob_elf_strpool_intern(table->dynstr_pool, text, true);
}

// The tag's value is the text's index in the pool. The optional output hands the same index to the
// caller, which needs the soname's again for the version definitions.
bool string_tag(zob_link_job *job, zob_elf_link_table *table, uint64_t t, const char *text,
                uint64_t *index = nullptr) {
  uint64_t i = intern(table, text);
  if (i == ZOB_ELF_STRPOOL_FAILED) return false;
  if (index != nullptr) *index = i;
  return tag(job, t, i);
}

void plan_stack(zob *output, zob_link_job *job) {
  zob_elf_file_info *info = zob_elf_info(output);
  if (info == nullptr || info->output == nullptr) return;
  // An explicit request for an executable stack wins over one against it, and either makes the
  // inputs' notes irrelevant.
  if (job->exec_stack) {
    info->output->stack_flags = stack_rw | stack_x;
    return;
  }
  if (job->no_exec_stack) {
    info->output->stack_flags = stack_rw;
    return;
  }
  const zob_elf_backend_info *backend = zob_elf_file_backend(output);
  bool executable = false;
  zob_section *note = nullptr;
  for (zob *in = job->inputs; in != nullptr; in = in->next_link_input) {
    if ((in->flags & (EXEC_P | DYNAMIC | file_linker_created | ZOB_FILE_PLUGIN)) != 0) continue;
    zob_section *s = zob_section_by_name(in, ".note.WOX-stack");
    if (s != nullptr) {
      note = s;
      if ((s->flags & SEC_CODE) != 0) executable = true;
    } else if (backend != nullptr && backend->exec_stack_default) {
      // An input without a note counts as needing an executable stack only where the back end's
      // default says so.
      executable = true;
    }
  }
  // With neither a note nor a positive stack size the flags stay as they were. One plain note next
  // to an input that lacks one, under an executable default, gives 6 | 1 = 7.
  if (note != nullptr || static_cast<int64_t>(job->stack_size) > 0)
    info->output->stack_flags = stack_rw | (executable ? stack_x : 0);
  // A relocatable output is linked again later, so the need for an executable stack is passed on
  // through the flag of its own note section.
  if (executable && job->relocatable && note != nullptr && note->output_section != nullptr &&
      note->output_section != &zob_abs_section)
    note->output_section->flags |= SEC_CODE;
}

// Returns true on failure, the reverse of most helpers here. The steps report through the status
// record, because the result of the walk itself is not looked at.
bool walk_failed(zob_link_job *job, bool (*step)(zob_link_symbol *, void *)) {
  zob_elf_walk_status status{job, false};
  zob_link_symbol_walk(job->symbols, step, &status);
  return status.failed;
}

bool defined_here(zob_link_symbol *found) {
  return found != nullptr &&
         (found->kind == ZOB_LSYM_DEFINED || found->kind == ZOB_LSYM_DEFWEAK);
}

// A literal global pattern is matched when pattern@version (or @@) is a
// definition of a regular input.
void mark_defined_versions(zob_link_job *job) {
  char lead = job->output->target->symbol_leading_char;
  for (zob_version_node *node = job->version_info; node != nullptr; node = node->next) {
    if (node->name == nullptr) continue;
    for (zob_version_pattern *p = node->globals.list; p != nullptr; p = p->next) {
      if ((p->flags & ZOB_VERSION_PATTERN_LITERAL) == 0 ||
          (p->flags & ZOB_VERSION_PATTERN_VERSIONED) != 0 || p->pattern == nullptr)
        continue;
      std::string name;
      if (lead != '\0') name += lead;
      name += p->pattern;
      // The position of the first @ is kept so that a second one can be inserted there. For
      // pattern foo, node V1 and leading character _, the lookups are _foo@V1 and then _foo@@V1.
      size_t at = name.size();
      name += '@';
      name += node->name;
      zob_link_symbol *found = zob_link_symbol_find(job->symbols, name.c_str(), false, false, false);
      if (!defined_here(found)) {
        name.insert(at, "@");
        found = zob_link_symbol_find(job->symbols, name.c_str(), false, false, false);
      }
      if (defined_here(found) && !zob_elf_entry(found)->defined_by_shared)
        p->flags |= ZOB_VERSION_PATTERN_VERSIONED;
    }
  }
}

// Depends on mark_defined_versions having run: a literal pattern still without the versioned flag
// has no definition. Patterns flagged as coming from a script are passed over. Each missing one is
// reported before the link fails, so the user sees the whole list at once.
bool report_undefined_versions(zob_link_job *job) {
  bool all_defined = true;
  for (zob_version_node *node = job->version_info; node != nullptr; node = node->next)
    for (zob_version_pattern *p = node->globals.list; p != nullptr; p = p->next) {
      uint32_t f = p->flags;
      if ((f & ZOB_VERSION_PATTERN_LITERAL) == 0 || (f & ZOB_VERSION_PATTERN_VERSIONED) != 0 ||
          (f & ZOB_VERSION_PATTERN_SCRIPT) != 0)
        continue;
      _zob_error_handler("%s: undefined version: %s", p->pattern,
                         node->name != nullptr ? node->name : "");
      all_defined = false;
    }
  if (all_defined) return true;
  zob_set_error(zob_err_bad_value);
  return false;
}

bool named_and_used(zob_link_job *job, const char *name) {
  if (name == nullptr) return false;
  zob_link_symbol *found = zob_link_symbol_find(job->symbols, name, false, false, false);
  if (found == nullptr) return false;
  zob_elf_link_entry *h = zob_elf_entry(found);
  // Being in the symbol table is not enough for an init or fini tag; an object must also refer to
  // the symbol or define it.
  return h->referenced_by_object || h->defined_by_object;
}

bool received_input(const zob_section *s) {
  // An output section that exists but was given no input does not count, so it gets no array tags.
  return s != nullptr && s->link_order_head != nullptr;
}

uint32_t elf_type_of(const zob_section *s) {
  const zob_elf_section_info *data = zob_elf_section_data(s);
  return data != nullptr ? data->this_hdr.sh_type : 0;
}

// Always fails. It first names each ELF input that has such a section, once per input, so that the
// message points at the cause.
bool preinit_in_shared(zob_link_job *job) {
  for (zob *in = job->inputs; in != nullptr; in = in->next_link_input) {
    if (!zob_elf_is_elf_file(in)) continue;
    for (zob_section *s = in->sections; s != nullptr; s = s->next)
      if (elf_type_of(s) == SHT_PREINIT_ARRAY) {
        _zob_error_handler("%B: .preinit_array section is not allowed in DSO", in);
        break;
      }
  }
  zob_set_error(zob_err_unrepresentable_section);
  return false;
}

// Each array needs two tags, address and size. Both are written as 0 here, since neither is known
// before the layout.
bool array_tags(zob *output, zob_link_job *job) {
  if (received_input(zob_section_by_name(output, ".preinit_array"))) {
    if (!job->executable) return preinit_in_shared(job);
    if (!tag(job, ZOB_DT_PREINIT_ARRAY, 0) || !tag(job, ZOB_DT_PREINIT_ARRAYSZ, 0)) return false;
  }
  if (received_input(zob_section_by_name(output, ".init_array")) &&
      (!tag(job, ZOB_DT_INIT_ARRAY, 0) || !tag(job, ZOB_DT_INIT_ARRAYSZ, 0)))
    return false;
  if (received_input(zob_section_by_name(output, ".fini_array")) &&
      (!tag(job, ZOB_DT_FINI_ARRAY, 0) || !tag(job, ZOB_DT_FINI_ARRAYSZ, 0)))
    return false;
  return true;
}

bool string_table_tags(zob_link_job *job, zob_elf_link_table *table) {
  zob_section *dynstr = zob_linker_section_by_name(table->dynamic_holder, ".dynstr");
  // Without a .dynstr in the output there is nothing for these tags to describe, and leaving them
  // out is a success.
  if (dynstr == nullptr || dynstr->output_section == &zob_abs_section) return true;
  // The size is provisional, because texts interned later can still make the pool grow.
  uint64_t provisional =
      table->dynstr_pool != nullptr ? _zob_elf_strpool_byte_size(table->dynstr_pool) : 0;
  const zob_elf_backend_info *backend = zob_elf_file_backend(table->dynamic_holder);
  if (job->emit_hash && !tag(job, ZOB_DT_HASH, 0)) return false;
  if (job->emit_wox_hash && !tag(job, ZOB_DT_WOX_HASH, 0)) return false;
  return tag(job, ZOB_DT_STRTAB, 0) && tag(job, ZOB_DT_SYMTAB, 0) &&
         tag(job, ZOB_DT_STRSZ, provisional) &&
         tag(job, ZOB_DT_SYMENT, backend != nullptr ? backend->class_ops->sym_bytes : 16);
}

// The caller's texts, where null means that no tag is wanted; auxiliary is a list ended by a null
// pointer.
struct planned_texts {
  const char *soname, *rpath, *filter, *audit, *depaudit;
  const char *const *auxiliary;
};

// Step 7: the tags and walks of a link whose dynamic sections exist.
bool plan_created(zob *output, zob_link_job *job, zob_elf_link_table *table,
                  const planned_texts &t, uint64_t *soname_index, zob_section **interp) {
  *interp = job->executable ? _zob_elf_made_section_or_fail(table->dynamic_holder, ".interp")
                            : zob_linker_section_by_name(table->dynamic_holder, ".interp");
  // Only an executable must have .interp; for other links null is an acceptable result.
  if (*interp == nullptr && job->executable) return false;
  if (t.soname != nullptr && !string_tag(job, table, ZOB_DT_SONAME, t.soname, soname_index))
    return false;
  if (job->symbolic) {
    if (!tag(job, ZOB_DT_SYMBOLIC, 0)) return false;
    // The bit is set as well as the tag, so that flag_tags, which runs later, can include it in
    // DT_FLAGS.
    job->dt_flags |= ZOB_DF_SYMBOLIC;
  }
  if (t.rpath != nullptr &&
      !string_tag(job, table, job->new_dtags ? ZOB_DT_RUNPATH : ZOB_DT_RPATH, t.rpath))
    return false;
  if (t.filter != nullptr && !string_tag(job, table, ZOB_DT_FILTER, t.filter)) return false;
  for (const char *const *a = t.auxiliary; a != nullptr && *a != nullptr; ++a)
    if (!string_tag(job, table, ZOB_DT_AUXILIARY, *a)) return false;
  if (t.audit != nullptr && !string_tag(job, table, ZOB_DT_AUDIT, t.audit)) return false;
  if (t.depaudit != nullptr && !string_tag(job, table, ZOB_DT_DEPAUDIT, t.depaudit)) return false;

  if ((job->export_dynamic || (job->executable && job->dynamic_executable)) &&
      walk_failed(job, _zob_elf_export_if_wanted))
    return false;
  // Has to come before the undefined-version report, which would otherwise complain about literal
  // patterns that do have a definition.
  mark_defined_versions(job);
  if (walk_failed(job, _zob_elf_attach_symbol_version)) return false;
  if (!job->allow_undefined_version && !report_undefined_versions(job)) return false;
  if (walk_failed(job, _zob_elf_prepare_dynamic_symbol)) return false;

  if (named_and_used(job, job->init_function) && !tag(job, ZOB_DT_INIT, 0)) return false;
  if (named_and_used(job, job->fini_function) && !tag(job, ZOB_DT_FINI, 0)) return false;
  if (!array_tags(output, job)) return false;
  return string_table_tags(job, table);
}

bool flag_tags(zob_link_job *job) {
  uint64_t flags = job->dt_flags;
  // Static TLS has no older tag of its own, so it forces DT_FLAGS even without new tags. Without
  // new tags, flags of 0x8 give DT_BIND_NOW, while 0x18 gives DT_FLAGS with the value 0x18.
  if ((job->new_dtags && flags != 0) || (flags & ZOB_DF_STATIC_TLS) != 0) {
    if (!tag(job, ZOB_DT_FLAGS, flags)) return false;
  } else if ((flags & ZOB_DF_BIND_NOW) != 0 && !tag(job, ZOB_DT_BIND_NOW, 0)) {
    return false;
  }
  if (job->dt_flags_1 != 0) {
    // Clears the bits an executable cannot carry: 0x9 becomes 0x1. The job's own word is changed,
    // so later readers see the reduced value too.
    if (job->executable) job->dt_flags_1 &= ~uint64_t{ZOB_DF_1_NOT_FOR_EXEC};
    if (!tag(job, ZOB_DT_FLAGS_1, job->dt_flags_1)) return false;
  }
  return true;
}

// The exclude flag on a linker-made section, which must exist.
bool exclude_made(zob *holder, const char *name) {
  zob_section *s = _zob_elf_made_section_or_fail(holder, name);
  if (s == nullptr) return false;
  s->flags |= SEC_EXCLUDE;
  return true;
}

}  // namespace

zob_section *_zob_elf_made_section_or_fail(zob *holder, const char *name) {
  zob_section *s = holder != nullptr ? zob_linker_section_by_name(holder, name) : nullptr;
  if (s == nullptr) {
    _zob_assert_fail(__FILE__, __LINE__);
    zob_set_error(zob_err_invalid_op);
  }
  return s;
}

// The absolute section is passed as the mark of a dropped section, the same one other code here
// compares output_section with.
bool _zob_elf_fix_all_group_sections(zob_link_job *job) {
  for (zob *in = job->inputs; in != nullptr; in = in->next_link_input)
    if (zob_elf_file_is_elf(in) && !_zob_elf_trim_group_members(in, &zob_abs_section))
      return false;
  return true;
}

bool zob_elf_plan_dynamic_link_sections(zob *output, const char *soname, const char *rpath,
                                        const char *filter, const char *audit,
                                        const char *depaudit, const char *const *auxiliary,
                                        zob_link_job *job, zob_section **interp) {
  zob_section *found_interp = nullptr;
  if (interp != nullptr) *interp = nullptr;
  zob_elf_link_table *table = zob_elf_job_table(job);
  // A link whose symbol table is not an ELF one has nothing to plan, which counts as success.
  if (table == nullptr) return true;
  // Both starting values are switched to their offset counterparts before any hook or symbol walk
  // runs.
  table->initial_got = table->initial_got_offset;
  table->initial_plt = table->initial_plt_offset;
  if (job->relocatable && !_zob_elf_fix_all_group_sections(job)) return false;
  const zob_elf_backend_info *backend = zob_elf_walk_backend(job);
  if (backend != nullptr && backend->presize_sections_hook != nullptr &&
      !backend->presize_sections_hook(output, job))
    return false;
  plan_stack(output, job);
  // No file holds dynamic sections, so the .eh_frame header decision is all that is left to do.
  if (table->dynamic_holder == nullptr) return _zob_elf_maybe_drop_eh_frame_hdr(job);

  // The failure value doubles as the sign that no soname was given.
  uint64_t soname_index = ZOB_ELF_STRPOOL_FAILED;
  if (table->dynamic_sections_created) {
    planned_texts texts{soname, rpath, filter, audit, depaudit, auxiliary};
    if (!plan_created(output, job, table, texts, &soname_index, &found_interp)) return false;
    if (interp != nullptr) *interp = found_interp;
  }
  backend = zob_elf_walk_backend(job);
  // Runs after the symbol walks, so the back end sizes its sections with versions attached and
  // dynamic symbols prepared. It is also called when a holder exists but the dynamic sections were
  // not created.
  if (backend != nullptr && backend->size_dynamic_hook != nullptr &&
      !backend->size_dynamic_hook(output, job))
    return false;
  if (!_zob_elf_maybe_drop_eh_frame_hdr(job)) return false;
  if (!table->dynamic_sections_created) return true;

  uint32_t definitions = 0;
  // Definitions are built before needs because their count is an input to the second step.
  if (!_zob_elf_build_version_definitions(output, job, soname_index, &definitions)) return false;
  if (!flag_tags(job)) return false;
  if (!_zob_elf_build_version_needs(output, job, definitions)) return false;
  zob_elf_file_info *info = zob_elf_info(output);
  bool no_versions = info->verdef_count == 0 && info->verneed_count == 0;
  // Symbol versions are pointless without any definition or need, or without dynamic symbols, so
  // the section is then left out. When there are no versions the numbering is not run here at all.
  if (no_versions || _zob_elf_number_dynamic_symbols(output, job, nullptr) == 0)
    return exclude_made(table->dynamic_holder, ".wox.version");
  return true;
}

bool zob_elf_set_stack_size(zob *output, zob_link_job *job, const char *legacy_name,
                            uint64_t default_size) {
  zob_elf_link_entry *h = nullptr;
  if (legacy_name != nullptr && job->symbols != nullptr)
    h = zob_elf_entry(zob_link_symbol_find(job->symbols, legacy_name, false, false, false));
  // An object may set the stack size by defining the legacy symbol as an absolute value. A size
  // already given wins, and a definition in a section is ignored; both are reported, but neither
  // fails the call.
  if (h != nullptr && zob_elf_job_table(job) != nullptr && zob_elf_is_defined(h) &&
      h->defined_by_object && (h->type == 0 || h->type == ZOB_ELF_STT_OBJECT)) {
    h->type = ZOB_ELF_STT_OBJECT;
    if (job->stack_size != 0)
      _zob_error_handler("%B: stack size specified and %s set", output, legacy_name);
    else if (h->base.u.def.section != &zob_abs_section)
      _zob_error_handler("%B: %s not absolute", output, legacy_name);
    else
      job->stack_size = h->base.u.def.value;
  }
  // Also covers a legacy symbol that was rejected as not absolute, since the size is then still 0.
  if (job->stack_size == 0) job->stack_size = default_size;
  // The symbol is defined by the linker only if something refers to it and nothing has defined it.
  if (h == nullptr || (h->base.kind != ZOB_LSYM_UNDEFINED && h->base.kind != ZOB_LSYM_UNDEFWEAK))
    return true;
  // Read as signed, as in plan_stack: a negative size is not a real one, and the symbol gets the
  // value 0 instead.
  int64_t size = static_cast<int64_t>(job->stack_size);
  zob_link_symbol *place = &h->base;
  if (!_zob_generic_link_add_one_symbol(job, output, legacy_name, SYM_GLOBAL, &zob_abs_section,
                                        size < 0 ? 0 : static_cast<uint64_t>(size), nullptr,
                                        false, false, &place))
    return false;
  // The entry is taken again from place, which the call may have pointed at another one.
  h = zob_elf_entry(place);
  h->defined_by_object = true;
  h->type = ZOB_ELF_STT_OBJECT;
  return true;
}
