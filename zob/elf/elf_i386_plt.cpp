// The i386 PLT templates, standard and NaCl, and the machine record each
// i386 back end points at.  Zero words are filled in at link time.
#include "zob/elf/elf_i386.h"

namespace {

// push GOT+4; jmp *GOT+8
constexpr uint8_t standard_header[12] = {0xff, 0x35, 0, 0, 0, 0, 0xff, 0x25, 0, 0, 0, 0};
// jmp *GOT slot; push relocation offset; jmp header
constexpr uint8_t standard_entry[16] = {0xff, 0x25, 0, 0, 0, 0, 0x68, 0, 0,
                                        0,    0,    0xe9, 0, 0, 0, 0};
// push 4(%ebx); jmp *8(%ebx)
constexpr uint8_t standard_pic_header[12] = {0xff, 0xb3, 0x04, 0, 0, 0, 0xff, 0xa3, 0x08, 0, 0, 0};
constexpr uint8_t standard_pic_entry[16] = {0xff, 0xa3, 0, 0, 0, 0, 0x68, 0, 0,
                                            0,    0,    0xe9, 0, 0, 0, 0};

// One CIE (zR, code alignment 1, data alignment -4, return column 8, FDE
// pointers pc-relative sdata4, CFA %esp+4) and one FDE whose location and
// range words the link fills; its CFA program follows the pushes above.
constexpr uint8_t standard_eh_frame[64] = {
    0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x7a, 0x52, 0x00, 0x01,
    0x7c, 0x08, 0x01, 0x1b, 0x0c, 0x04, 0x04, 0x88, 0x01, 0x00, 0x00, 0x24, 0x00,
    0x00, 0x00, 0x1c, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x0e, 0x08, 0x46, 0x0e, 0x0c, 0x4a, 0x0f, 0x0b, 0x74, 0x04, 0x78,
    0x00, 0x3f, 0x1a, 0x3b, 0x2a, 0x32, 0x24, 0x22, 0x00, 0x00, 0x00, 0x00};

// push GOT+4; mov GOT+8,%ecx; and $-32,%ecx; jmp *%ecx
constexpr uint8_t nacl_header[17] = {0xff, 0x35, 0,    0,    0,    0,    0x8b, 0x0d, 0,
                                     0,    0,    0,    0x83, 0xe1, 0xe0, 0xff, 0xe1};
constexpr uint8_t nacl_pic_header[17] = {0xff, 0x73, 0x04, 0x8b, 0x4b, 0x08, 0x83, 0xe1, 0xe0,
                                         0xff, 0xe1, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90};

// An entry is a 32-byte bundle jumping through the GOT slot (masked), then
// a bundle holding the lazy path's push and jump, both padded with nops.
struct nacl_entry_bytes {
  uint8_t bytes[64];
};
constexpr nacl_entry_bytes nacl_entry(uint8_t modrm) {
  nacl_entry_bytes e{};
  for (uint8_t &b : e.bytes) b = 0x90;
  const uint8_t jump[11] = {0x8b, modrm, 0, 0, 0, 0, 0x83, 0xe1, 0xe0, 0xff, 0xe1};
  for (int i = 0; i < 11; ++i) e.bytes[i] = jump[i];
  const uint8_t lazy[10] = {0x68, 0, 0, 0, 0, 0xe9, 0, 0, 0, 0};
  for (int i = 0; i < 10; ++i) e.bytes[32 + i] = lazy[i];
  return e;
}
constexpr nacl_entry_bytes nacl_plain_entry = nacl_entry(0x0d);
constexpr nacl_entry_bytes nacl_pic_entry = nacl_entry(0x8b);

constexpr uint8_t nacl_eh_frame[64] = {
    0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x7a, 0x52, 0x00, 0x01,
    0x7c, 0x08, 0x01, 0x1b, 0x0c, 0x04, 0x04, 0x88, 0x01, 0x00, 0x00, 0x24, 0x00,
    0x00, 0x00, 0x1c, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x0e, 0x08, 0x46, 0x0e, 0x0c, 0x7a, 0x0f, 0x0d, 0x74, 0x04, 0x78,
    0x00, 0x08, 0x3f, 0x1a, 0x08, 0x25, 0x2a, 0x32, 0x24, 0x22, 0x00, 0x00};

}  // namespace

const i386_plt_templates i386_standard_plt = {
    standard_header, sizeof standard_header, 2, 8,
    standard_entry,  sizeof standard_entry,  2, 7, 12, 6,
    standard_pic_header, standard_pic_entry,
    standard_eh_frame, sizeof standard_eh_frame,
};

const i386_plt_templates i386_nacl_plt = {
    nacl_header, sizeof nacl_header, 2, 8,
    nacl_plain_entry.bytes, sizeof nacl_plain_entry.bytes, 2, 33, 38, 32,
    nacl_pic_header, nacl_pic_entry.bytes,
    nacl_eh_frame, sizeof nacl_eh_frame,
};

const i386_machine_extra i386_standard_extra = {&i386_standard_plt, 0x00, 0};
const i386_machine_extra i386_nacl_extra = {&i386_nacl_plt, 0x90, 0};
const i386_machine_extra i386_vxworks_extra = {&i386_standard_plt, 0x90, 1};
