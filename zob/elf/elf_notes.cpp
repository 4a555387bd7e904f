// The notes of ELF files: the walk over a block of notes, the core notes of
// each system that become pseudo-sections and core info, and the build
// identifier and probe notes of objects.
//
// A note is read only as far as its declared sizes reach: one too short for
// the fields its type reads is passed over and the walk goes on.
#include <cstdio>
#include <cstring>

#include "zob/elf/elf_backend.h"

namespace {

// Three 32-bit words open a note: the name size, the descriptor size and the type, in that order.
constexpr uint64_t note_header_bytes = 12;

// The thread id of QNX status notes, carried to the register notes that
// follow; shared by every file.
long qnx_thread_id = 1;

// The 32-bit sizes arrive widened to 64 bits, so adding 3 cannot wrap: 5 becomes 8 and 8 stays 8.
uint64_t round4(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

// The terminating NUL counts as part of the name, so "LINUX" matches only a name size of 6.
// Comparing the size first keeps memcmp inside the name.
bool name_is(const zob_elf_note_record &note, const char *text) {
  uint64_t length = std::strlen(text) + 1;
  return note.name_size == length && std::memcmp(note.name, text, length) == 0;
}

// No NUL is asked for after the prefix, so a longer name such as "NetBSD-CORE@12" still matches.
bool name_starts_with(const zob_elf_note_record &note, const char *prefix) {
  uint64_t length = std::strlen(prefix);
  return note.name_size >= length && std::memcmp(note.name, prefix, length) == 0;
}

// Nothing is checked here: the caller must already know that the descriptor holds at least offset
// + 4 bytes.
uint64_t data32(zob *z, const zob_elf_note_record &note, uint64_t offset) {
  return z->target->data_get32(note.desc + offset);
}

// The core handlers use the result without a null test, because the walk passes them a note only
// after seeing that the core info exists.
zob_elf_core_info *core_info(zob *z) { return zob_elf_info(z)->core; }

// The text is measured with a null buffer, then written into an allocation of that length plus the
// NUL. The format must take one string and one long, in that order. Null means the allocation
// failed.
char *format_name(zob *z, const char *format, const char *text, long number) {
  int length = std::snprintf(nullptr, 0, format, text, number);
  auto *name = static_cast<char *>(zob_alloc(z, static_cast<uint64_t>(length) + 1));
  if (name != nullptr) std::snprintf(name, static_cast<size_t>(length) + 1, format, text, number);
  return name;
}

// A section holding a note's descriptor as it lies in the file.
bool descriptor_section(zob *z, const char *name, const zob_elf_note_record &note,
                        uint32_t alignment_power) {
  // Only the size and file position are recorded; no bytes are copied. The name gets no thread
  // suffix and no alias.
  zob_section *section = zob_section_create_dup_with_flags(z, name, SEC_CONTENTS);
  if (section == nullptr) return false;
  section->size = note.desc_size;
  section->file_position = note.desc_position;
  section->alignment_power = alignment_power;
  return true;
}

// The name is completed with the current thread or process id, so the note that sets the id has to
// come earlier in the file. With lwpid 7, ".reg2" becomes ".reg2/7".
bool pseudo_section(zob *z, const char *name, const zob_elf_note_record &note) {
  return _zob_elf_core_add_thread_section(z, name, note.desc_size, note.desc_position);
}

// Entries are aligned to the address size: 32 bits give 1 + 1 = 2, or 4 bytes, and 64 bits give 1
// + 2 = 3, or 8 bytes.
uint32_t auxv_alignment_power(zob *z) {
  return 1 + zob_elf_backend(z)->class_ops->address_bits / 32;
}

// ---------------------------------------------------------------------------
// Notes of Linux and of every system without notes of its own

struct linux_note {
  uint32_t type;
  const char *section;
};

// Consulted only for notes named "LINUX". The names are bases, to which pseudo_section adds the
// thread; a type without a row is passed over.
constexpr linux_note linux_notes[] = {
    {0x100, ".reg-ppc-vmx"},
    {0x102, ".reg-ppc-vsx"},
    {0x202, ".reg-xstate"},
    {0x300, ".reg-s390-high-gprs"},
    {0x301, ".reg-s390-timer"},
    {0x302, ".reg-s390-todcmp"},
    {0x303, ".reg-s390-todpreg"},
    {0x304, ".reg-s390-ctrs"},
    {0x305, ".reg-s390-prefix"},
    {0x306, ".reg-s390-last-break"},
    {0x307, ".reg-s390-system-call"},
    {0x308, ".reg-s390-tdb"},
    {0x400, ".reg-arm-vfp"},
    {0x401, ".reg-aarch-tls"},
    {0x402, ".reg-aarch-hw-break"},
    {0x403, ".reg-aarch-hw-watch"},
    {0x46e62b7f, ".reg-xfp"},
};

// The context starts at byte 12 of the descriptor and 12 + 716 = 728, so a descriptor of this size
// holds all of it.
constexpr uint32_t win32_desc_min = 728;
constexpr uint32_t win32_context_size = 716;

// The one size test at the top covers every fixed offset read below. A short note, or one of this
// type under another name, is skipped without failing the walk.
bool win32_note(zob *z, const zob_elf_note_record &note) {
  if (note.desc_size < win32_desc_min || !name_starts_with(note, "win32")) return true;
  zob_elf_core_info *core = core_info(z);
  // The first word of the descriptor tells which kind of record follows.
  switch (data32(z, note, 0)) {
    case 1:
      core->pid = static_cast<int32_t>(data32(z, note, 8));
      core->signal = static_cast<int32_t>(data32(z, note, 12));
      return true;
    case 2: {
      uint64_t thread = data32(z, note, 8);
      char *name = format_name(z, "%s/%ld", ".reg", static_cast<long>(thread));
      if (name == nullptr) return false;
      zob_section *section = zob_section_create_dup_with_flags(z, name, SEC_CONTENTS);
      if (section == nullptr) return false;
      section->size = win32_context_size;
      section->file_position = note.desc_position + 12;
      section->alignment_power = 2;
      return thread == 0 || _zob_elf_core_alias_section(z, ".reg", section);
    }
    case 3: {
      // format_name passes a string and a long, which this format does not take, so the same
      // measure-then-write steps are repeated here. A word of 0x400000 gives ".module/00400000".
      int length = std::snprintf(nullptr, 0, ".module/%08lx",
                                 static_cast<unsigned long>(data32(z, note, 4)));
      auto *name = static_cast<char *>(zob_alloc(z, static_cast<uint64_t>(length) + 1));
      if (name == nullptr) return false;
      std::snprintf(name, static_cast<size_t>(length) + 1, ".module/%08lx",
                    static_cast<unsigned long>(data32(z, note, 4)));
      return descriptor_section(z, name, note, 2);
    }
    default:
      return true;
  }
}

// The types in the switch are accepted by number alone, whatever the note's name. Process and
// thread ids of status notes are not read here but left to the backend's hooks.
bool generic_core_note(zob *z, zob_elf_note_record &note) {
  const zob_elf_backend_info *backend = zob_elf_backend(z);
  switch (note.type) {
    case 1:
      // The hook's result is not looked at, so a status note it cannot use does not end the walk.
      if (backend->core_status_note_hook != nullptr) backend->core_status_note_hook(z, &note);
      return true;
    case 2:
      return pseudo_section(z, ".reg2", note);
    case 3:
    case 13:
      if (backend->core_process_note_hook != nullptr) backend->core_process_note_hook(z, &note);
      return true;
    case 6:
      return descriptor_section(z, ".auxv", note, auxv_alignment_power(z));
    case 18:
      return win32_note(z, note);
    case 0x46494c45:
      return pseudo_section(z, ".note.linuxcore.file", note);
    case 0x53494749:
      return pseudo_section(z, ".note.linuxcore.siginfo", note);
    default:
      break;
  }
  if (!name_is(note, "LINUX")) return true;
  for (const linux_note &row : linux_notes)
    if (row.type == note.type) return pseudo_section(z, row.section, note);
  return true;
}

// ---------------------------------------------------------------------------
// NetBSD, OpenBSD, QNX and SPU notes

constexpr uint32_t netbsd_procinfo_min = 0x7c + 31;

// The thread id comes from the note's name: "NetBSD-CORE@12" sets lwpid to 12, and a name without
// '@' leaves it as it was. This has to happen before any section is made, since the section names
// use it.
bool netbsd_note(zob *z, const zob_elf_note_record &note) {
  zob_elf_core_info *core = core_info(z);
  // The name need not end in a NUL, so both this search and the digit loop are bounded by the name
  // size.
  const void *at = std::memchr(note.name, '@', note.name_size);
  if (at != nullptr) {
    uint32_t thread = 0;
    for (const char *c = static_cast<const char *>(at) + 1;
         c < note.name + note.name_size && *c >= '0' && *c <= '9'; c++)
      thread = thread * 10 + static_cast<uint32_t>(*c - '0');
    core->lwpid = static_cast<int32_t>(thread);
  }
  if (note.type == 1) {
    // The command text is the furthest field read, ending at 0x7c + 31 = 155 bytes.
    if (note.desc_size < netbsd_procinfo_min) return true;
    core->signal = static_cast<int32_t>(data32(z, note, 8));
    core->pid = static_cast<int32_t>(data32(z, note, 0x50));
    core->command = _zob_elf_core_copy_text(z, note.desc + 0x7c, 31);
    if (core->command == nullptr) return false;
    // The process id is already stored by now, so with no thread id known the section is named
    // after the process.
    return _zob_elf_core_add_thread_section(z, ".note.netbsdcore.procinfo", note.desc_size,
                                            note.desc_position);
  }
  if (note.type < 32) return true;
  int arch = zob_get_arch(z);
  // On these two architectures the register notes are numbered one lower: 32 and 34 instead of 33
  // and 35.
  bool low = arch == 6 || arch == 37;
  if (note.type == (low ? 32u : 33u)) return pseudo_section(z, ".reg", note);
  if (note.type == (low ? 34u : 35u)) return pseudo_section(z, ".reg2", note);
  return true;
}

constexpr uint32_t openbsd_procinfo_min = 0x48 + 31;

// No thread id is set here, so while lwpid is 0 the register sections carry the process id from
// the type 10 note, which must therefore come before them.
bool openbsd_note(zob *z, const zob_elf_note_record &note) {
  zob_elf_core_info *core = core_info(z);
  switch (note.type) {
    case 10:
      if (note.desc_size < openbsd_procinfo_min) return true;
      core->signal = static_cast<int32_t>(data32(z, note, 8));
      core->pid = static_cast<int32_t>(data32(z, note, 0x20));
      core->command = _zob_elf_core_copy_text(z, note.desc + 0x48, 31);
      return core->command != nullptr;
    case 11:
      return descriptor_section(z, ".auxv", note, auxv_alignment_power(z));
    case 20:
      return pseudo_section(z, ".reg", note);
    case 21:
      return pseudo_section(z, ".reg2", note);
    case 22:
      return pseudo_section(z, ".reg-xfp", note);
    case 23:
      return descriptor_section(z, ".wcookie", note, auxv_alignment_power(z));
    default:
      return true;
  }
}

// The furthest field read is the 16-bit signal at offset 14, which ends at byte 16.
constexpr uint32_t qnx_status_min = 16;

// Besides filling the core info, this sets the thread id that names the register sections of the
// notes after it.
bool qnx_status_note(zob *z, const zob_elf_note_record &note) {
  if (note.desc_size < qnx_status_min) return true;
  zob_elf_core_info *core = core_info(z);
  core->pid = static_cast<int32_t>(data32(z, note, 0));
  qnx_thread_id = static_cast<long>(data32(z, note, 4));
  uint64_t flags = data32(z, note, 8);
  int64_t signal = z->target->data_get_signed16(note.desc + 14);
  // A thread with a signal becomes the current one. Thread 3 with signal 11 sets lwpid to 3, so
  // its registers later appear as ".reg/3" and as ".reg"; a thread 4 with neither signal nor the
  // 0x80 flag gets only ".reg/4".
  if (signal > 0) {
    core->signal = static_cast<int32_t>(signal);
    core->lwpid = static_cast<int32_t>(qnx_thread_id);
  }
  if ((flags & 0x80) != 0) core->lwpid = static_cast<int32_t>(qnx_thread_id);
  char *name = format_name(z, "%s/%ld", ".qnx_core_status", qnx_thread_id);
  if (name == nullptr) return false;
  zob_section *section = zob_section_create_dup_with_flags(z, name, SEC_CONTENTS);
  if (section == nullptr) return false;
  section->size = note.desc_size;
  section->file_position = note.desc_position;
  section->alignment_power = 2;
  return _zob_elf_core_alias_section(z, ".qnx_core_status", section);
}

bool qnx_note(zob *z, const zob_elf_note_record &note) {
  switch (note.type) {
    case 7:
      return pseudo_section(z, ".qnx_core_info", note);
    case 8:
      return qnx_status_note(z, note);
    // A register note does not say whose it is, so it must follow its thread's status note.
    // pseudo_section would not do here: it names by lwpid, which may be another thread.
    case 9:
      return _zob_elf_core_make_numbered_section(z, note.desc_size, note.desc_position,
                                                 qnx_thread_id, ".reg");
    case 10:
      return _zob_elf_core_make_numbered_section(z, note.desc_size, note.desc_position,
                                                 qnx_thread_id, ".reg2");
    default:
      return true;
  }
}

// The note's own name becomes the section name, its last byte replaced by the NUL. The "SPU/"
// prefix already matched, so the name has at least 4 bytes and the index below cannot go under
// zero.
bool spu_note(zob *z, const zob_elf_note_record &note) {
  auto *name = static_cast<char *>(zob_alloc(z, note.name_size));
  if (name == nullptr) return false;
  std::memcpy(name, note.name, note.name_size);
  name[note.name_size - 1] = '\0';
  return descriptor_section(z, name, note, 1);
}

// Prefixes are compared because some names carry a suffix. No prefix here begins another, so the
// order of the tests does not matter; other names go to the generic handler.
bool core_note(zob *z, zob_elf_note_record &note) {
  if (name_starts_with(note, "NetBSD-CORE")) return netbsd_note(z, note);
  if (name_starts_with(note, "OpenBSD")) return openbsd_note(z, note);
  if (name_starts_with(note, "QNX")) return qnx_note(z, note);
  if (name_starts_with(note, "SPU/")) return spu_note(z, note);
  return generic_core_note(z, note);
}

// ---------------------------------------------------------------------------
// Notes of objects

constexpr uint32_t NT_BUILD_ID = 3;
// The same number as the build identifier's type: only the note's name tells the two apart.
constexpr uint32_t NT_PROBE = 3;

// The record and its bytes share one allocation. An empty identifier fails the walk, and a later
// one replaces the earlier.
bool build_id_note(zob *z, const zob_elf_note_record &note) {
  if (note.desc_size == 0) return false;
  auto *record =
      static_cast<zob_elf_build_id *>(zob_alloc(z, sizeof(zob_elf_build_id) + note.desc_size));
  if (record == nullptr) return false;
  record->size = note.desc_size;
  std::memcpy(record->bytes, note.desc, note.desc_size);
  zob_elf_info(z)->build_id = record;
  return true;
}

// Each record goes to the head of the list, so the list runs from the last note to the first. An
// empty descriptor is kept as a record of size 0.
bool probe_note(zob *z, const zob_elf_note_record &note) {
  auto *record =
      static_cast<zob_elf_probe_note *>(zob_alloc(z, sizeof(zob_elf_probe_note) + note.desc_size));
  if (record == nullptr) return false;
  zob_elf_file_info *info = zob_elf_info(z);
  record->next = static_cast<zob_elf_probe_note *>(info->sdt_notes);
  record->size = note.desc_size;
  if (note.desc_size != 0) std::memcpy(record->bytes, note.desc, note.desc_size);
  info->sdt_notes = record;
  return true;
}

bool object_note(zob *z, const zob_elf_note_record &note) {
  if (note.type == NT_BUILD_ID && name_is(note, "Wox")) return build_id_note(z, note);
  if (note.type == NT_PROBE && name_is(note, "stapsdt")) return probe_note(z, note);
  return true;
}

}  // namespace

// The offset is the file position of the first byte and serves only to compute descriptor
// positions. With a name of 5 bytes and a descriptor of 20, the name is at 12, the descriptor at
// 20 and the next note at 40.
bool zob_elf_walk_notes(zob *z, const uint8_t *bytes, uint64_t size, int64_t offset) {
  uint64_t p = 0;
  while (p < size) {
    // One to eleven bytes left over cannot hold a header and make the block malformed.
    if (size - p < note_header_bytes) return false;
    const zob_target *target = z->target;
    zob_elf_note_record note;
    note.type = static_cast<uint32_t>(target->header_get32(bytes + p + 8));
    note.name_size = static_cast<uint32_t>(target->header_get32(bytes + p));
    note.desc_size = static_cast<uint32_t>(target->header_get32(bytes + p + 4));
    uint64_t name_at = p + note_header_bytes;
    // The header test above ensures name_at is at most size, so the subtraction cannot wrap, while
    // a sum with the name size is avoided.
    if (note.name_size > size - name_at) return false;
    note.name = reinterpret_cast<const char *>(bytes + name_at);
    uint64_t desc_at = name_at + round4(note.name_size);
    // An empty descriptor may sit just past the buffer; it is never read.
    note.desc = bytes + (desc_at <= size ? desc_at : size);
    note.desc_position = offset + static_cast<int64_t>(desc_at);
    // Testing desc_at against size first keeps the subtraction from wrapping when the name's
    // padding runs past the buffer.
    if (note.desc_size != 0 && (desc_at >= size || note.desc_size > size - desc_at)) return false;

    bool ok;
    // A file that is neither a core with core info nor an object ends the walk as a success at its
    // first well-formed note.
    if (z->format == zob_format_core && core_info(z) != nullptr)
      ok = core_note(z, note);
    else if (z->format == zob_format_object)
      ok = object_note(z, note);
    else
      return true;
    if (!ok) return false;

    // The padding of the last descriptor may be absent; p then passes size and the loop ends.
    // Every round moves at least 12 bytes.
    p = desc_at + round4(note.desc_size);
  }
  return true;
}

bool _zob_elf_core_add_thread_section(zob *z, const char *name, uint64_t size, int64_t position) {
  const zob_elf_core_info *core = core_info(z);
  if (core == nullptr) return false;
  // A thread id of 0 means none is known, and the process id stands in for it.
  long id = core->lwpid != 0 ? core->lwpid : core->pid;
  char *full = format_name(z, "%s/%ld", name, id);
  if (full == nullptr) return false;
  zob_section *section = zob_section_create_dup_with_flags(z, full, SEC_CONTENTS);
  if (section == nullptr) return false;
  section->size = size;
  section->file_position = position;
  section->alignment_power = 2;
  return _zob_elf_core_alias_section(z, name, section);
}

// Here the caller gives the number, so a section can be made for a thread that is not the current
// one. The plain name is added only when the number equals lwpid.
bool _zob_elf_core_make_numbered_section(zob *z, uint64_t size, int64_t position, long number,
                                         const char *base) {
  char *full = format_name(z, "%s/%ld", base, number);
  if (full == nullptr) return false;
  zob_section *section = zob_section_create_dup_with_flags(z, full, SEC_CONTENTS);
  if (section == nullptr) return false;
  section->size = size;
  section->file_position = position;
  section->alignment_power = 2;
  const zob_elf_core_info *core = core_info(z);
  if (core == nullptr || number != core->lwpid) return true;
  return _zob_elf_core_alias_section(z, base, section);
}

// The first section to claim a plain name keeps it; later calls succeed without a change. The
// alias is a separate section with copied fields, so size, position and alignment must be set
// before the call.
bool _zob_elf_core_alias_section(zob *z, const char *name, zob_section *section) {
  if (zob_section_by_name(z, name) != nullptr) return true;
  zob_section *alias = zob_section_create_dup_with_flags(z, name, section->flags);
  if (alias == nullptr) return false;
  alias->size = section->size;
  alias->file_position = section->file_position;
  alias->alignment_power = section->alignment_power;
  return true;
}

// The caller must ensure that max bytes can be read. The text stops at the first NUL or after max
// bytes, and the copy always ends in a NUL: 31 bytes without one take 32.
char *_zob_elf_core_copy_text(zob *z, const uint8_t *bytes, uint64_t max) {
  const void *end = std::memchr(bytes, '\0', max);
  uint64_t length =
      end != nullptr ? static_cast<uint64_t>(static_cast<const uint8_t *>(end) - bytes) : max;
  auto *text = static_cast<char *>(zob_alloc(z, length + 1));
  if (text == nullptr) return nullptr;
  std::memcpy(text, bytes, length);
  text[length] = '\0';
  return text;
}
