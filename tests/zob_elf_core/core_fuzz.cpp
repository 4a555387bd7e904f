// Hostile bytes offered as an ELF core file, either whole (when they start as
// ELF does) or as the notes of a NOTE segment behind a fixed core header: recognition must fail
// cleanly or give pseudo-sections whose contents can be read.
#include <cstdlib>
#include <cstring>
#include <string>

#include "zob/elf/elf_backend.h"

namespace {

// The stream handed to the other callbacks is the string itself, borrowed, so it must outlive the
// descriptor.
void *open_input(zob *, void *input) { return input; }

int64_t read_input(zob *, void *stream, void *buffer, int64_t count, int64_t position) {
  auto *input = static_cast<std::string *>(stream);
  // Reads past the end give 0 and reads across it are cut short: at position 90 of 100 bytes, a
  // count of 20 returns 10.
  if (position < 0 || static_cast<uint64_t>(position) >= input->size()) return 0;
  uint64_t left = input->size() - static_cast<uint64_t>(position);
  uint64_t n = static_cast<uint64_t>(count) < left ? static_cast<uint64_t>(count) : left;
  std::memcpy(buffer, input->data() + position, n);
  return static_cast<int64_t>(n);
}

int stat_input(zob *, void *stream, struct stat *sb) {
  std::memset(sb, 0, sizeof *sb);
  sb->st_size = static_cast<off_t>(static_cast<std::string *>(stream)->size());
  return 0;
}

void quiet(const char *, ...) {}

void put32(std::string &bytes, std::size_t offset, uint32_t value) {
  for (int i = 0; i < 4; i++) bytes[offset + i] = static_cast<char>(value >> (8 * i));
}

// An i386 core header and one NOTE segment over everything after it.
std::string wrap_as_notes(const uint8_t *data, size_t size) {
  // A 52-byte ELF header and one 32-byte program header make 84 bytes, which is also where the
  // notes start.
  std::string bytes(84, '\0');
  const char ident[] = {0x7f, 'E', 'L', 'F', 1, 1, 1, 0};
  std::memcpy(bytes.data(), ident, sizeof ident);
  bytes[16] = 4;
  // The low bit of the first input byte picks the machine: odd gives 3, EM_386, and even gives 40,
  // EM_ARM. The byte itself is not part of the notes.
  bytes[18] = static_cast<char>(data[0] & 1 ? 3 : 40);
  put32(bytes, 20, 1);
  put32(bytes, 28, 52);
  bytes[42] = 32;
  bytes[44] = 1;
  // PT_NOTE, with its file offset just behind the headers and its size one less than the input:
  // 101 bytes give 100 bytes of notes.
  put32(bytes, 52, 4);
  put32(bytes, 56, 84);
  put32(bytes, 68, static_cast<uint32_t>(size - 1));
  bytes.append(reinterpret_cast<const char *>(data + 1), size - 1);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zob_set_error_handler(quiet);
  // Wrapping needs the selector byte and at least one byte of notes; an input of 0 or 1 bytes goes
  // in whole.
  std::string input = size > 1 && data[0] != 0x7f
                          ? wrap_as_notes(data, size)
                          : std::string(reinterpret_cast<const char *>(data), size);
  zob *z = zob_open_with_callbacks("fuzz", nullptr, open_input, &input, read_input, nullptr,
                                   stat_input);
  if (z == nullptr) return 0;
  if (zob_recognize(z, zob_format_core) && z->target->flavour == zob_flavour_elf) {
    for (zob_section *s = z->sections; s != nullptr; s = s->next) {
      if (s->size > (1u << 20) || (s->flags & SEC_CONTENTS) == 0) continue;
      uint8_t *contents = nullptr;
      if (zob_section_load_contents(z, s, &contents) && contents != nullptr) {
        volatile uint8_t last = contents[s->size - 1];
        (void)last;
      }
      // The caller owns the loaded buffer; a pointer still null after a failed load does no harm
      // here.
      std::free(contents);
    }
    const char *command = z->target->core_failing_command(z);
    if (command != nullptr) (void)std::strlen(command);
    (void)z->target->core_failing_signal(z);
    (void)z->target->core_process_id(z);
    (void)z->target->core_matches_program(z, z);
  }
  zob_close(z);
  return 0;
}
