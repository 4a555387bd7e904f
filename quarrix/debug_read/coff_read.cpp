// The COFF symbolic debugging reader: storage classes, type words, tag and
// member entries, function markers and line numbers of a COFF symbol table
// into the debugging model.
#include <cstring>
#include <vector>

#include "quarrix/debug_read/debug_read.h"
#include "quarrix/debug_read/read_memory.h"
#include "quarrix/tools/tool_helpers.h"
#include "zob/zob_coff.h"

namespace {

// The type word's layout in i386 COFF.
constexpr uint32_t COFF_BASIC_MASK = 15;
constexpr uint32_t COFF_DERIVED_MASK = 0x30;
constexpr uint32_t COFF_BASIC_SHIFT = 4;
constexpr uint32_t COFF_DERIVED_SHIFT = 2;
enum : uint32_t { COFF_DERIVED_POINTER = 1, COFF_DERIVED_FUNCTION = 2, COFF_DERIVED_ARRAY = 3 };

enum : uint8_t {
  C_AUTO = 1,
  C_EXT = 2,
  C_STAT = 3,
  C_REG = 4,
  C_EXTDEF = 5,
  C_ULABEL = 7,
  C_MOS = 8,
  C_ARG = 9,
  C_STRTAG = 10,
  C_MOU = 11,
  C_UNTAG = 12,
  C_TPDEF = 13,
  C_USTATIC = 14,
  C_ENTAG = 15,
  C_MOE = 16,
  C_REGPARM = 17,
  C_FIELD = 18,
  C_BLOCK = 100,
  C_FCN = 101,
  C_EOS = 102,
  C_FILE = 103,
  C_LINE = 104,
  C_ALIAS = 105,
  C_HIDDEN = 106,
  C_WEAKEXT = 127,
  C_EFCN = 255,
};

enum : uint32_t { T_STRUCT = 8, T_UNION = 9, T_ENUM = 10, T_INT = 4, COFF_BASIC_COUNT = 17 };

constexpr int COFF_SLOT_BLOCK = 16;
// Struct definitions nested inside member lists; deeper ones are refused.
constexpr int COFF_MAX_MEMBER_DEPTH = 64;
constexpr size_t COFF_LIST_GROWTH = 10;

// Slots are indexed by native entry index, because tag indices in aux entries count aux entries
// too. An indirect type keeps the address of a slot, so a slot must stay where it is once handed
// out; that is why the table is made of separate blocks and not one array that could move.
struct coff_type_slots {
  std::vector<debug_type **> blocks;  // one per 16 native entries, made on first use
  // A tag index must be below this before its slot is looked up; the last block usually reaches
  // past the end of the table.
  uint64_t native_count;              // entries in the whole table, aux ones included
  // Cache by basic type code. Struct, union and enum codes are kept out of it, since each of their
  // definitions differs and lives in a slot.
  debug_type *basic[COFF_BASIC_COUNT];
};

// The two counters of the walk: place in the caller's array, and the
// native entry index (aux entries counted).
struct coff_walk {
  zob *file;
  zob_symbol **symbols;
  long count;
  long position;
  uint64_t native_index;
  int member_depth;
};

// Index 37 falls in block 2, entry 5. An index past the last block gives null. A new block has to
// start out zeroed, because parse_coff_type takes a null slot to mean "not defined yet".
debug_type **coff_type_slot(coff_type_slots *slots, uint64_t index) {
  uint64_t block = index / COFF_SLOT_BLOCK;
  if (block >= slots->blocks.size()) return nullptr;
  if (slots->blocks[block] == nullptr)
    slots->blocks[block] =
        static_cast<debug_type **>(debug_model_alloc(COFF_SLOT_BLOCK * sizeof(debug_type *)));
  return &slots->blocks[block][index % COFF_SLOT_BLOCK];
}

// A symbol's value is relative to its section; without a section the value stands alone. Member
// and enum readers use the same sum for offsets and constants.
uint64_t symbol_address(const zob_symbol *symbol) {
  return symbol->value + (symbol->section != nullptr ? symbol->section->vma : 0);
}

// Gives the outermost derivation, held in the two bits just above the basic code, or 0 when only
// the basic type is left.
uint32_t derived_level(uint32_t type) { return (type & COFF_DERIVED_MASK) >> COFF_BASIC_SHIFT; }

// Drops the outermost derivation and moves the others down, keeping the basic code in place. For
// 0x64, a function returning a pointer to int, the shift gives 0x19, the mask leaves 0x10, and
// putting back the 4 gives 0x14, a pointer to int.
uint32_t without_level(uint32_t type) {
  return ((type >> COFF_DERIVED_SHIFT) & ~COFF_BASIC_MASK) | (type & COFF_BASIC_MASK);
}

// Reads the next symbol's native entry and its first aux entry, moving the
// counters; false after a message.
bool next_entry(coff_walk *walk, zob_symbol **symbol, coff_symbol_record *sym,
                coff_aux_record *aux, bool *has_aux, uint64_t *index, bool want_aux = true) {
  *symbol = walk->symbols[walk->position];
  if (!zob_coff_get_syment(walk->file, *symbol, sym)) {
    tool_nonfatal("zob_coff_get_syment failed: %s", zob_error_message(zob_get_error()));
    return false;
  }
  *index = walk->native_index;
  // The array holds one symbol per entry without its aux entries, while native indices count them:
  // a symbol at native index 10 with two aux entries moves position by 1 and native_index to 13.
  walk->position++;
  walk->native_index += 1 + sym->aux_count;
  *has_aux = want_aux && sym->aux_count > 0;
  // Only the first aux entry is read. When has_aux is false, aux is left as the caller set it, so
  // callers must test the flag before using it.
  if (*has_aux && !zob_coff_get_auxent(walk->file, *symbol, 0, aux)) {
    tool_nonfatal("zob_coff_get_auxent failed: %s", zob_error_message(zob_get_error()));
    return false;
  }
  return true;
}

// Declared early because the calls form a cycle: a struct's members are parsed as types, and a
// member's type may itself be a struct definition.
debug_type *parse_coff_type(coff_walk *walk, coff_type_slots *slots, uint64_t index,
                            uint32_t type, coff_aux_record *aux, bool use_aux,
                            debug_info_handle *info);

template <typename T>
void list_append(T **&list, size_t &count, size_t &alloc, T *item) {
  // Keeps room for the item and the null that ends the list. From an empty list the first call
  // grows to 10, which holds nine items; the tenth item grows it to 20.
  if (count + 1 >= alloc) {
    alloc += COFF_LIST_GROWTH;
    list = read_grow_list(list, count, alloc);
  }
  list[count++] = item;
  list[count] = nullptr;
}

// Called with the walk standing just after the tag entry. It consumes entries up to the end of the
// definition and leaves the walk behind them. A failure at one member abandons the whole struct.
debug_type *coff_read_struct_members(coff_walk *walk, coff_type_slots *slots, uint32_t code,
                                     const coff_aux_record *tag_aux, debug_info_handle *info) {
  // Nested definitions recurse through parse_coff_type, so the depth limit bounds stack use on
  // malformed input. Each return after the increment must undo it, or later structs would count as
  // nested.
  if (walk->member_depth >= COFF_MAX_MEMBER_DEPTH) {
    tool_nonfatal("%lu: struct members nested too deeply",
                  static_cast<unsigned long>(walk->native_index));
    return nullptr;
  }
  walk->member_depth++;
  debug_field **fields = nullptr;
  size_t count = 0, alloc = 0;
  bool done = false;
  // The end index is a native index and is compared with native_index, while the array bound is
  // compared with position. Either one ends the list when no C_EOS entry does.
  while (!done && walk->native_index < tag_aux->end_index && walk->position < walk->count) {
    zob_symbol *member;
    coff_symbol_record sym;
    coff_aux_record aux{};
    bool has_aux;
    uint64_t index;
    if (!next_entry(walk, &member, &sym, &aux, &has_aux, &index)) {
      walk->member_depth--;
      return nullptr;
    }
    uint64_t bitpos = 0, bitsize = 0;
    switch (sym.storage_class) {
      case C_EOS:
        done = true;
        // Goes back to the loop test, which sees done, so the end marker never becomes a field.
        continue;
      case C_MOS:
      case C_MOU:
        // The value is a byte offset and the model wants bits: offset 12 becomes bit 96. The bit
        // size stays 0 for members that are not bit fields.
        bitpos = 8 * symbol_address(member);
        break;
      case C_FIELD:
        // A bit field's value is already in bits, so it is not multiplied; its width comes from
        // the aux entry, or is 0 without one.
        bitpos = symbol_address(member);
        bitsize = has_aux ? aux.size : 0;
        break;
      default:
        break;
    }
    debug_type *type =
        parse_coff_type(walk, slots, index, sym.type, has_aux ? &aux : nullptr, true, info);
    debug_field *field = type != nullptr ? debug_make_field(info, member->name, type, bitpos,
                                                            bitsize, DEBUG_VISIBILITY_PUBLIC)
                                         : nullptr;
    if (field == nullptr) {
      walk->member_depth--;
      return nullptr;
    }
    list_append(fields, count, alloc, field);
  }
  walk->member_depth--;
  // The total size comes from the tag's aux entry, not from adding up the fields. With no members
  // the field list is null.
  return debug_make_struct_type(info, code == T_STRUCT, tag_aux->size, fields);
}

// Enum constants need no type parsing, so this loop stays flat and has no depth count. Entries of
// other storage classes are passed over.
debug_type *coff_read_enum_members(coff_walk *walk, const coff_aux_record *tag_aux,
                                   debug_info_handle *info) {
  const char **names = nullptr;
  int64_t *values = nullptr;
  size_t count = 0, alloc = 0;
  bool done = false;
  while (!done && walk->native_index < tag_aux->end_index && walk->position < walk->count) {
    zob_symbol *member;
    coff_symbol_record sym;
    coff_aux_record aux;
    bool has_aux;
    uint64_t index;
    // The last argument turns off aux reading: a constant needs only its name and value. The
    // native index still moves past the aux entries.
    if (!next_entry(walk, &member, &sym, &aux, &has_aux, &index, false)) return nullptr;
    if (sym.storage_class == C_EOS) {
      done = true;
    } else if (sym.storage_class == C_MOE) {
      // Names and values share one count and one capacity, so both must grow in the same step.
      if (count + 1 >= alloc) {
        alloc += COFF_LIST_GROWTH;
        names = read_grow_list(names, count, alloc);
        values = read_grow_list(values, count, alloc);
      }
      names[count] = member->name;
      values[count++] = static_cast<int64_t>(symbol_address(member));
      // The null name ends the pair of lists; the value beside it is only filler.
      names[count] = nullptr;
      values[count] = 0;
    }
  }
  return debug_make_enum_type(info, names, values);
}

// One row per basic code, found by position, so the rows must stay in code order. A null name
// leaves the type unnamed, and is_unsigned matters to integers only.
struct basic_type_row {
  debug_kind kind;
  uint32_t size;
  bool is_unsigned;
  const char *name;
};

// Basic type codes 0..16; struct, union and enum are made elsewhere.
constexpr basic_type_row basic_types[COFF_BASIC_COUNT] = {
    {DEBUG_KIND_VOID, 0, false, "void"},
    {DEBUG_KIND_VOID, 0, false, "void"},
    {DEBUG_KIND_INT, 1, false, "char"},
    {DEBUG_KIND_INT, 2, false, "short"},
    {DEBUG_KIND_INT, 4, false, "int"},
    {DEBUG_KIND_INT, 4, false, "long"},
    {DEBUG_KIND_FLOAT, 4, false, "float"},
    {DEBUG_KIND_FLOAT, 8, false, "double"},
    {DEBUG_KIND_STRUCT, 0, false, nullptr},
    {DEBUG_KIND_UNION, 0, false, nullptr},
    {DEBUG_KIND_ENUM, 0, false, nullptr},
    {DEBUG_KIND_VOID, 0, false, nullptr},
    {DEBUG_KIND_INT, 1, true, "unsigned char"},
    {DEBUG_KIND_INT, 2, true, "unsigned short"},
    {DEBUG_KIND_INT, 4, true, "unsigned int"},
    {DEBUG_KIND_INT, 4, true, "unsigned long"},
    {DEBUG_KIND_FLOAT, 12, false, "long double"},
};

// Struct, union and enum rows do not get this far, as basic_coff_type handles those codes first;
// what falls to the default is void.
debug_type *make_basic(debug_info_handle *info, const basic_type_row &row) {
  switch (row.kind) {
    case DEBUG_KIND_INT: return debug_make_int_type(info, row.size, row.is_unsigned);
    case DEBUG_KIND_FLOAT: return debug_make_float_type(info, row.size);
    default: return debug_make_void_type(info);
  }
}

// Gives the type for a code with no derivations left. A struct, union or enum with an aux entry is
// taken as a definition whose members come next in the walk; without one it is made empty.
debug_type *basic_coff_type(coff_walk *walk, coff_type_slots *slots, uint64_t index,
                            uint32_t code, coff_aux_record *aux, debug_info_handle *info) {
  if (code < COFF_BASIC_COUNT && slots->basic[code] != nullptr) return slots->basic[code];
  debug_type *type;
  if (code == T_STRUCT || code == T_UNION) {
    type = aux != nullptr ? coff_read_struct_members(walk, slots, code, aux, info)
                          : debug_make_struct_type(info, code == T_STRUCT, 0, nullptr);
  } else if (code == T_ENUM) {
    type = aux != nullptr ? coff_read_enum_members(walk, aux, info)
                          : debug_make_enum_type(info, nullptr, nullptr);
  } else {
    const basic_type_row &row =
        code < COFF_BASIC_COUNT ? basic_types[code] : basic_type_row{DEBUG_KIND_VOID, 0, false, nullptr};
    type = make_basic(info, row);
    if (type != nullptr && row.name != nullptr) type = debug_name_type(info, row.name, type);
  }
  if (type == nullptr) return nullptr;
  if (code == T_STRUCT || code == T_UNION || code == T_ENUM) {
    // Stored under the definition's own index, where later tag references look. The slot is filled
    // only after the members are read, so a member pointing back to its own struct finds it empty
    // and gets an indirect type.
    if (debug_type **slot = coff_type_slot(slots, index)) *slot = type;
  } else if (code < COFF_BASIC_COUNT) {
    slots->basic[code] = type;
  }
  return type;
}

// Peels derivations from the outside in and builds the model type on the way back. Clearing
// use_aux stops the basic step from reading members through aux, but a tag index in aux is still
// followed.
debug_type *parse_coff_type(coff_walk *walk, coff_type_slots *slots, uint64_t index,
                            uint32_t type, coff_aux_record *aux, bool use_aux,
                            debug_info_handle *info) {
  if (derived_level(type) != 0) {
    uint32_t level = derived_level(type);
    uint32_t rest = without_level(type);
    if (level == COFF_DERIVED_POINTER) {
      debug_type *target = parse_coff_type(walk, slots, index, rest, aux, use_aux, info);
      return debug_make_pointer_type(info, target);
    }
    if (level == COFF_DERIVED_FUNCTION) {
      debug_type *target = parse_coff_type(walk, slots, index, rest, aux, use_aux, info);
      // The symbol's type word says nothing about parameters, so the list is null and the function
      // is not marked as taking variable arguments.
      return debug_make_function_type(info, target, nullptr, false);
    }
    // An array takes its own dimension; an inner level finds the next one.
    uint64_t length = 0;
    if (aux != nullptr) {
      // Takes the first dimension and shifts the rest down in the caller's record. For int a[3][5]
      // the outer array takes 3, leaving 5, 0, 0, 0 for the inner one.
      length = aux->dimensions[0];
      for (int i = 0; i < 3; i++) aux->dimensions[i] = aux->dimensions[i + 1];
      aux->dimensions[3] = 0;
    }
    debug_type *element = parse_coff_type(walk, slots, index, rest, aux, false, info);
    debug_type *range = basic_coff_type(walk, slots, index, T_INT, nullptr, info);
    // Bounds are inclusive, so a length of 3 gives 0 to 2. Without an aux entry the length is 0
    // and the upper bound is -1.
    return debug_make_array_type(info, element, range, 0, static_cast<int64_t>(length) - 1,
                                 false);
  }
  // A tag index above 0 refers to a definition elsewhere in the table. It is checked against the
  // entry count and not only the blocks: 20 entries get two blocks, which would accept indices up
  // to 31.
  if (aux != nullptr && aux->tag_index > 0) {
    debug_type **slot = aux->tag_index < slots->native_count
                            ? coff_type_slot(slots, aux->tag_index)
                            : nullptr;
    if (slot == nullptr) {
      tool_nonfatal("%lu: tag index %lu out of range", static_cast<unsigned long>(index),
                    static_cast<unsigned long>(aux->tag_index));
      return nullptr;
    }
    // An empty slot is a forward reference. The indirect type holds the slot's address and so can
    // reach the definition once the walk has filled it.
    return *slot != nullptr ? *slot : debug_make_indirect_type(info, slot, nullptr);
  }
  return basic_coff_type(walk, slots, index, type & COFF_BASIC_MASK, use_aux ? aux : nullptr,
                         info);
}

// Records one finished symbol by storage class. Classes without a case succeed and add nothing, so
// an unfamiliar one does not stop the read.
bool coff_record_symbol(coff_type_slots *slots, zob_symbol *symbol, uint64_t index,
                        uint8_t storage_class, debug_info_handle *info, debug_type *type,
                        bool within_function) {
  const char *name = symbol->name;
  uint64_t address = symbol_address(symbol);
  switch (storage_class) {
    case C_AUTO: return debug_record_variable(info, name, type, DEBUG_VARIABLE_LOCAL, address);
    case C_EXT:
    case C_WEAKEXT: return debug_record_variable(info, name, type, DEBUG_VARIABLE_GLOBAL, address);
    case C_STAT:
      return debug_record_variable(
          info, name, type, within_function ? DEBUG_VARIABLE_LOCAL_STATIC : DEBUG_VARIABLE_STATIC,
          address);
    case C_REG: return debug_record_variable(info, name, type, DEBUG_VARIABLE_REGISTER, address);
    case C_ARG: return debug_record_parameter(info, name, type, DEBUG_PARAM_STACK, address);
    case C_REGPARM: return debug_record_parameter(info, name, type, DEBUG_PARAM_REGISTER, address);
    case C_TPDEF: return debug_name_type(info, name, type) != nullptr;
    case C_STRTAG:
    case C_UNTAG:
    case C_ENTAG: {
      debug_type *tagged = debug_tag_type(info, name, type);
      if (tagged == nullptr) return false;
      // Replaces the untagged type that basic_coff_type stored, so later references by tag index
      // get the tagged one.
      if (debug_type **slot = coff_type_slot(slots, index)) *slot = tagged;
      return true;
    }
    default: return true;
  }
}

// The function a symbol announced, kept until its ".bf".
struct coff_pending_function {
  // Null means no function is waiting, which is how a ".bf" without its function is noticed.
  const char *name = nullptr;
  uint8_t storage_class = 0;
  uint32_t type = 0;
  // Address just past the function by its aux size, or 0 when there is no aux entry. It outlives
  // the ".bf" because the ".ef" needs it.
  uint64_t end = 0;
  zob_line_number *lines = nullptr;
};

// Turns the pending symbol into an open function: the name, linkage and type come from that
// symbol, the address from ".bf". Line records follow at once, after the function they belong to
// has been recorded.
bool record_function_start(coff_walk *walk, coff_type_slots *slots, zob_symbol *bf,
                           coff_aux_record *aux, bool has_aux, uint64_t index,
                           coff_pending_function *pending, debug_info_handle *info) {
  if (pending->name == nullptr) {
    tool_nonfatal("%ld: .bf without preceding function", static_cast<long>(index));
    return false;
  }
  // The pending type still has its function level outermost; removing it leaves the return type.
  debug_type *return_type = parse_coff_type(walk, slots, index, without_level(pending->type),
                                            has_aux ? aux : nullptr, false, info);
  if (return_type == nullptr) return false;
  bool global = pending->storage_class == C_EXT || pending->storage_class == C_WEAKEXT;
  if (!debug_record_function(info, pending->name, return_type, global, symbol_address(bf)))
    return false;
  if (pending->lines != nullptr) {
    uint64_t base = has_aux ? static_cast<uint64_t>(aux->line) - 1 : 0;
    uint64_t section_address = bf->section != nullptr ? bf->section->vma : 0;
    // In COFF a line entry numbered 0 opens a function, so entry 0 is skipped and the next zero
    // ends this function's lines.
    for (uint64_t n = 1;; n++) {
      uint32_t line;
      uint64_t offset;
      zob_coff_line_record(pending->lines, n, &line, &offset);
      if (line == 0) break;
      if (!debug_record_line(info, line + base, offset + section_address)) return false;
    }
  }
  // Uses up the pending function, so a second ".bf" needs a new function symbol first.
  pending->name = nullptr;
  return true;
}

// Sizes the slot table before the walk. A symbol that can't be read counts as one entry here; the
// walk reports the failure when it reaches it.
uint64_t native_entry_count(zob *file, zob_symbol **symbols, long count) {
  uint64_t total = 0;
  for (long i = 0; i < count; i++) {
    coff_symbol_record sym;
    total += 1 + (zob_coff_get_syment(file, symbols[i], &sym) ? sym.aux_count : 0);
  }
  return total;
}

}  // namespace

bool coff_read_debug_info(zob *file, zob_symbol **symbols, long symbol_count,
                          debug_info_handle *info) {
  if (symbol_count < 1) return true;
  coff_type_slots slots{};
  slots.native_count = native_entry_count(file, symbols, symbol_count);
  // The extra block covers a partial last one: 20 entries need two blocks. The vector is not
  // resized after this.
  slots.blocks.resize(slots.native_count / COFF_SLOT_BLOCK + 1);
  coff_walk walk{file, symbols, symbol_count, 0, 0, 0};
  coff_pending_function pending;
  bool in_function = false;
  // All ones matches no real index, so the check below stays quiet until a C_FILE entry has been
  // seen.
  uint64_t next_file = ~uint64_t{0};

  while (walk.position < walk.count) {
    zob_symbol *symbol;
    coff_symbol_record sym;
    coff_aux_record aux{};
    bool has_aux;
    uint64_t index;
    if (!next_entry(&walk, &symbol, &sym, &aux, &has_aux, &index)) return false;
    // A C_FILE entry's value is the index of the next one. If something else stands at that index,
    // the files are over and the global symbols follow, so they are put under a name of their own.
    if (index == next_file && sym.storage_class != C_FILE &&
        !debug_set_filename(info, "*globals*"))
      return false;

    switch (sym.storage_class) {
      case C_EXTDEF:
      case C_ULABEL:
      case C_USTATIC:
      case C_LINE:
      case C_ALIAS:
      case C_HIDDEN:
      case C_EFCN: continue;
      case C_FILE:
        next_file = sym.value;
        if (!debug_set_filename(info, symbol->name)) return false;
        continue;
      case C_STAT:
        // A static with no type has nothing to describe; COFF section symbols look like this.
        if (sym.type == 0) continue;
        break;
      case C_FCN:
        if (std::strcmp(symbol->name, ".bf") == 0) {
          if (!record_function_start(&walk, &slots, symbol, &aux, has_aux, index, &pending, info))
            return false;
          in_function = true;
        } else if (std::strcmp(symbol->name, ".ef") == 0) {
          if (!in_function) {
            tool_nonfatal("%ld: unexpected .ef\n", static_cast<long>(index));
            return false;
          }
          uint64_t end = symbol_address(symbol);
          // Takes the later of the two ends. A function at 0x100 of size 0x40 with its ".ef" at
          // 0x13c ends at 0x140.
          if (pending.end > end) end = pending.end;
          if (!debug_end_function(info, end)) return false;
          pending.end = 0;
          in_function = false;
        }
        continue;
      case C_BLOCK:
        if (std::strcmp(symbol->name, ".bb") == 0) {
          if (!debug_start_block(info, symbol_address(symbol))) return false;
        } else if (std::strcmp(symbol->name, ".eb") == 0) {
          if (!debug_end_block(info, symbol_address(symbol))) return false;
        }
        continue;
      default: break;
    }
    // A function symbol is only remembered here. It is recorded at its ".bf", which supplies the
    // address and first line; another function symbol before that replaces it.
    if ((sym.storage_class == C_EXT || sym.storage_class == C_STAT ||
         sym.storage_class == C_WEAKEXT) &&
        derived_level(sym.type) == COFF_DERIVED_FUNCTION) {
      pending.name = symbol->name;
      pending.storage_class = sym.storage_class;
      pending.type = sym.type;
      pending.end = has_aux ? symbol_address(symbol) + aux.total_size : 0;
      pending.lines = file->target->line_numbers(file, symbol);
      continue;
    }
    // For a struct, union or enum tag this also consumes the member entries, so the next round
    // starts after the definition.
    debug_type *type =
        parse_coff_type(&walk, &slots, index, sym.type, has_aux ? &aux : nullptr, true, info);
    if (type == nullptr) return false;
    if (!coff_record_symbol(&slots, symbol, index, sym.storage_class, info, type, in_function))
      return false;
  }
  return true;
}
