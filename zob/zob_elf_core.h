// Building the note segment of an ELF core file: notes appended one after
// another to a growing heap buffer, which the caller frees.  Each writer
// takes the buffer (or null) and its current size, advances the size by the
// record it appends and answers the buffer, or null on failure.
#pragma once

#include <cstdint>

#include "zob/zob.h"

// What a process-information note says of a process.
struct zob_elf_process_info {
  uint8_t state;
  char state_letter;
  uint8_t zombie;
  int8_t nice;
  uint64_t flags;
  uint32_t user_id;
  uint32_t group_id;
  int32_t process_id;
  int32_t parent_id;
  int32_t process_group;
  int32_t session_id;
  char program[17];
  char arguments[81];
};

void *zob_elf_core_write_note(zob *z, void *buffer, int *size, const char *owner, int type,
                              const void *bytes, int length);
void *zob_elf_core_write_linux_process_info32(zob *z, void *buffer, int *size,
                                              const zob_elf_process_info *info);
void *zob_elf_core_write_linux_process_info64(zob *z, void *buffer, int *size,
                                              const zob_elf_process_info *info);
void *zob_elf_core_write_process_info(zob *z, void *buffer, int *size, const char *program,
                                      const char *arguments);
void *zob_elf_core_write_process_status(zob *z, void *buffer, int *size, long process_id,
                                        int signal, const void *registers);
// A register-set note chosen by the name its pseudo-section has when the
// core is read (".reg2", ".reg-xstate", ...); null for any other name.
void *zob_elf_core_write_register_note(zob *z, void *buffer, int *size, const char *section,
                                       const void *bytes, int length);

#define ZOB_ELF_REGISTER_WRITER(name) \
  void *zob_elf_core_write_##name(zob *z, void *buffer, int *size, const void *bytes, int length);
ZOB_ELF_REGISTER_WRITER(fp_regs)
ZOB_ELF_REGISTER_WRITER(xfp_regs)
ZOB_ELF_REGISTER_WRITER(xstate)
ZOB_ELF_REGISTER_WRITER(ppc_vmx)
ZOB_ELF_REGISTER_WRITER(ppc_vsx)
ZOB_ELF_REGISTER_WRITER(s390_timer)
ZOB_ELF_REGISTER_WRITER(s390_todcmp)
ZOB_ELF_REGISTER_WRITER(s390_todpreg)
ZOB_ELF_REGISTER_WRITER(s390_ctrs)
ZOB_ELF_REGISTER_WRITER(s390_prefix)
ZOB_ELF_REGISTER_WRITER(s390_last_break)
ZOB_ELF_REGISTER_WRITER(s390_system_call)
ZOB_ELF_REGISTER_WRITER(s390_tdb)
ZOB_ELF_REGISTER_WRITER(arm_vfp)
ZOB_ELF_REGISTER_WRITER(aarch_tls)
ZOB_ELF_REGISTER_WRITER(aarch_hw_break)
ZOB_ELF_REGISTER_WRITER(aarch_hw_watch)
#undef ZOB_ELF_REGISTER_WRITER
