// The IEEE-695 writer's variables, functions, blocks and line numbers.
#include <cstring>

#include "quarrix/ieee_writer/ieee_writer_internal.h"
#include "utility/file_names.h"

namespace {

bool put_record_head(ieee_writer_state *w, unsigned code) {
  if (code == IEEE_ATN_FIRST) return ieee_put_byte(w, IEEE_ATN_FIRST) && ieee_put_byte(w, IEEE_SECOND);
  return ieee_put_byte(w, code);
}

// NN (index, empty name) and ATN (index, 0, 62, 80, count): the head of a
// C++ information record.
bool put_cxx_head(ieee_writer_state *w, uint32_t n, uint64_t count) {
  // count must match the number of records the caller writes next under index n: three for a
  // reference record, two from ieee_put_asn and one from ieee_put_atn65.
  return put_record_head(w, IEEE_NN) && ieee_put_number(w, n) && ieee_put_name(w, "") &&
         put_record_head(w, IEEE_ATN_FIRST) && ieee_put_number(w, n) && ieee_put_number(w, 0) &&
         ieee_put_number(w, 62) && ieee_put_number(w, 80) && ieee_put_number(w, count);
}

// A reference variable record: 'R', the reference kind and the name.
bool put_reference_record(ieee_writer_state *w, ieee_buffer_list *list, unsigned kind,
                          const char *name) {
  uint32_t m = w->next_name_index++;
  ieee_change_list(w, list);
  return put_cxx_head(w, m, 3) && ieee_put_asn(w, m, 'R') && ieee_put_asn(w, m, kind) &&
         ieee_put_atn65(w, m, name);
}

uint64_t mapped_register(ieee_writer_state *w, uint64_t reg) {
  switch (zob_get_arch(w->file)) {
    case 2: return reg >= 18 ? reg - 2 : reg;
    case 4: return reg + 1;
    default: return reg;
  }
}

}  // namespace

bool ieee_variable(void *p, const char *name, debug_variable_kind kind, uint64_t value) {
  ieee_writer_state *w = ieee_state(p);
  // Copied before the pop because size and reference are needed afterwards.
  ieee_write_type type = *ieee_top_type(w, "ieee_variable");
  uint32_t t = ieee_pop_type(w, "ieee_variable");
  ieee_check(!ieee_list_empty(w->vars), "!ieee_buffer_emptyp (&info->vars)", "ieee_variable");
  uint32_t n = w->next_name_index++;
  ieee_change_list(w, &w->vars);
  unsigned code, refkind;
  bool asn = false;
  // code goes into the variable's ATN record, refkind into the extra record for references. asn
  // marks the kinds whose value is an address and goes into an ASN record of its own; for the
  // others the value simply follows code.
  switch (kind) {
    case DEBUG_VARIABLE_GLOBAL: code = 8, refkind = 0, asn = true; break;
    case DEBUG_VARIABLE_STATIC: code = 3, refkind = 1, asn = true; break;
    case DEBUG_VARIABLE_LOCAL_STATIC: code = 3, refkind = 2, asn = true; break;
    case DEBUG_VARIABLE_LOCAL: code = 1, refkind = 2; break;
    case DEBUG_VARIABLE_REGISTER:
      code = 2, refkind = 2;
      value = mapped_register(w, value);
      break;
    default: ieee_check_failed("kind is a variable kind", "ieee_variable");
  }
  if (!put_record_head(w, IEEE_NN) || !ieee_put_number(w, n) || !ieee_put_name(w, name) ||
      !put_record_head(w, IEEE_ATN_FIRST) || !ieee_put_number(w, n) || !ieee_put_number(w, t) ||
      !ieee_put_number(w, code))
    return false;
  if (asn) {
    // Records the bytes the variable occupies, end excluded: 4 bytes at 0x1000 give 0x1000 to
    // 0x1004. That call may select another list, hence the switch back to vars.
    if (!ieee_record_range(w, false, value, value + type.size)) return false;
    ieee_change_list(w, &w->vars);
    if (!ieee_put_asn(w, n, value)) return false;
  } else if (!ieee_put_number(w, value)) {
    return false;
  }
  // With refkind 2 the extra record stays in vars, next to the variable; globals and statics
  // outside functions send it to cxx_records.
  if (type.reference)
    return put_reference_record(w, refkind == 2 ? &w->vars : &w->cxx_records, refkind, name);
  return true;
}

// Takes the return type from the stack and starts two things that are finished later: the function
// type 'x' in function_type_records, completed by ieee_end_function, and the BB record in vars,
// whose address only the first ieee_start_block supplies.
bool ieee_start_function(void *p, const char *name, bool global) {
  ieee_writer_state *w = ieee_state(p);
  bool reference = ieee_top_type(w, "ieee_start_function")->reference;
  uint32_t r = ieee_pop_type(w, "ieee_start_function");
  ieee_check(ieee_list_empty(w->function_type_records),
             "ieee_buffer_emptyp (&info->fntype)", "ieee_start_function");
  w->function_name = name;
  if (!ieee_open_type_definition(w, name, IEEE_NEW_INDEX, 0, false, true,
                                 &w->function_type_records) ||
      !ieee_put_number(w, 'x') || !ieee_put_number(w, 64) || !ieee_put_number(w, 0) ||
      !ieee_put_number(w, 0) || !ieee_put_number(w, r))
    return false;
  uint32_t t = ieee_pop_type(w, "ieee_start_function");
  w->function_arg_records = ieee_buffer_list{};
  w->function_arg_count = 0;
  if (reference && !put_reference_record(w, &w->cxx_records, global ? 0 : 1, name)) return false;
  w->block_depth++;
  ieee_change_list(w, &w->vars);
  return put_record_head(w, IEEE_BB) && ieee_put_byte(w, global ? 4 : 6) &&
         ieee_put_number(w, 0) && ieee_put_name(w, name) && ieee_put_number(w, 0) &&
         ieee_put_number(w, t);
}

// The parameter's type index goes to the argument list at once, but its variable record must wait,
// because the function's BB record in vars still lacks its address. It is queued, in call order,
// for write_parameters. name is stored as a pointer, so the text must stay valid until then.
bool ieee_function_parameter(void *p, const char *name, debug_parameter_kind kind,
                             uint64_t value) {
  ieee_writer_state *w = ieee_state(p);
  ieee_check(w->block_depth == 1, "info->block_depth == 1", "ieee_function_parameter");
  auto *m = static_cast<ieee_pending_parameter *>(ieee_alloc(w, sizeof(ieee_pending_parameter)));
  m->name = name;
  m->reference = ieee_top_type(w, "ieee_function_parameter")->reference;
  m->type = ieee_pop_type(w, "ieee_function_parameter");
  m->kind = kind;
  m->value = value;
  ieee_pending_parameter **tail = &w->pending_parameters;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = m;
  ieee_change_list(w, &w->function_arg_records);
  if (!ieee_put_number(w, m->type)) return false;
  w->function_arg_count++;
  return true;
}

namespace {

bool write_parameters(ieee_writer_state *w) {
  uint64_t references = 0;
  for (ieee_pending_parameter *m = w->pending_parameters; m != nullptr; m = m->next) {
    debug_variable_kind vkind;
    switch (m->kind) {
      case DEBUG_PARAM_STACK:
      case DEBUG_PARAM_REFERENCE: vkind = DEBUG_VARIABLE_LOCAL; break;
      case DEBUG_PARAM_REGISTER:
      case DEBUG_PARAM_REFERENCE_REGISTER: vkind = DEBUG_VARIABLE_REGISTER; break;
      default: ieee_check_failed("kind is a parameter kind", "ieee_output_pending_parms");
    }
    // ieee_variable takes its type from the stack, so the saved index is pushed back. Size 0 does
    // no harm, as locals and registers record no range.
    ieee_push_write_type(w, m->type, 0, false, false);
    w->type_stack->type.reference = m->reference;
    if (m->reference) references++;
    if (!ieee_variable(w, m->name, vkind, m->value)) return false;
  }
  if (references > 0) {
    uint32_t n = w->next_name_index++;
    ieee_change_list(w, &w->vars);
    // The count is one record per reference parameter plus three: 'B', the function name and 0.
    // Positions start at 1 and count all parameters: for (int, int&, int&) the count is 5 and
    // positions 2 and 3 are written.
    if (!put_cxx_head(w, n, references + 3) || !ieee_put_asn(w, n, 'B') ||
        !ieee_put_atn65(w, n, w->function_name) || !ieee_put_asn(w, n, 0))
      return false;
    uint64_t position = 0;
    for (ieee_pending_parameter *m = w->pending_parameters; m != nullptr; m = m->next) {
      position++;
      if (m->reference && !ieee_put_asn(w, n, position)) return false;
    }
  }
  w->pending_parameters = nullptr;
  return true;
}

}  // namespace

bool ieee_start_block(void *p, uint64_t address) {
  ieee_writer_state *w = ieee_state(p);
  ieee_change_list(w, &w->vars);
  // At depth 1 this is the function's outermost block: its address completes the BB record left
  // open by ieee_start_function, and the queued parameters can follow. Deeper blocks get a
  // nameless BB record of their own.
  if (w->block_depth == 1) {
    if (!ieee_put_number(w, address) || !write_parameters(w)) return false;
  } else if (!put_record_head(w, IEEE_BB) || !ieee_put_byte(w, 6) || !ieee_put_number(w, 0) ||
             !ieee_put_name(w, "") || !ieee_put_number(w, 0) || !ieee_put_number(w, 0) ||
             !ieee_put_number(w, address)) {
    return false;
  }
  w->pending_ranges.push_back(address);
  w->block_depth++;
  return true;
}

bool ieee_end_block(void *p, uint64_t address) {
  ieee_writer_state *w = ieee_state(p);
  ieee_change_list(w, &w->vars);
  // address is the first one past the block while the record holds the last one inside: 0x1040 is
  // written as 0x103f. The outermost block's BE also closes the function, so ieee_end_function
  // writes none.
  if (!put_record_head(w, IEEE_BE) || !ieee_put_number(w, address - 1)) return false;
  ieee_check(!w->pending_ranges.empty(), "info->pending_ranges != NULL", "ieee_end_block");
  uint64_t start = w->pending_ranges.back();
  w->pending_ranges.pop_back();
  if (!ieee_record_range(w, false, start, address)) return false;
  w->block_depth--;
  if (address > w->high_address) w->high_address = address;
  return true;
}

bool ieee_end_function(void *p) {
  ieee_writer_state *w = ieee_state(p);
  ieee_check(w->block_depth == 1, "info->block_depth == 1", "ieee_end_function");
  w->block_depth = 0;
  ieee_change_list(w, &w->function_type_records);
  // The finished type reads 'x' and its operands, the argument count, the argument types and a
  // closing 0. The type records have to be appended before the argument records to keep that
  // order. Both lists are then empty, which ieee_start_function requires of function_type_records.
  if (!ieee_put_number(w, w->function_arg_count)) return false;
  ieee_change_list(w, &w->function_arg_records);
  if (!ieee_put_number(w, 0)) return false;
  ieee_append_list(w, &w->unit_type_records, &w->function_type_records);
  ieee_append_list(w, &w->unit_type_records, &w->function_arg_records);
  w->function_name = nullptr;
  return true;
}

bool ieee_emit_pending_line(ieee_writer_state *w) {
  if (w->pending_line_file == nullptr) return true;
  ieee_change_list(w, &w->line_records);
  if (ieee_list_empty(w->line_records)) {
    w->line_name_index = w->next_name_index++;
    if (!put_record_head(w, IEEE_BB) || !ieee_put_byte(w, 5) || !ieee_put_number(w, 0) ||
        !ieee_put_name(w, w->filename) || !put_record_head(w, IEEE_NN) ||
        !ieee_put_number(w, w->line_name_index) || !ieee_put_name(w, ""))
      return false;
    w->line_file = w->filename;
  }
  // At most one other file's block is open inside the main file's. Going a.c, b.h, c.h, a.c opens
  // b.h, closes it and opens c.h, then closes c.h. Back in the main file a new name index is
  // needed, as line_name_index was overwritten.
  if (path_compare(w->pending_line_file, w->line_file) != 0) {
    if (path_compare(w->line_file, w->filename) != 0) {
      if (!put_record_head(w, IEEE_BE)) return false;
      if (path_compare(w->pending_line_file, w->filename) == 0) {
        w->line_name_index = w->next_name_index++;
        if (!put_record_head(w, IEEE_NN) || !ieee_put_number(w, w->line_name_index) ||
            !ieee_put_name(w, ""))
          return false;
      }
    }
    if (path_compare(w->pending_line_file, w->filename) != 0) {
      w->line_name_index = w->next_name_index++;
      if (!put_record_head(w, IEEE_BB) || !ieee_put_byte(w, 5) || !ieee_put_number(w, 0) ||
          !ieee_put_name(w, w->pending_line_file) || !put_record_head(w, IEEE_NN) ||
          !ieee_put_number(w, w->line_name_index) || !ieee_put_name(w, ""))
        return false;
    }
    w->line_file = w->pending_line_file;
  }
  return put_record_head(w, IEEE_ATN_FIRST) && ieee_put_number(w, w->line_name_index) &&
         ieee_put_number(w, 0) && ieee_put_number(w, 7) && ieee_put_number(w, w->pending_line) &&
         ieee_put_number(w, 0) && ieee_put_asn(w, w->line_name_index, w->pending_line_address);
}

bool ieee_lineno(void *p, const char *filename, uint64_t lineno, uint64_t address) {
  ieee_writer_state *w = ieee_state(p);
  ieee_check(w->filename != nullptr, "info->filename != NULL", "ieee_lineno");
  // A line is held back until one with another address arrives, so of successive lines at the same
  // address only the last is written: 10 and 11 at 0x100 leave just 11. The latest line stays
  // pending until ieee_emit_pending_line is called.
  if (w->pending_line_file != nullptr && w->pending_line_address != address &&
      !ieee_emit_pending_line(w))
    return false;
  w->pending_line_file = filename;
  w->pending_line = lineno;
  w->pending_line_address = address;
  return true;
}
