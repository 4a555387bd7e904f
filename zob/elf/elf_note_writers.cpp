// Notes of a core file's note segment, appended to a growing heap buffer.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "zob/elf/elf_backend.h"
#include "zob/zob_elf_core.h"

namespace {

// Builds core file notes in one heap buffer that grows with each call; the returned pointer
// replaces the caller's, and `*size` follows. Register writers look up a section name in
// register_notes for the note's owner and type, while the Linux process-information writers lay
// out a fixed descriptor; both end in zob_elf_core_write_note, which appends the record. The other
// two process writers leave the work to the back end's make_core_note_hook. Names and descriptors
// are rounded up to 4 bytes here, so 5 becomes 8.
uint64_t padded(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

// The owner is stored beside the type because ELF note types have meaning only within their
// owner's name.
struct register_note {
  const char *section;
  const char *owner;
  int type;
};

// In the order the names are looked up.
const register_note register_notes[] = {
    {".reg2", "CORE", 2},
    {".reg-xfp", "LINUX", 0x46e62b7f},
    {".reg-xstate", "LINUX", 0x202},
    {".reg-ppc-vmx", "LINUX", 0x100},
    {".reg-ppc-vsx", "LINUX", 0x102},
    {".reg-s390-high-gprs", "LINUX", 0x300},
    {".reg-s390-timer", "LINUX", 0x301},
    {".reg-s390-todcmp", "LINUX", 0x302},
    {".reg-s390-todpreg", "LINUX", 0x303},
    {".reg-s390-ctrs", "LINUX", 0x304},
    {".reg-s390-prefix", "LINUX", 0x305},
    {".reg-s390-last-break", "LINUX", 0x306},
    {".reg-s390-system-call", "LINUX", 0x307},
    {".reg-s390-tdb", "LINUX", 0x308},
    {".reg-arm-vfp", "LINUX", 0x400},
    {".reg-aarch-tls", "LINUX", 0x401},
    {".reg-aarch-hw-break", "LINUX", 0x402},
    {".reg-aarch-hw-watch", "LINUX", 0x403},
};

// An unknown section name gives null with no error set, and the buffer stays untouched and with
// the caller.
void *write_named(zob *z, void *buffer, int *size, const char *section, const void *bytes,
                  int length) {
  for (const register_note &n : register_notes)
    if (std::strcmp(n.section, section) == 0)
      return zob_elf_core_write_note(z, buffer, size, n.owner, n.type, bytes, length);
  return nullptr;
}

// The multi-byte fields of a process-information descriptor.
void put(zob *z, uint8_t *at, uint64_t value, int width) {
  // The target's own header writers give the fields the output's byte order. Any width other than
  // 2 or 4 writes 8 bytes.
  switch (width) {
    case 2: z->target->header_put16(value, at); break;
    case 4: z->target->header_put32(value, at); break;
    default: z->target->header_put64(value, at); break;
  }
}

void put_texts(uint8_t *at, const zob_elf_process_info *info) {
  // strncpy suits these fixed fields: it fills the rest with zeros, and a text that reaches the
  // full 16 or 80 bytes is cut off without a terminator. Neither text may be null.
  std::strncpy(reinterpret_cast<char *>(at), info->program, 16);
  std::strncpy(reinterpret_cast<char *>(at + 16), info->arguments, 80);
}

void put_first_bytes(uint8_t *d, const zob_elf_process_info *info) {
  d[0] = info->state;
  d[1] = static_cast<uint8_t>(info->state_letter);
  d[2] = info->zombie;
  d[3] = static_cast<uint8_t>(info->nice);
}

using core_note_maker = void *(*)(zob *, void *, int *, int, ...);

}  // namespace

// A record is three 4-byte words, for name size, descriptor size and type, followed by the padded
// name and descriptor. On failure it returns null with `*size` unchanged, and the old buffer is
// still valid and must be freed by the caller.
void *zob_elf_core_write_note(zob *z, void *buffer, int *size, const char *owner, int type,
                              const void *bytes, int length) {
  // The size includes the terminating zero, so "CORE" counts as 5. A null owner makes a note
  // without a name.
  uint64_t name_size = owner != nullptr ? std::strlen(owner) + 1 : 0;
  uint64_t desc_size = length > 0 ? static_cast<uint64_t>(length) : 0;
  uint64_t at = *size > 0 ? static_cast<uint64_t>(*size) : 0;
  // For owner "CORE" and a 6-byte descriptor this is 12 + 8 + 8 = 28, while the size words written
  // below still say 5 and 6.
  uint64_t record = 12 + padded(name_size) + padded(desc_size);
  // The running size is kept in an int, so growth past its range is refused before anything is
  // reallocated.
  if (at + record > INT32_MAX) {
    zob_set_error(zob_err_too_big);
    return nullptr;
  }
  auto *grown = static_cast<uint8_t *>(std::realloc(buffer, at + record));
  if (grown == nullptr) {
    zob_set_error(zob_err_out_of_memory);
    return nullptr;
  }
  uint8_t *p = grown + at;
  // realloc leaves the new bytes undefined; clearing them makes the padding zero.
  std::memset(p, 0, record);
  z->target->header_put32(name_size, p);
  z->target->header_put32(desc_size, p + 4);
  z->target->header_put32(static_cast<uint32_t>(type), p + 8);
  if (name_size != 0) std::memcpy(p + 12, owner, name_size);
  if (desc_size != 0) std::memcpy(p + 12 + padded(name_size), bytes, desc_size);
  *size = static_cast<int>(at + record);
  return grown;
}

void *zob_elf_core_write_linux_process_info32(zob *z, void *buffer, int *size,
                                              const zob_elf_process_info *info) {
  // The fields fill this exactly: 28 bytes of numbers, 16 of program name and 80 of arguments.
  // User and group ids have only 2 bytes each in this layout.
  uint8_t d[124] = {};
  put_first_bytes(d, info);
  put(z, d + 4, info->flags, 4);
  put(z, d + 8, info->user_id, 2);
  put(z, d + 10, info->group_id, 2);
  // The casts keep a negative id from being sign-extended when it is widened to the 64-bit
  // parameter.
  put(z, d + 12, static_cast<uint32_t>(info->process_id), 4);
  put(z, d + 16, static_cast<uint32_t>(info->parent_id), 4);
  put(z, d + 20, static_cast<uint32_t>(info->process_group), 4);
  put(z, d + 24, static_cast<uint32_t>(info->session_id), 4);
  put_texts(d + 28, info);
  return zob_elf_core_write_note(z, buffer, size, "CORE", 3, d, sizeof d);
}

void *zob_elf_core_write_linux_process_info64(zob *z, void *buffer, int *size,
                                              const zob_elf_process_info *info) {
  // Here user and group ids take 4 bytes each, and the texts start at 40 and end at 136.
  uint8_t d[136] = {};
  put_first_bytes(d, info);
  put(z, d + 4, info->flags, 8);
  put(z, d + 16, info->user_id, 4);
  put(z, d + 20, info->group_id, 4);
  put(z, d + 24, static_cast<uint32_t>(info->process_id), 4);
  put(z, d + 28, static_cast<uint32_t>(info->parent_id), 4);
  put(z, d + 32, static_cast<uint32_t>(info->process_group), 4);
  put(z, d + 36, static_cast<uint32_t>(info->session_id), 4);
  put_texts(d + 40, info);
  return zob_elf_core_write_note(z, buffer, size, "CORE", 3, d, sizeof d);
}

// Unlike zob_elf_core_write_note, this frees the buffer when no note was made, so after null the
// caller must neither use nor free it.
void *zob_elf_core_write_process_info(zob *z, void *buffer, int *size, const char *program,
                                      const char *arguments) {
  auto make = reinterpret_cast<core_note_maker>(zob_elf_backend(z)->make_core_note_hook);
  // What follows the note type is passed as variable arguments, so the hook must read two string
  // pointers for type 3.
  void *made = make != nullptr ? make(z, buffer, size, 3, program, arguments) : nullptr;
  if (made == nullptr) std::free(buffer);
  return made;
}

void *zob_elf_core_write_process_status(zob *z, void *buffer, int *size, long process_id,
                                        int signal, const void *registers) {
  auto make = reinterpret_cast<core_note_maker>(zob_elf_backend(z)->make_core_note_hook);
  // For type 1 the hook must read a long, an int and a pointer, in that order; the compiler cannot
  // check a mismatch.
  void *made =
      make != nullptr ? make(z, buffer, size, 1, process_id, signal, registers) : nullptr;
  // The caller's buffer is gone after a failure here as well, a missing hook included.
  if (made == nullptr) std::free(buffer);
  return made;
}

// Takes the section name at run time. The table's ".reg-s390-high-gprs" has no named writer below
// and is reached this way.
void *zob_elf_core_write_register_note(zob *z, void *buffer, int *size, const char *section,
                                       const void *bytes, int length) {
  return write_named(z, buffer, size, section, bytes, length);
}

// Each use defines one public function with its section name fixed. The name must match a
// register_notes entry exactly, or the function returns null on every call.
#define ZOB_ELF_REGISTER_WRITER(name, section)                                                \
  void *zob_elf_core_write_##name(zob *z, void *buffer, int *size, const void *bytes,         \
                                  int length) {                                               \
    return write_named(z, buffer, size, section, bytes, length);                              \
  }
ZOB_ELF_REGISTER_WRITER(fp_regs, ".reg2")
ZOB_ELF_REGISTER_WRITER(xfp_regs, ".reg-xfp")
ZOB_ELF_REGISTER_WRITER(xstate, ".reg-xstate")
ZOB_ELF_REGISTER_WRITER(ppc_vmx, ".reg-ppc-vmx")
ZOB_ELF_REGISTER_WRITER(ppc_vsx, ".reg-ppc-vsx")
ZOB_ELF_REGISTER_WRITER(s390_timer, ".reg-s390-timer")
ZOB_ELF_REGISTER_WRITER(s390_todcmp, ".reg-s390-todcmp")
ZOB_ELF_REGISTER_WRITER(s390_todpreg, ".reg-s390-todpreg")
ZOB_ELF_REGISTER_WRITER(s390_ctrs, ".reg-s390-ctrs")
ZOB_ELF_REGISTER_WRITER(s390_prefix, ".reg-s390-prefix")
ZOB_ELF_REGISTER_WRITER(s390_last_break, ".reg-s390-last-break")
ZOB_ELF_REGISTER_WRITER(s390_system_call, ".reg-s390-system-call")
ZOB_ELF_REGISTER_WRITER(s390_tdb, ".reg-s390-tdb")
ZOB_ELF_REGISTER_WRITER(arm_vfp, ".reg-arm-vfp")
ZOB_ELF_REGISTER_WRITER(aarch_tls, ".reg-aarch-tls")
ZOB_ELF_REGISTER_WRITER(aarch_hw_break, ".reg-aarch-hw-break")
ZOB_ELF_REGISTER_WRITER(aarch_hw_watch, ".reg-aarch-hw-watch")
#undef ZOB_ELF_REGISTER_WRITER
