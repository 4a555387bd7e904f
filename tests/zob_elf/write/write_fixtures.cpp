/*
 * Builds an i386 ELF output from test calls and writes it out on close. The constructor opens the
 * descriptor and sets its format, flags and machine; sections and segments are then recorded on
 * it. Contents held in memory go to the writer only at close, which the destructor runs too.
 */
#include "write_fixtures.h"

#include <cstring>

namespace writetest {

out_file::out_file(uint32_t flags, zob_format format, const char *given_path)
    : path(given_path != nullptr ? given_path : dir.file("out.o")) {
  z = zob_open_write(path.c_str(), "elf32-i386");
  if (z == nullptr || !zob_set_format(z, format)) return;
  z->flags = flags;
  z->target->set_arch_mach(z, zob_arch_i386, 0);
}

out_file::~out_file() { close(); }

zob_section *out_file::add(const char *name, uint32_t flags, uint64_t size, uint64_t vma,
                           uint32_t align_power, char fill) {
  zob_section *s = zob_section_create_with_flags(z, name, flags);
  if (s == nullptr || !zob_section_set_size(z, s, size)) return nullptr;
  s->vma = s->lma = vma;
  s->alignment_power = align_power;
  // A zero `fill` leaves the contents alone, so the section holds no bytes in memory for close to
  // send.
  if ((flags & SEC_CONTENTS) != 0 && fill != 0) {
    s->contents = static_cast<uint8_t *>(zob_alloc(z, size));
    std::memset(s->contents, fill, size);
    s->flags |= SEC_HELD_IN_MEMORY;
  }
  return s;
}

bool out_file::load_segment(std::vector<zob_section *> sections, bool with_headers) {
  return zob_record_program_header(z, PT_LOAD, false, 0, false, 0, with_headers, with_headers,
                                   static_cast<uint32_t>(sections.size()), sections.data());
}

bool out_file::close() {
  if (z == nullptr) return true;
  // Held contents go out through the writer as a caller would hand them.
  bool ok = true;
  if (!z->output_started)
    for (zob_section *s = z->sections; s != nullptr; s = s->next)
      if (s->contents != nullptr && (s->flags & SEC_CONTENTS) != 0 && s->size != 0 &&
          !zob_section_set_contents(z, s, s->contents, 0, s->size)) {
        ok = false;
        break;
      }
  ok = ok && zob_close(z);
  if (!ok) {
    z->direction = zob_dir_read;
    zob_close(z);
  }
  // Clearing z on both paths makes a second close, such as the destructor's, return true at once.
  z = nullptr;
  return ok;
}

}  // namespace writetest
