// The machines an import library or export file can be made for.
#include <cstring>

#include "quarrix/impforge/impforge.h"

namespace {

// Holds the code templates of the import stubs and the table that joins them to each machine's
// assembler syntax, object format and relocation offsets. row() fills in the directives common to
// the machines, so a table entry states only what differs. impforge_find_machine turns a name into
// an index, and the stub builder reads its entry through impforge.machine. Templates and offsets
// belong together: the relocations patch the template at those offsets, so a change to one needs
// the other checked.
constexpr uint8_t arm_jump[] = {0x00, 0xc0, 0x9f, 0xe5, 0x00, 0xf0, 0x9c, 0xe5, 0x00, 0x00, 0x00, 0x00};
constexpr uint8_t i386_jump[] = {0xff, 0x25, 0x00, 0x00, 0x00, 0x00, 0x90, 0x90};
constexpr uint8_t i386_delay[] = {0xff, 0x25, 0x00, 0x00, 0x00, 0x00, 0xb8, 0x00,
                                  0x00, 0x00, 0x00, 0xe9, 0x00, 0x00, 0x00, 0x00};
constexpr uint8_t ppc_jump[] = {0x00, 0x00, 0x62, 0x81, 0x00, 0x00, 0x8b, 0x81,
                                0x04, 0x00, 0x41, 0x90, 0xa6, 0x03, 0x89, 0x7d,
                                0x04, 0x00, 0x4b, 0x80, 0x20, 0x04, 0x80, 0x4e};
constexpr uint8_t thumb_jump[] = {0x40, 0xb4, 0x02, 0x4e, 0x36, 0x68, 0xb4, 0x46,
                                  0x40, 0xbc, 0x60, 0x47, 0x00, 0x00, 0x00, 0x00};
constexpr uint8_t arm_interwork_jump[] = {0x04, 0xc0, 0x9f, 0xe5, 0x00, 0xc0, 0x9c, 0xe5,
                                          0x1c, 0xff, 0x2f, 0xe1, 0x00, 0x00, 0x00, 0x00};
constexpr uint8_t mcore_be_jump[] = {0x71, 0x02, 0x81, 0x01, 0x00, 0xc1, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr uint8_t mcore_le_jump[] = {0x02, 0x71, 0x01, 0x81, 0xc1, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0x00};
constexpr uint8_t x86_64_delay[] = {0xff, 0x25, 0x00, 0x00, 0x00, 0x00, 0x48, 0x8d, 0x05,
                                    0x00, 0x00, 0x00, 0x00, 0xe9, 0x00, 0x00, 0x00, 0x00};

constexpr const char *arm_jump_text = "ldr\tip,[pc]\n\tldr\tpc,[ip]\n\t.long";
constexpr const char *mcore_jump_text = "lrw r1,[1f]\n\tld.w r1,(r1,0)\n\tjmp r1\n\tnop\n1:.long";

// A printf format, hence the doubled percent signs; %s takes the name that completes the
// descriptor symbol. The pushed eax and descriptor are the helper's two arguments, 8 bytes that
// the callee removes as "@8" says, so only edx and ecx are popped. The helper's result in eax is
// the jump target.
constexpr const char *i386_trampoline =
    "\tpushl %%ecx\n\tpushl %%edx\n\tpushl %%eax\n\tpushl $__DELAY_IMPORT_DESCRIPTOR_%s\n"
    "\tcall ___delayLoadHelper2@8\n\tpopl %%edx\n\tpopl %%ecx\n\tjmp *%%eax\n";
// Saves the four argument registers of the pending call around the helper. The 40 bytes are 32 of
// shadow space plus 8 for alignment: with the return address and four pushes, 8 + 32 + 40 = 80, a
// multiple of 16.
constexpr const char *x86_64_trampoline =
    "\tpushq %%rcx\n\tpushq %%rdx\n\tpushq %%r8\n\tpushq %%r9\n\tsubq  $40, %%rsp\n"
    "\tmovq  %%rax, %%rdx\n\tleaq  __DELAY_IMPORT_DESCRIPTOR_%s(%%rip), %%rcx\n"
    "\tcall __delayLoadHelper2\n\taddq  $40, %%rsp\n\tpopq %%r9\n\tpopq %%r8\n"
    "\tpopq %%rdx\n\tpopq %%rcx\n\tjmp *%%rax\n";

// Values are given by position, so their order has to follow the fields of impforge_machine.
// Machines without delay-import support leave out the trailing arguments and get null pointers and
// zero sizes.
constexpr impforge_machine row(const char *name, const char *comment, const char *jump_text,
                               const char *flags, const char *target, int arch,
                               const uint8_t *jump, int jump_size, int jump_offset,
                               const uint8_t *delay = nullptr, int delay_size = 0, int d0 = 0,
                               int d1 = 0, int d2 = 0, const char *trampoline = nullptr) {
  return {name,     ".byte", ".short",    ".long",   ".asciz",   comment,   jump_text,
          ".global", ".space", ".align\t2", ".align\t4", flags,     target,    arch,
          jump,     jump_size, jump_offset, delay,     delay_size, {d0, d1, d2}, trampoline};
}

}  // namespace

// The row count has to match IMPFORGE_MACHINE_COUNT, as a missing row would be zero-filled and
// hand strcmp a null name. x86-64 shares the i386 jump template; the builder picks a PC-relative
// relocation for it instead.
const impforge_machine impforge_machine_table[IMPFORGE_MACHINE_COUNT] = {
    row("arm", "@", arm_jump_text, "-mapcs-32", "pe-arm-little", 38, arm_jump, 12, 8),
    row("i386", "#", "jmp *", "", "pe-i386", 9, i386_jump, 8, 2, i386_delay, 16, 2, 7, 12,
        i386_trampoline),
    row("ppc", "#", "jmp *", "", "pe-powerpcle", 24, ppc_jump, 24, 0),
    row("thumb", "@",
        "push\t{r6}\n\tldr\tr6, [pc, #8]\n\tldr\tr6, [r6]\n\tmov\tip, r6\n\tpop\t{r6}\n\tbx\tip",
        "-mthumb-interwork", "pe-arm-little", 38, thumb_jump, 16, 12),
    row("arm_interwork", "@", "ldr\tip,[pc]\n\tldr\tip,[ip]\n\tbx\tip\n\t.long", "-mthumb-interwork",
        "pe-arm-little", 38, arm_interwork_jump, 16, 12),
    row("mcore-be", "//", mcore_jump_text, "", "pe-mcore-big", 56, mcore_be_jump, 12, 8),
    row("mcore-le", "//", mcore_jump_text, "-EL", "pe-mcore-little", 56, mcore_le_jump, 12, 8),
    row("mcore-elf-be", "//", mcore_jump_text, "", "elf32-mcore-big", 56, mcore_be_jump, 12, 8),
    row("mcore-elf-le", "//", mcore_jump_text, "-EL", "elf32-mcore-little", 56, mcore_le_jump, 12, 8),
    row("arm-epoc", "@", arm_jump_text, "", "epoc-pe-arm-little", 38, arm_jump, 12, 8),
    row("arm-wince", "@", arm_jump_text, "-mapcs-32", "pe-arm-wince-little", 38, arm_jump, 12, 8),
    row("i386:x86-64", "#", "jmp *", "", "pe-x86-64", 9, i386_jump, 8, 2, x86_64_delay, 18, 2, 9,
        14, x86_64_trampoline),
};

// The match is exact and case-sensitive. An unknown name gives -1, which must be checked before it
// is used as an index.
int impforge_find_machine(const char *name) {
  for (int i = 0; i < IMPFORGE_MACHINE_COUNT; i++)
    if (std::strcmp(impforge_machine_table[i].name, name) == 0) return i;
  return -1;
}
