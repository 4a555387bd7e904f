// Hostile note blocks in an i386 core file: the walk and the i386 note
// readers must stay inside each note and leave readable pseudo-sections.
#include <cstdlib>
#include <cstring>
#include <string>

#include "zob/elf/elf_backend.h"

namespace {

// The stream is simply the caller's string; ownership stays with the caller.
void *open_input(zob *, void *input) { return input; }

// Reads are cut at the end of the input: with 100 bytes, a request for 32 at position 90 returns
// 10, and one at or past 100 returns 0.
int64_t read_input(zob *, void *stream, void *buffer, int64_t count, int64_t position) {
  auto *input = static_cast<std::string *>(stream);
  if (position < 0 || static_cast<uint64_t>(position) >= input->size()) return 0;
  uint64_t left = input->size() - static_cast<uint64_t>(position);
  uint64_t n = static_cast<uint64_t>(count) < left ? static_cast<uint64_t>(count) : left;
  std::memcpy(buffer, input->data() + position, n);
  return static_cast<int64_t>(n);
}

int stat_input(zob *, void *stream, struct stat *sb) {
  std::memset(sb, 0, sizeof *sb);
  // The size is the one field filled in; the rest stay zero.
  sb->st_size = static_cast<off_t>(static_cast<std::string *>(stream)->size());
  return 0;
}

void quiet(const char *, ...) {}

void put16(std::string &s, size_t at, uint32_t v) {
  s[at] = static_cast<char>(v);
  s[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string &s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) s[at + i] = static_cast<char>(v >> (8 * i));
}

// The file header and one NOTE program header over the whole input.
std::string core_around(const uint8_t *notes, size_t size) {
  // An ELF32 file header of 52 bytes and one program header of 32 put the notes at offset 84.
  std::string file(52 + 32, '\0');
  std::memcpy(file.data(), "\x7f" "ELF\x01\x01\x01", 7);
  // Type 4 is a core file and machine 3 is the i386.
  put16(file, 16, 4);
  put16(file, 18, 3);
  put32(file, 20, 1);
  put32(file, 28, 52);
  put16(file, 40, 52);
  put16(file, 42, 32);
  put16(file, 44, 1);
  // Type 4 is PT_NOTE. The next two words give the file offset 84 and, at 52 + 16 = 68, the size
  // in the file.
  put32(file, 52, 4);
  put32(file, 56, 84);
  put32(file, 68, static_cast<uint32_t>(size));
  file.append(reinterpret_cast<const char *>(notes), size);
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zob_set_error_handler(quiet);
  // This string must outlive `z`, which reads from it through the callbacks until it is closed.
  std::string input = core_around(data, size);
  zob *z = zob_open_with_callbacks("fuzz", "elf32-i386", open_input, &input, read_input,
                                   nullptr, stat_input);
  if (z == nullptr) return 0;
  if (zob_recognize(z, zob_format_core)) {
    for (zob_section *s = z->sections; s != nullptr; s = s->next) {
      // The size comes from the input, so it is capped at 64 KiB before a buffer of that size is
      // allocated.
      if (s->size == 0 || s->size > (1u << 16)) continue;
      std::string contents(s->size, '\0');
      (void)zob_section_get_contents(z, s, contents.data(), 0, s->size);
    }
    const char *command = zob_elf_core_command(z);
    // Running to the terminator makes a string without one show up as a read out of bounds when
    // memory checking is on.
    if (command != nullptr) (void)std::strlen(command);
    const zob_elf_core_info *core = zob_elf_info(z)->core;
    if (core != nullptr && core->program != nullptr) (void)std::strlen(core->program);
  }
  zob_close(z);
  return 0;
}
