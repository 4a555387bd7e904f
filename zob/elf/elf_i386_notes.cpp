// The i386 core notes: process status (signal, thread, registers) and
// process information (program name and command line), in the Linux and the
// FreeBSD layouts.  A note too short for its layout is refused, never read
// past its descriptor.
#include <cstring>

#include "zob/elf/elf_i386.h"

namespace {

constexpr uint32_t freebsd_status_bytes = 28;  // fields before the registers
constexpr uint32_t freebsd_info_bytes = 25 + 81;
constexpr uint32_t linux_status_bytes = 144;
constexpr uint32_t linux_info_bytes = 124;
constexpr uint32_t linux_register_bytes = 68;

bool is_freebsd(const zob_elf_note_record *note) {
  return note->name_size == 8 && std::memcmp(note->name, "FreeBSD", 8) == 0;
}

uint32_t word_at(zob *z, const zob_elf_note_record *note, uint32_t offset) {
  return static_cast<uint32_t>(z->target->data_get32(note->desc + offset));
}

}  // namespace

bool elf_i386_read_status_note(zob *z, zob_elf_note_record *note) {
  zob_elf_core_info *core = zob_elf_info(z)->core;
  if (core == nullptr) return false;
  uint64_t register_bytes;
  int64_t register_position;
  if (is_freebsd(note)) {
    if (note->desc_size < freebsd_status_bytes || word_at(z, note, 0) != 1) return false;
    register_bytes = word_at(z, note, 8);
    // The registers follow the fixed fields inside the same descriptor.
    if (register_bytes > note->desc_size - freebsd_status_bytes) return false;
    core->signal = static_cast<int32_t>(word_at(z, note, 20));
    core->lwpid = static_cast<int32_t>(word_at(z, note, 24));
    register_position = note->desc_position + freebsd_status_bytes;
  } else {
    if (note->desc_size != linux_status_bytes) return false;
    core->signal = static_cast<int32_t>(z->target->data_get16(note->desc + 12));
    core->lwpid = static_cast<int32_t>(word_at(z, note, 24));
    register_bytes = linux_register_bytes;
    register_position = note->desc_position + 72;
  }
  return _zob_elf_core_add_thread_section(z, ".reg", register_bytes, register_position);
}

bool elf_i386_read_process_note(zob *z, zob_elf_note_record *note) {
  zob_elf_core_info *core = zob_elf_info(z)->core;
  if (core == nullptr) return false;
  const uint8_t *program;
  const uint8_t *command;
  uint32_t program_bytes, command_bytes;
  if (is_freebsd(note)) {
    if (note->desc_size < freebsd_info_bytes || word_at(z, note, 0) != 1) return false;
    program = note->desc + 8;
    program_bytes = 17;
    command = note->desc + 25;
    command_bytes = 81;
  } else {
    if (note->desc_size != linux_info_bytes) return false;
    core->pid = static_cast<int32_t>(word_at(z, note, 12));
    program = note->desc + 28;
    program_bytes = 16;
    command = note->desc + 44;
    command_bytes = 80;
  }
  char *program_text = _zob_elf_core_copy_text(z, program, program_bytes);
  char *command_text = _zob_elf_core_copy_text(z, command, command_bytes);
  if (program_text == nullptr || command_text == nullptr) return false;
  // Command lines are stored with one trailing space.
  size_t length = std::strlen(command_text);
  if (length > 0 && command_text[length - 1] == ' ') command_text[length - 1] = '\0';
  core->program = program_text;
  core->command = command_text;
  return true;
}
