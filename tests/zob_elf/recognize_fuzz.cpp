// Hostile bytes offered as an ELF file: recognition and the reading of its
// sections and string tables must fail cleanly or give sections whose
// contents can be read.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "zob/elf/elf_backend.h"

namespace {

void *open_input(zob *, void *input) { return input; }

int64_t read_input(zob *, void *stream, void *buffer, int64_t count, int64_t position) {
  auto *input = static_cast<std::string_view *>(stream);
  if (position < 0 || static_cast<uint64_t>(position) >= input->size()) return 0;
  uint64_t left = input->size() - static_cast<uint64_t>(position);
  uint64_t n = static_cast<uint64_t>(count) < left ? static_cast<uint64_t>(count) : left;
  std::memcpy(buffer, input->data() + position, n);
  return static_cast<int64_t>(n);
}

int stat_input(zob *, void *stream, struct stat *sb) {
  std::memset(sb, 0, sizeof *sb);
  sb->st_size = static_cast<off_t>(static_cast<std::string_view *>(stream)->size());
  return 0;
}

void quiet(const char *, ...) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zob_set_error_handler(quiet);
  std::string_view input(reinterpret_cast<const char *>(data), size);
  zob *z = zob_open_with_callbacks("fuzz", nullptr, open_input, &input, read_input, nullptr,
                                   stat_input);
  if (z == nullptr) return 0;
  if (size > 0 && (data[0] & 1) != 0) z->flags |= ZOB_DECOMPRESS;
  if (zob_recognize(z, zob_format_object) && z->target->flavour == zob_flavour_elf) {
    zob_elf_file_info *info = zob_elf_info(z);
    for (zob_section *s = z->sections; s != nullptr; s = s->next) {
      if (s->size > (1u << 20)) continue;
      uint8_t *contents = nullptr;
      if (zob_section_load_contents(z, s, &contents) && contents != nullptr) {
        volatile uint8_t last = contents[s->size - 1];
        (void)last;
      }
      std::free(contents);
    }
    for (uint32_t i = 0; i < info->section_count && i < 64; i++)
      (void)zob_elf_string_at(z, info->header.e_shstrndx, static_cast<uint32_t>(i * 7));
    if (info->symtab_index != 0) {
      zob_elf_symbol_entry entry;
      if (zob_elf_get_elf_syms(z, &info->symtab_hdr, 1, 1, &entry, nullptr, nullptr) != nullptr)
        (void)zob_elf_symbol_entry_name(z, &info->symtab_hdr, &entry, nullptr);
    }
  }
  zob_close(z);
  return 0;
}
