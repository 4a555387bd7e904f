// The IEEE-695 writer's compilation units, address ranges and the whole
// output: the operation table and the ".debug" section.
#include <cstdio>
#include <cstring>

#include "quarrix/ieee_writer/ieee_writer_internal.h"
#include "utility/file_names.h"

namespace {

// Ranges of one unit that lie at most this far apart are written as a single block if one section
// holds them both.
constexpr uint64_t UNIT_RANGE_GAP = 0x1000;
// A gap before a covered range gets a block of its own only if it is larger than this.
constexpr uint64_t UNCOVERED_GAP = 0x100;
const char *const PRODUCER = "Wox tranbeck";

// Opens the block but does not end it: the BB 11 blocks go inside, and the caller writes the
// closing IEEE_BE after the last one.
bool put_bb10(ieee_writer_state *w, const char *name) {
  return ieee_put_byte(w, IEEE_BB) && ieee_put_byte(w, 10) && ieee_put_number(w, 0) &&
         ieee_put_name(w, name) && ieee_put_name(w, "") && ieee_put_number(w, 0) &&
         ieee_put_name(w, PRODUCER);
}

// The upper bound is exclusive, so a range may end exactly where the section ends.
bool section_holds(const zob_section *s, uint64_t low, uint64_t high) {
  return s->vma <= low && high <= s->vma + s->size;
}

// Returns null for a range that lies outside the sections or runs across the end of one.
zob_section *section_holding(ieee_writer_state *w, uint64_t low, uint64_t high) {
  for (zob_section *s = w->file->sections; s != nullptr; s = s->next)
    if (section_holds(s, low, high)) return s;
  return nullptr;
}

// Adds the unit's BB 10 block, with one BB 11 block per merged address range, behind the records
// already in output_records.
bool write_unit_ranges(ieee_writer_state *w) {
  ieee_change_list(w, &w->output_records);
  if (!put_bb10(w, w->module_name)) return false;
  ieee_address_range *r = w->unit_ranges;
  while (r != nullptr) {
    uint64_t low = r->low, high = r->high;
    zob_section *s = section_holding(w, low, high);
    r = r->next;
    // A range that no single section holds is left out and is not entered in all_ranges either.
    if (s == nullptr) continue;
    // The list is in ascending order, so only the next range needs checking. With 0x1000-0x1200
    // followed by 0x1800-0x2000, 0x1800 is below 0x1200 + 0x1000, and one block 0x1000-0x2000 is
    // written if the section holds it.
    while (r != nullptr && r->low <= high + UNIT_RANGE_GAP && section_holds(s, low, r->high)) {
      high = r->high;
      r = r->next;
    }
    ieee_change_list(w, &w->output_records);
    // The merged range, gaps included, is recorded as covered, so add_section_bb11_blocks does not
    // write those addresses again.
    if (!ieee_put_bb11(w, s, low, high) || !ieee_record_range(w, true, low, high)) return false;
  }
  ieee_change_list(w, &w->output_records);
  return ieee_put_byte(w, IEEE_BE);
}

// Called for each name in tag_table; writes an empty definition for types that still have a tag
// kind, so that references to their indices resolve.
bool write_pending_tag(zob_name_hash_entry *entry, void *p) {
  ieee_writer_state *w = ieee_state(p);
  auto *h = reinterpret_cast<ieee_name_hash_entry *>(entry);
  for (ieee_named_type_entry *nt = h->types; nt != nullptr; nt = nt->next) {
    if (nt->kind == DEBUG_KIND_ILLEGAL) continue;
    unsigned code;
    switch (nt->kind) {
      case DEBUG_KIND_STRUCT:
      case DEBUG_KIND_CLASS: code = 'S'; break;
      case DEBUG_KIND_UNION:
      case DEBUG_KIND_UNION_CLASS: code = 'U'; break;
      case DEBUG_KIND_ENUM: code = 'E'; break;
      default: ieee_check_failed("kind is a tag kind", "ieee_write_undefined_tag");
    }
    // The name index links the three records: NN gives it the name, TY joins it to the type's
    // index, and the last holds the kind code with size 0.
    uint32_t n = w->next_name_index++;
    ieee_change_list(w, ieee_type_block(w, false));
    if (!ieee_put_byte(w, IEEE_NN) || !ieee_put_number(w, n) || !ieee_put_name(w, nt->type.name) ||
        !ieee_put_byte(w, IEEE_TY) || !ieee_put_number(w, nt->type.index) ||
        !ieee_put_byte(w, IEEE_SECOND) || !ieee_put_number(w, n) || !ieee_put_number(w, code) ||
        !ieee_put_number(w, 0)) {
      // The result of the walk is not looked at, so write_output learns of the failure from this
      // flag.
      w->failed = true;
      return false;
    }
  }
  return true;
}

// Writes blocks for the parts of a section that no unit covered, walking the sorted all_ranges.
// For a section 0x1000-0x3000 with 0x1800-0x2000 covered, it writes 0x1000-0x1800 and
// 0x2000-0x3000.
void add_section_bb11_blocks(zob *, zob_section *section, void *p) {
  ieee_writer_state *w = ieee_state(p);
  if (w->failed) return;
  uint64_t low = section->vma, high = section->vma + section->size;
  ieee_address_range *r = w->all_ranges;
  while (r != nullptr && r->high <= low) r = r->next;
  // With vars selected and still empty, the first ieee_put_bb11 call also opens the enclosing BB
  // 10 block.
  ieee_change_list(w, &w->vars);
  while (low < high) {
    // No covered range is left inside the section, so the rest is written whatever its size; the
    // gap limit applies only in front of a covered range.
    if (r == nullptr || r->low >= high) {
      if (!ieee_put_bb11(w, section, low, high)) w->failed = true;
      return;
    }
    if (r->low > low + UNCOVERED_GAP && !ieee_put_bb11(w, section, low, r->low)) {
      w->failed = true;
      return;
    }
    low = r->high;
    r = r->next;
  }
}

bool store_section(ieee_writer_state *w) {
  zob *file = w->file;
  // Names the operation in progress, so that the single message at the end can tell which one
  // failed.
  const char *step = "zob_make_section";
  zob_section *s = zob_section_create_with_flags(file, ".debug", SEC_CONTENTS | SEC_DEBUGGING);
  bool ok = s != nullptr;
  if (ok) {
    step = "zob_set_section_size";
    ok = zob_section_set_size(file, s, ieee_list_size(w->output_records));
  }
  int64_t offset = 0;
  if (ok) step = "zob_set_section_contents";
  // The buffers are stored one after another, and offset is the number of bytes already written.
  for (const ieee_buffer *b = w->output_records.head; ok && b != nullptr; b = b->next) {
    ok = zob_section_set_contents(file, s, b->data, offset, b->count);
    offset += b->count;
  }
  if (!ok)
    fprintf(stderr, "%s: %s: %s\n", file->filename, step, zob_error_message(zob_get_error()));
  return ok;
}

bool write_output(ieee_writer_state *w, debug_info_handle *info) {
  if (!debug_write_all(info, &ieee_writer_ops, w)) return false;
  // Starting a unit finishes the one before it, so the last unit has to be finished here.
  if (w->filename != nullptr && !ieee_finish_compilation_unit(w)) return false;
  // Done after all units, since a tag used in one unit may be defined in a later one.
  zob_hash_walk(&w->tag_table, write_pending_tag, w);
  if (w->failed) return false;
  if (!ieee_list_empty(w->global_type_records)) {
    ieee_change_list(w, &w->global_type_records);
    // The global type block ends with one more type that uses the next free name and type indices,
    // a pointer to index 33, followed by the closing IEEE_BE.
    if (!ieee_put_byte(w, IEEE_NN) || !ieee_put_number(w, w->next_name_index) ||
        !ieee_put_name(w, "") || !ieee_put_byte(w, IEEE_TY) ||
        !ieee_put_number(w, w->next_type_index) || !ieee_put_byte(w, IEEE_SECOND) ||
        !ieee_put_number(w, w->next_name_index) || !ieee_put_number(w, 'P') ||
        !ieee_put_number(w, 33) || !ieee_put_byte(w, IEEE_BE))
      return false;
    // Global types have to come before the units that refer to them, so the output is appended to
    // their list and the result becomes the new output.
    ieee_append_list(w, &w->global_type_records, &w->output_records);
    w->output_records = w->global_type_records;
    w->global_type_records = ieee_buffer_list{};
  }
  // Starts an empty list for the section blocks; unit variables are already part of
  // output_records, and ieee_put_bb11 opens its header only while this list is empty.
  w->vars = ieee_buffer_list{};
  zob_map_over_sections(w->file, add_section_bb11_blocks, w);
  if (w->failed) return false;
  if (!ieee_list_empty(w->vars)) {
    ieee_change_list(w, &w->vars);
    if (!ieee_put_byte(w, IEEE_BE)) return false;
    ieee_append_list(w, &w->output_records, &w->vars);
  }
  // With no records at all, the call succeeds without creating a ".debug" section.
  if (ieee_list_empty(w->output_records)) return true;
  return store_section(w);
}

}  // namespace

bool ieee_put_bb11(ieee_writer_state *w, zob_section *section, uint64_t low, uint64_t high) {
  // This holds only for the final pass over the sections. Unit ranges go to output_records, where
  // write_unit_ranges has already opened the BB 10 block.
  if (w->current_list == &w->vars && ieee_list_empty(w->vars)) {
    char *name = ieee_module_name(w, w->file->filename);
    if (!put_bb10(w, name)) return false;
  }
  // Code takes precedence over read-only, so a read-only code section is still kind 1.
  unsigned kind = (section->flags & SEC_CODE) != 0 ? 1 : (section->flags & SEC_READONLY) != 0 ? 3 : 2;
  // Section numbers are written starting from 1. The block closes itself, with the size after
  // IEEE_BE: 0x1000 to 0x1800 writes 0x800.
  return ieee_put_byte(w, IEEE_BB) && ieee_put_byte(w, 11) && ieee_put_number(w, 0) &&
         ieee_put_name(w, "") && ieee_put_number(w, kind) &&
         ieee_put_number(w, static_cast<uint64_t>(section->index) + 1) &&
         ieee_put_number(w, low) && ieee_put_byte(w, IEEE_BE) && ieee_put_number(w, high - low);
}

// Keeps the chosen list sorted and free of overlaps, which the merging and gap searches above
// depend on. Unknown addresses and empty ranges are ignored and count as success.
bool ieee_record_range(ieee_writer_state *w, bool all, uint64_t low, uint64_t high) {
  if (low == IEEE_NO_ADDRESS || high == IEEE_NO_ADDRESS || low == high) return true;
  ieee_address_range **list = all ? &w->all_ranges : &w->unit_ranges;
  for (ieee_address_range *r = *list; r != nullptr; r = r->next) {
    // Ranges that merely touch are joined too: 0x10-0x20 and 0x20-0x30 become 0x10-0x30.
    if (high >= r->low && low <= r->high) {
      if (low < r->low) r->low = low;
      if (high > r->high) r->high = high;
      // The grown range may now reach its successors, which are absorbed. Earlier ranges need no
      // check, because one that met the new range would have matched first.
      while (r->next != nullptr && r->next->low <= r->high) {
        if (r->next->high > r->high) r->high = r->next->high;
        r->next = r->next->next;
      }
      return true;
    }
  }
  // Nothing overlaps at this point, so the new range goes before the first one that starts above
  // it. Walking the links themselves lets the head of the list be replaced like any other.
  ieee_address_range **at = list;
  while (*at != nullptr && (*at)->low <= high) at = &(*at)->next;
  auto *fresh = static_cast<ieee_address_range *>(ieee_alloc(w, sizeof(ieee_address_range)));
  fresh->low = low;
  fresh->high = high;
  fresh->next = *at;
  *at = fresh;
  return true;
}

bool ieee_start_compilation_unit(void *p, const char *filename) {
  ieee_writer_state *w = ieee_state(p);
  // Must run before the fields below are reset, because finishing reads the previous unit's file
  // name, records and ranges.
  if (w->filename != nullptr && !ieee_finish_compilation_unit(w)) return false;
  w->filename = filename;
  w->module_name = ieee_module_name(w, filename);
  w->unit_type_records = w->vars = w->cxx_records = w->line_records = ieee_buffer_list{};
  w->unit_ranges = nullptr;
  ieee_type_block(w, true);
  // The BB 3 header must be the first record in vars; it also keeps the list from being empty, as
  // ieee_finish_compilation_unit requires when there are C++ records.
  ieee_change_list(w, &w->vars);
  return ieee_put_byte(w, IEEE_BB) && ieee_put_byte(w, 3) && ieee_put_number(w, 0) &&
         ieee_put_name(w, w->module_name);
}

bool ieee_start_source(void *, const char *) { return true; }

// Closes the unit's open blocks and appends them to the output in the order types, variables,
// lines, followed by the address ranges.
bool ieee_finish_compilation_unit(ieee_writer_state *w) {
  if (!ieee_list_empty(w->unit_type_records)) {
    ieee_change_list(w, &w->unit_type_records);
    if (!ieee_put_byte(w, IEEE_BE)) return false;
  }
  if (!ieee_list_empty(w->cxx_records)) {
    ieee_check(!ieee_list_empty(w->vars), "!ieee_buffer_emptyp (&info->vars)",
               "ieee_finish_compilation_unit");
    ieee_change_list(w, &w->vars);
    // The C++ records are nested in the variable block as a BB 6 block of their own, which ends
    // with its own IEEE_BE and address before the outer block is closed.
    if (!ieee_put_byte(w, IEEE_BB) || !ieee_put_byte(w, 6) || !ieee_put_number(w, 0) ||
        !ieee_put_name(w, "__XRYCPP") || !ieee_put_number(w, 0) || !ieee_put_number(w, 0) ||
        !ieee_put_number(w, w->high_address - 1))
      return false;
    ieee_append_list(w, &w->vars, &w->cxx_records);
    ieee_change_list(w, &w->vars);
    if (!ieee_put_byte(w, IEEE_BE) || !ieee_put_number(w, w->high_address - 1)) return false;
  }
  if (!ieee_list_empty(w->vars)) {
    ieee_change_list(w, &w->vars);
    if (!ieee_put_byte(w, IEEE_BE)) return false;
  }
  // The pending line may add to line_records, so it has to be written before that list is tested
  // for being empty.
  if (!ieee_emit_pending_line(w)) return false;
  w->pending_line_file = nullptr;
  if (!ieee_list_empty(w->line_records)) {
    ieee_change_list(w, &w->line_records);
    if (!ieee_put_byte(w, IEEE_BE)) return false;
    // If the last line came from a file other than the unit's own, a nested block is still open
    // and needs a second end record.
    if (path_compare(w->line_file, w->filename) != 0 && !ieee_put_byte(w, IEEE_BE)) return false;
  }
  ieee_append_list(w, &w->output_records, &w->unit_type_records);
  ieee_append_list(w, &w->output_records, &w->vars);
  ieee_append_list(w, &w->output_records, &w->line_records);
  return write_unit_ranges(w);
}

// The entries are matched by position, so their order must follow the members of debug_writer_ops.
const debug_writer_ops ieee_writer_ops = {
    ieee_start_compilation_unit,
    ieee_start_source,
    ieee_empty_type,
    ieee_void_type,
    ieee_int_type,
    ieee_float_type,
    ieee_complex_type,
    ieee_bool_type,
    ieee_enum_type,
    ieee_pointer_type,
    ieee_function_type,
    ieee_reference_type,
    ieee_range_type,
    ieee_array_type,
    ieee_set_type,
    ieee_offset_type,
    ieee_method_type,
    ieee_const_type,
    ieee_volatile_type,
    ieee_start_struct_type,
    ieee_struct_field,
    ieee_end_struct_type,
    ieee_start_class_type,
    ieee_class_static_member,
    ieee_class_baseclass,
    ieee_class_start_method,
    ieee_class_method_variant,
    ieee_class_static_method_variant,
    ieee_class_end_method,
    ieee_end_class_type,
    ieee_typedef_type,
    ieee_tag_type,
    ieee_define_typedef,
    ieee_define_tag,
    ieee_int_constant,
    ieee_float_constant,
    ieee_typed_constant,
    ieee_variable,
    ieee_start_function,
    ieee_function_parameter,
    ieee_start_block,
    ieee_end_block,
    ieee_end_function,
    ieee_lineno,
};

bool write_ieee695_debugging_info(zob *file, debug_info_handle *info) {
  ieee_writer_state w{};
  if (!ieee_writer_init(&w, file)) {
    // The state is released even when its setup failed, as on the normal path below.
    ieee_writer_release(&w);
    return false;
  }
  bool ok = write_output(&w, info);
  ieee_writer_release(&w);
  return ok;
}
