// Static call finders: with -c the code of each function is scanned for
// direct calls, and each call to a known function start gets an arc of
// count 0.  One finder per architecture; the object-file library carries
// only i386 images, so the others are reached through the finder table.
#include <cstdlib>
#include <cstring>
#include <exception>

#include "profiler/reports.h"
#include "profiler/runweigh.h"
#include "utility/checked_alloc.h"

// Holds the code section's bytes, the first one belonging to code_buffer_address. An empty buffer
// means there is nothing to scan, and find_static_calls then returns at once.
std::vector<uint8_t> code_buffer;
uint64_t code_buffer_address;
int code_arch;

namespace {

// The pseudo symbol that indirect calls go to, made on first use.
profile_symbol *indirect_child(const char *name) {
  // Static, so all indirect calls share one child, and only the first call's `name` is used.
  static profile_symbol child;
  static bool made;
  if (!made) {
    made = true;
    symbol_init(&child);
    child.name = name;
    child.prop_fraction = 1.0;
    child.cycle_head = &child;
  }
  return &child;
}

// Brings a computed address to the data file's address size, so that it can equal a symbol's
// address. With 4-byte addresses the sum wraps at 32 bits, and with sign_extend 0x80001000 becomes
// 0xffffffff80001000.
uint64_t fit_address(uint64_t address) {
  if (layout.address_size == 8) return address;
  address &= UINT32_MAX;
  if (layout.sign_extend) address = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(address)));
  return address;
}

// Compares by subtraction, since address + count could wrap around. With 16 bytes loaded at
// 0x1000, address 0x100d has offset 13 and 3 bytes left, so a count of 4 is refused.
bool code_has(uint64_t address, uint64_t count) {
  if (address < code_buffer_address) return false;
  uint64_t offset = address - code_buffer_address;
  return offset <= code_buffer.size() && count <= code_buffer.size() - offset;
}

// Does no check of its own: code_has must have accepted the address first.
const uint8_t *code_at(uint64_t address) { return code_buffer.data() + (address - code_buffer_address); }

// The callee of a destination: a main-table symbol starting there (or
// `slack` bytes before it), inside a histogram record.
profile_symbol *callee_at(uint64_t destination, uint64_t slack = 0) {
  if (!in_histogram_range(destination)) return nullptr;
  profile_symbol *child = sym_lookup(&symtab, destination);
  if (child == nullptr) return nullptr;
  // The lookup may give a symbol that merely lies near the destination, so the start must match
  // too. With a slack of 8, a symbol at 0x1000 is accepted for 0x1000 and 0x1008 but not for
  // 0x1004.
  if (child->address == destination || (slack != 0 && child->address + slack == destination))
    return child;
  return nullptr;
}

void botch(const char *prefix) {
  if (debugging(DBG_STATIC_CALLS)) printf("%s\tbut it's a botch\n", prefix);
}

}  // namespace

// Instructions are not decoded, so every byte offset is tried as a possible call opcode. A 0xe8
// inside some other instruction is tested as well, and callee_at drops it unless its supposed
// target is the start of a known symbol.
void find_call_i386(profile_symbol *parent, uint64_t low, uint64_t high) {
  bool trace = debugging(DBG_STATIC_CALLS);
  if (trace)
    printf("[findcall] %s: 0x%lx to 0x%lx\n", parent->name ? parent->name : "",
           static_cast<unsigned long>(low), static_cast<unsigned long>(high));
  for (uint64_t pc = low; pc < high; pc++) {
    if (!code_has(pc, 1) || *code_at(pc) != 0xe8) continue;
    // The displacement must lie inside the code buffer.
    if (!code_has(pc + 1, 4)) continue;
    if (trace) printf("[findcall]\t0x%lx:call", static_cast<unsigned long>(pc));
    // The displacement is signed and counts from the end of the 5-byte instruction. At pc 0x1000,
    // 0x20 leads to 0x1025 and 0xfffffffb, which is -5, leads back to 0x1000.
    auto displacement = static_cast<int64_t>(static_cast<int32_t>(layout.get32(code_at(pc + 1))));
    uint64_t destination = fit_address(pc + 5 + static_cast<uint64_t>(displacement));
    profile_symbol *child = callee_at(destination);
    if (child != nullptr) {
      if (trace)
        printf("\tdestpc 0x%lx (%s)\n", static_cast<unsigned long>(destination),
               child->name ? child->name : "");
      arc_add(parent, child, 0);
      continue;
    }
    botch("");
  }
}

namespace {

// The 4-byte-instruction finders share their walk.
template <typename Decode>
void scan_words(profile_symbol *parent, uint64_t low, uint64_t high, Decode decode) {
  if (debugging(DBG_STATIC_CALLS))
    printf("[find_call] %s: 0x%lx to 0x%lx\n", parent->name ? parent->name : "",
           static_cast<unsigned long>(low), static_cast<unsigned long>(high));
  // Rounds `low` up to a multiple of 4, as instructions are aligned: 0x1001 becomes 0x1004, while
  // 0x1000 stays.
  for (uint64_t pc = (low + 3) & ~uint64_t{3}; pc < high; pc += 4) {
    if (!code_has(pc, 4)) continue;
    decode(pc, static_cast<uint32_t>(layout.get32(code_at(pc))));
  }
}

// Widens the low `bits` bits as a signed number; higher bits are masked off first. For 21 bits the
// sign is 0x100000: 0x1fffff turns into 0xfffff and then, after the subtraction, into -1, while 5
// comes out as 5. The result is unsigned, so adding it to an address wraps to the right place.
uint64_t sign_extend(uint64_t value, int bits) {
  uint64_t sign = uint64_t{1} << (bits - 1);
  value &= (sign << 1) - 1;
  return (value ^ sign) - sign;
}

void success_line(uint64_t destination, const profile_symbol *child) {
  if (debugging(DBG_STATIC_CALLS))
    printf("\tdest_pc=0x%lx, (name=%s, addr=0x%lx)\n", static_cast<unsigned long>(destination),
           child->name ? child->name : "", static_cast<unsigned long>(child->address));
}

void named_line(uint64_t destination, const profile_symbol *child) {
  if (debugging(DBG_STATIC_CALLS))
    printf(" 0x%lx\t; name=%s, addr=0x%lx\n", static_cast<unsigned long>(destination),
           child->name ? child->name : "", static_cast<unsigned long>(child->address));
}

// Finishes the trace line the finder has begun: `line` completes it for a known callee, and a bare
// newline ends it otherwise. `line` only prints; the arc is added here.
void add_if_callee(profile_symbol *parent, uint64_t destination, void (*line)(uint64_t, const profile_symbol *),
                   uint64_t slack = 0) {
  profile_symbol *child = callee_at(fit_address(destination), slack);
  if (child == nullptr) {
    if (debugging(DBG_STATIC_CALLS)) printf("\n");
    botch("");
    return;
  }
  line(destination, child);
  arc_add(parent, child, 0);
}

}  // namespace

void find_call_sparc(profile_symbol *parent, uint64_t low, uint64_t high) {
  scan_words(parent, low, high, [parent](uint64_t pc, uint32_t insn) {
    // The top two bits 01 mark a call, and the other 30 are a signed word count from the call
    // itself: 0x40000002 at 0x1000 leads to 0x1008.
    if ((insn & 0xc0000000u) != 0x40000000u) return;
    if (debugging(DBG_STATIC_CALLS)) printf("[find_call] 0x%lx: callf", static_cast<unsigned long>(pc));
    add_if_callee(parent, pc + 4 * sign_extend(insn & 0x3fffffff, 30), success_line);
  });
}

void find_call_mips(profile_symbol *parent, uint64_t low, uint64_t high) {
  scan_words(parent, low, high, [parent](uint64_t pc, uint32_t insn) {
    if ((insn & 0xfc000000u) == 0x0c000000u) {
      if (debugging(DBG_STATIC_CALLS)) printf("[find_call] 0x%lx: jal", static_cast<unsigned long>(pc));
      // The 26-bit field is a word index within the current 256 MB region, so the top four address
      // bits come from pc. For 0x0c100040 at 0x00400000 the target is 0x00400100.
      add_if_callee(parent, (pc & 0xf0000000u) | ((insn & 0x03ffffffu) * 4ull), named_line);
    } else if ((insn & 0xfc00f83fu) == 0xf809u) {
      if (debugging(DBG_STATIC_CALLS)) printf("[find_call] 0x%lx: jalr\n", static_cast<unsigned long>(pc));
      // The target is in a register and cannot be known from the code. The mask leaves the source
      // register open but requires register 31 for the return address.
      arc_add(parent, indirect_child("<indirect child>"), 0);
    }
  });
}

void find_call_alpha(profile_symbol *parent, uint64_t low, uint64_t high) {
  scan_words(parent, low, high, [parent](uint64_t pc, uint32_t insn) {
    uint32_t opcode = insn >> 26;
    if (opcode == 0x34) {
      if (debugging(DBG_STATIC_CALLS)) printf("[find_call] 0x%lx: bsr", static_cast<unsigned long>(pc));
      // The word count starts at the next instruction: field 0x1ffffe is -2, so a bsr at 0x1000
      // leads to 0xffc. The slack of 8 bytes accepts a branch that skips the callee's first two
      // instructions, as Alpha calls do to pass over its global-pointer setup.
      add_if_callee(parent, pc + 4 + 4 * sign_extend(insn & 0x1fffff, 21), named_line, 8);
    } else if (opcode == 0x1a && (insn & 0x4000) != 0) {
      // Opcode 0x1a covers the whole jump group. Bit 14 is set for jsr and jsr_coroutine and clear
      // for jmp and ret, which get no arc.
      if (debugging(DBG_STATIC_CALLS))
        printf("[find_call] 0x%lx: jsr%s <indirect_child>\n", static_cast<unsigned long>(pc),
               (insn & 0xc000) == 0x4000 ? "" : "_coroutine");
      arc_add(parent, indirect_child("<indirect child>"), 0);
    }
  });
}

void find_call_aarch64(profile_symbol *parent, uint64_t low, uint64_t high) {
  scan_words(parent, low, high, [parent](uint64_t pc, uint32_t insn) {
    // Bit 31 is not in the mask, so b passes as well as bl: a plain branch to the start of a
    // function, as in a tail call, also gets an arc.
    if ((insn & 0x7c000000u) != 0x14000000u) return;
    if (debugging(DBG_STATIC_CALLS)) printf("[find_call] 0x%lx: bl", static_cast<unsigned long>(pc));
    // A signed word count from the instruction itself: 0x94000004 at 0x1000 leads to 0x1010.
    add_if_callee(parent, pc + 4 * sign_extend(insn & 0x03ffffff, 26), success_line);
  });
}

namespace {

// VAX and Tahoe operand specifiers.
constexpr const char *operand_mode_names[] = {
    "literal", "indexed", "register", "register deferred", "autodecrement", "autoincrement",
    "autoincrement deferred", "byte displacement", "byte displacement deferred", "word displacement",
    "word displacement deferred", "long displacement", "long displacement deferred", "immediate",
    "absolute", "byte relative", "byte relative deferred", "word relative", "word relative deferred",
    "long relative", "long relative deferred",
};

// The trace uses these values as indexes into operand_mode_names, so both lists must keep the same
// order.
enum operand_mode {
  literal, indexed, reg, reg_deferred, autodecrement, autoincrement, autoincrement_deferred,
  byte_disp, byte_disp_deferred, word_disp, word_disp_deferred, long_disp, long_disp_deferred,
  immediate, absolute, byte_rel, byte_rel_deferred, word_rel, word_rel_deferred, long_rel,
  long_rel_deferred,
};

// The high half of the byte gives the mode and the low half the register. Register 15 is the
// program counter and turns displacement modes into relative ones: 0xe1 is long_disp, 0xef
// long_rel.
operand_mode mode_of(uint8_t specifier, bool tahoe) {
  int nibble = specifier >> 4;
  int regno = specifier & 0xf;
  bool pc = regno == 15;
  switch (nibble) {
    case 0: case 1: case 2: case 3: return literal;
    case 4: return indexed;
    case 5: return reg;
    case 6: return reg_deferred;
    case 7: return autodecrement;
    // Tahoe marks an immediate with register 14 here, VAX with register 15.
    case 8: return (tahoe ? regno == 14 : pc) ? immediate : autoincrement;
    case 9: return pc ? absolute : autoincrement_deferred;
    case 10: return pc ? byte_rel : byte_disp;
    case 11: return pc ? byte_rel_deferred : byte_disp_deferred;
    case 12: return pc ? word_rel : word_disp;
    case 13: return pc ? word_rel_deferred : word_disp_deferred;
    case 14: return pc ? long_rel : long_disp;
    default: return pc ? long_rel_deferred : long_disp_deferred;
  }
}

// Counts the specifier byte and what follows it. An index prefix adds one byte to the operand it
// modifies, so 0x41 0xef gives 1 + 5 = 6. Immediates are taken as 4-byte values.
uint64_t operand_length(uint64_t at, bool tahoe) {
  // Ends the recursion at the buffer's edge; callers check the resulting range before they read
  // there.
  if (!code_has(at, 1)) return 1;
  switch (mode_of(*code_at(at), tahoe)) {
    case indexed: return 1 + operand_length(at + 1, tahoe);
    case byte_disp: case byte_disp_deferred: case byte_rel: case byte_rel_deferred: return 2;
    case word_disp: case word_disp_deferred: case word_rel: case word_rel_deferred: return 3;
    case long_disp: case long_disp_deferred: case long_rel: case long_rel_deferred:
    case immediate: case absolute: return 5;
    default: return 1;
  }
}

// The destination of a relative operand: the displacement is added to the
// address just past the operand.
bool relative_destination(uint64_t at, bool tahoe, uint64_t *destination) {
  uint64_t length = operand_length(at, tahoe);
  // Covers the whole operand, so the displacement reads below stay inside the buffer.
  if (!code_has(at, length)) return false;
  const uint8_t *p = code_at(at + 1);
  int64_t displacement;
  switch (mode_of(*code_at(at), tahoe)) {
    case byte_rel: displacement = static_cast<int8_t>(p[0]); break;
    case word_rel: displacement = static_cast<int16_t>(layout.get16(p)); break;
    case long_rel: displacement = static_cast<int32_t>(layout.get32(p)); break;
    default:
      fflush(stdout);
      fprintf(stderr, "[reladdr] not relative address\n");
      return false;
  }
  *destination = at + length + static_cast<uint64_t>(displacement);
  return true;
}

// Looks for a call opcode whose first operand, the argument count, is a literal or an immediate;
// anything else is taken for a chance match and the scan moves on one byte. For fb 01 ef 10 00 00
// 00 at 0x1000, read as little-endian, the second operand is at 0x1002 and 5 bytes long, so the
// destination is 0x1007 + 0x10 = 0x1017 and the scan resumes at 0x1007.
void find_call_vax_family(profile_symbol *parent, uint64_t low, uint64_t high, bool tahoe) {
  bool trace = debugging(DBG_STATIC_CALLS);
  if (trace)
    printf("[findcall] %s: 0x%lx to 0x%lx\n", parent->name ? parent->name : "",
           static_cast<unsigned long>(low), static_cast<unsigned long>(high));
  uint8_t call_opcode = tahoe ? 0xfe : 0xfb;
  for (uint64_t pc = low; pc < high;) {
    // Three bytes are the shortest call: the opcode and one byte for each operand.
    if (!code_has(pc, 3) || *code_at(pc) != call_opcode) {
      pc++;
      continue;
    }
    operand_mode first = mode_of(*code_at(pc + 1), tahoe);
    if (first != literal && first != immediate) {
      pc++;
      continue;
    }
    uint64_t second_at = pc + 1 + operand_length(pc + 1, tahoe);
    if (!code_has(second_at, 1)) {
      pc++;
      continue;
    }
    operand_mode second = mode_of(*code_at(second_at), tahoe);
    if (trace) {
      printf("[findcall]\t0x%lx:%s", static_cast<unsigned long>(pc), tahoe ? "callf" : "calls");
      printf("\tfirst operand is %s", operand_mode_names[first]);
      printf("\tsecond operand is %s\n", operand_mode_names[second]);
    }
    switch (second) {
      case reg_deferred: case byte_disp_deferred: case word_disp_deferred: case long_disp_deferred:
      case byte_rel_deferred: case word_rel_deferred: case long_rel_deferred:
        // The address is read from memory when the program runs, so the arc goes to the shared
        // pseudo symbol.
        arc_add(parent, indirect_child(nullptr), 0);
        break;
      case byte_rel: case word_rel: case long_rel: {
        uint64_t destination = 0;
        // Leaves only the switch, so the scan still steps past this call.
        if (!relative_destination(second_at, tahoe, &destination)) break;
        profile_symbol *child = callee_at(fit_address(destination));
        if (child == nullptr) {
          botch("[findcall]");
          break;
        }
        if (trace) {
          printf("[findcall]\tdestpc 0x%lx", static_cast<unsigned long>(destination));
          printf(" child->name %s", child->name ? child->name : "");
          printf(" child->addr 0x%lx\n", static_cast<unsigned long>(child->address));
        }
        arc_add(parent, child, 0);
        break;
      }
      default:
        break;
    }
    // An accepted call is skipped whole, even if it gave no arc, so its operand bytes are not
    // tried as opcodes.
    pc = second_at + operand_length(second_at, tahoe);
  }
}

}  // namespace

void find_call_vax(profile_symbol *parent, uint64_t low, uint64_t high) {
  find_call_vax_family(parent, low, high, false);
}

void find_call_tahoe(profile_symbol *parent, uint64_t low, uint64_t high) {
  find_call_vax_family(parent, low, high, true);
}

namespace {

struct call_finder {
  int arch;
  void (*find)(profile_symbol *parent, uint64_t low, uint64_t high);
};
// A new architecture needs its finder defined above and a row here; call_finder_for returns null
// for a number without one.
constexpr call_finder call_finders[] = {
    {ARCH_VAX, find_call_vax},     {ARCH_SPARC, find_call_sparc}, {ARCH_MIPS, find_call_mips},
    {ARCH_I386, find_call_i386},   {ARCH_TAHOE, find_call_tahoe}, {ARCH_ALPHA, find_call_alpha},
    {ARCH_AARCH64, find_call_aarch64},
};

}  // namespace

finder_fn call_finder_for(int arch) {
  for (const call_finder &f : call_finders)
    if (f.arch == arch) return f.find;
  return nullptr;
}

// The image must be loaded first, as its section and descriptor are used unchecked. It must also
// run before find_static_calls, which relies on the buffer, its address and code_arch set here.
void load_code_contents() {
  zob_section *code = image.code;
  uint64_t size = code->size;
  code_buffer.clear();
  // Catches both an impossible length and a failed allocation, which share this base class.
  try {
    code_buffer.resize(size);
  } catch (const std::exception &) {
    rw_fatal("%s: ran out room for %lu bytes of text space\n", rw.whoami,
             static_cast<unsigned long>(size));
  }
  code_buffer_address = code->vma;
  if (size != 0 && !zob_section_get_contents(image.descriptor, code, code_buffer.data(), 0, size)) {
    zob_print_error("zob_get_section_contents");
    // An emptied buffer turns later scans off, so zeroed or partly read bytes are not searched for
    // calls.
    code_buffer.clear();
    code_buffer.shrink_to_fit();
    fflush(stdout);
    fprintf(stderr, "%s: can't do -c\n", rw.whoami);
    return;
  }
  code_arch = zob_get_arch(image.descriptor);
}

void find_static_calls(profile_symbol *parent, uint64_t low, uint64_t high) {
  if (code_buffer.empty()) return;
  // Changes this function's own copies of the range, not the caller's.
  clip_to_histogram(&low, &high);
  finder_fn find = call_finder_for(code_arch);
  if (find == nullptr) {
    fflush(stdout);
    fprintf(stderr, "%s: -c not supported on architecture %s\n", rw.whoami,
            image.descriptor != nullptr ? zob_arch_printable_name(image.descriptor) : "unknown");
    // Withdraws the request for the rest of the run. The flag is not tested here, so a further
    // call would print the message again.
    rw.static_call_graph = false;
    return;
  }
  find(parent, low, high);
}
