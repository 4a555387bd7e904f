// The i386 ELF vectors: "elf32-i386" and its four variants, which no list
// names but which are built all the same.
#include "zob/elf/elf32_target.h"

namespace {

// The i386 back end takes over, besides the ELF class slots, reloc_kind_by_code
// and reloc_kind_by_name (the i386 relocation types), the linker slots and
// backend_data (the i386 back-end table of each variant).
constexpr zob_target i386_target(const char *name, uint8_t priority) {
  zob_target t = _zob_elf32_target(name, zob_endian_little);
  t.match_priority = priority;
  return t;
}

}  // namespace

constinit const zob_target zob_elf32_i386_vec = i386_target("elf32-i386", 1);
constinit const zob_target zob_elf32_i386_vxworks_vec = i386_target("elf32-i386-vxworks", 1);
constinit const zob_target zob_elf32_i386_nacl_vec = i386_target("elf32-i386-nacl", 1);
constinit const zob_target zob_elf32_i386_sol2_vec = i386_target("elf32-i386-sol2", 1);
constinit const zob_target zob_elf32_i386_freebsd_vec = i386_target("elf32-i386-freebsd", 0);
