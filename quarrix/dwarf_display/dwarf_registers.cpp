// Register names of the call-frame display, by DWARF register number.
#include <cstdio>

#include "quarrix/dwarf_display/dwarf_internal.h"

namespace {

// The i386 numbering of the System V processor supplement.
constexpr const char *i386_names[101] = {
    "eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi", "eip", "eflags", nullptr,
    "st0", "st1", "st2", "st3", "st4", "st5", "st6", "st7", nullptr, nullptr,
    "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7",
    "mm0", "mm1", "mm2", "mm3", "mm4", "mm5", "mm6", "mm7",
    "fcw", "fsw", "mxcsr", "es", "cs", "ss", "ds", "fs", "gs", nullptr, nullptr, "tr", "ldtr",
    // 50 to 92 have no name.
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr,
    "k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7",
};

// The AMD64 numbering.
constexpr const char *x86_64_names[126] = {
    "rax", "rdx", "rcx", "rbx", "rsi", "rdi", "rbp", "rsp",
    "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "rip",
    "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7",
    "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15",
    "st0", "st1", "st2", "st3", "st4", "st5", "st6", "st7",
    "mm0", "mm1", "mm2", "mm3", "mm4", "mm5", "mm6", "mm7",
    "rflags", "es", "cs", "ss", "ds", "fs", "gs", nullptr, nullptr, "fs.base", "gs.base",
    nullptr, nullptr, "tr", "ldtr", "mxcsr", "fcw", "fsw",
    "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23",
    "xmm24", "xmm25", "xmm26", "xmm27", "xmm28", "xmm29", "xmm30", "xmm31",
    // 83 to 117 have no name.
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr,
    "k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7",
};

// Pins the gap and the names after it: k0 must land on 93 and k7 on 100. One nullptr too few in
// the gap would move k0 to 92 and stop the build.
static_assert(i386_names[100] != nullptr && i386_names[93] != nullptr && i386_names[92] == nullptr);
// The same check, for k0 at 118 and k7 at 125.
static_assert(x86_64_names[125] != nullptr && x86_64_names[118] != nullptr && x86_64_names[117] == nullptr);

// A name list with its length; an entry below count may still be null, for a number without a
// name.
struct regnames_table {
  const char *const *names;
  unsigned count;
};
// Starts with null names and a count of 0, so registers print as bare numbers until a numbering is
// chosen.
regnames_table dwarf_regnames_table;

// Two names may be printed by one call.
char register_texts[4][64];
// Slot of register_texts to fill next, 0 to 3.
int next_register_text;

}  // namespace

unsigned dwarf_regnames_count() { return dwarf_regnames_table.count; }

void dwarf_use_i386_regnames() { dwarf_regnames_table = {i386_names, 101}; }
void dwarf_use_x86_64_regnames() { dwarf_regnames_table = {x86_64_names, 126}; }

// A machine not listed leaves the current table as it was, including one chosen by an earlier
// call.
void dwarf_set_regnames_for_machine(unsigned machine) {
  switch (machine) {
    case 3:
    case 6: dwarf_use_i386_regnames(); break;
    case 62:
    case 180:
    case 181: dwarf_use_x86_64_regnames(); break;
    default: break;
  }
}

// With the AMD64 table, register 7 gives "rsp" for a column and "r7 (rsp)" otherwise, while 56 has
// no name and gives "r56" in both cases. Formatted results live in shared buffers, and the fourth
// formatting call after them overwrites them, so a caller must not keep them.
const char *dwarf_register_name(unsigned reg, bool for_column) {
  const char *name = nullptr;
  if (dwarf_regnames_table.names != nullptr && reg < dwarf_regnames_table.count)
    name = dwarf_regnames_table.names[reg];
  // A column name comes straight from the constant table and uses up no buffer.
  if (name != nullptr && for_column) return name;
  char *text = register_texts[next_register_text];
  next_register_text = (next_register_text + 1) % 4;
  if (name != nullptr)
    std::snprintf(text, sizeof register_texts[0], "r%u (%s)", reg, name);
  else
    std::snprintf(text, sizeof register_texts[0], "r%u", reg);
  return text;
}
