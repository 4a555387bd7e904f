/*
 * Builds small ELF32 files in memory, opens them through the library and records what the library
 * prints. Bytes from image::build go to open_object, which writes them to a scratch file and
 * passes the path to open_object_file for recognition; the caller closes the resulting descriptor,
 * usually through a holder. Real compiler output comes from run_clang instead, and
 * section_headers_of reads the headers of any such file. The message hook has no argument for its
 * receiver, so it finds the live message_capture through a file-level pointer, and captures must
 * not overlap.
 */
#include "elf_fixtures.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace elftest {

namespace {

// Set for as long as a message_capture lives; with none, capture drops the finished text.
message_capture *active = nullptr;

// Works in two passes over the format, since the arguments do not come in the order of the text.
// For "%B: bad %s in %A" they arrive as file, section, string: the first pass collects the two
// pointers, and the second takes the string when it gets there.
void capture(const char *format, ...) {
  // %B is the file name and %A the section name; the rest as printf would.
  // As for the library's own hook, the %B and %A arguments come first.
  va_list ap;
  va_start(ap, format);
  std::vector<void *> named;
  // Goes on two characters after each percent sign, so the second half of "%%" is not taken for
  // the start of a conversion.
  for (const char *p = strchr(format, '%'); p != nullptr && p[1] != 0; p = strchr(p + 2, '%'))
    if (p[1] == 'B' || p[1] == 'A') named.push_back(va_arg(ap, void *));
  size_t next_named = 0;
  std::string out;
  for (const char *p = format; *p != 0; p++) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    ++p;
    bool alternate = false, wide = false;
    // Widths and the minus sign are skipped without effect, so "%08lx" with 0x1f gives "1f". Tests
    // should compare against the unpadded text.
    for (; *p == 'l' || *p == '#' || (*p >= '0' && *p <= '9') || *p == '-'; ++p) {
      if (*p == '#') alternate = true;
      if (*p == 'l') wide = true;
    }
    char buffer[64];
    switch (*p) {
      case 'B': {
        auto *z = static_cast<zob *>(named[next_named++]);
        out += z->filename != nullptr ? z->filename : "";
        break;
      }
      case 'A': {
        auto *s = static_cast<zob_section *>(named[next_named++]);
        out += s->name;
        break;
      }
      case 's': {
        const char *s = va_arg(ap, const char *);
        out += s != nullptr ? s : "(null)";
        break;
      }
      case 'c':
        out += static_cast<char>(va_arg(ap, int));
        break;
      case 'd':
        std::snprintf(buffer, sizeof buffer, "%d", va_arg(ap, int));
        out += buffer;
        break;
      case 'u':
        std::snprintf(buffer, sizeof buffer, "%u", va_arg(ap, unsigned));
        out += buffer;
        break;
      case 'x':
        if (wide)
          std::snprintf(buffer, sizeof buffer, alternate ? "%#lx" : "%lx", va_arg(ap, unsigned long));
        else
          std::snprintf(buffer, sizeof buffer, alternate ? "%#x" : "%x", va_arg(ap, unsigned));
        out += buffer;
        break;
      default:
        out += '%';
        out += *p;
    }
  }
  va_end(ap);
  if (active != nullptr) active->messages.push_back(out);
}

zob_error_handler previous_handler = nullptr;

}  // namespace

message_capture::message_capture() {
  active = this;
  previous_handler = zob_set_error_handler(capture);
}

// The old handler goes back first, so the library no longer calls capture by the time active is
// cleared.
message_capture::~message_capture() {
  zob_set_error_handler(previous_handler);
  active = nullptr;
}

bool message_capture::contains(const std::string &text) const {
  for (const std::string &m : messages)
    if (m.find(text) != std::string::npos) return true;
  return false;
}

// Overwrites bytes in place and never extends them, so the offset must lie within what build has
// laid out.
void image::put16(uint32_t offset, uint32_t value) {
  if (big) {
    bytes[offset] = static_cast<char>(value >> 8);
    bytes[offset + 1] = static_cast<char>(value);
  } else {
    bytes[offset] = static_cast<char>(value);
    bytes[offset + 1] = static_cast<char>(value >> 8);
  }
}

void image::put32(uint32_t offset, uint32_t value) {
  for (int i = 0; i < 4; i++) {
    // For 0x11223344 the big-endian shifts 24, 16, 8, 0 store 11 22 33 44; the little-endian
    // shifts 0, 8, 16, 24 store 44 33 22 11.
    int shift = big ? 24 - 8 * i : 8 * i;
    bytes[offset + i] = static_cast<char>(value >> shift);
  }
}

// Starts afresh on each call, so header changes made with put16, put32 or put_shdr must come after
// it. The result refers to bytes, and such later changes show through it.
const std::string &image::build() {
  std::vector<section> all = sections;
  // The table opens with a zero byte, so offset 0 is the empty name, used by unnamed sections and
  // by the null header.
  std::string names(1, '\0');
  std::vector<uint32_t> name_offsets;
  section shstrtab{".shstrtab", SHT_STRTAB};
  all.push_back(shstrtab);
  for (const section &s : all) {
    if (s.name.empty()) {
      name_offsets.push_back(0);
      continue;
    }
    name_offsets.push_back(static_cast<uint32_t>(names.size()));
    names += s.name;
    names += '\0';
  }
  // Filled in only now, because the table also has to contain the name ".shstrtab" itself.
  all.back().data = names;

  // Space for the header and the program headers is reserved as zeros first; the fields are
  // written further down, once the offset of the section headers is known.
  bytes.assign(52, '\0');
  uint32_t phoff = segments.empty() ? 0 : 52;
  bytes.append(segments.size() * 32, '\0');
  // Entry 0 belongs to the null section, so that data_offsets and the header table share the same
  // index.
  data_offsets.assign(1, 0);
  for (const section &s : all) {
    while (bytes.size() % 4 != 0) bytes += '\0';
    // Each section starts on a multiple of 4 whatever its align says. Without segments, a first
    // section of 5 bytes lies at 52 and the next one at 60.
    data_offsets.push_back(static_cast<uint32_t>(bytes.size()));
    // A NOBITS section adds no bytes to the file, but its header still gives data.size() as the
    // size; its data serves only to set that length.
    if (s.type != SHT_NOBITS) bytes += s.data;
  }
  while (bytes.size() % 4 != 0) bytes += '\0';
  shoff = static_cast<uint32_t>(bytes.size());
  // One more than the sections in all, for the null header, which stays zero. This makes
  // ".shstrtab" the last index, count - 1.
  uint32_t count = static_cast<uint32_t>(all.size() + 1);
  bytes.append(count * 40, '\0');

  const char ident[] = {0x7f, 'E', 'L', 'F', 1, static_cast<char>(big ? 2 : 1), 1, 0};
  std::memcpy(bytes.data(), ident, sizeof ident);
  put16(16, type);
  put16(18, machine);
  put32(20, 1);
  put32(24, entry);
  put32(28, phoff);
  put32(32, shoff);
  put16(40, 52);
  put16(42, 32);
  put16(44, static_cast<uint32_t>(segments.size()));
  put16(46, 40);
  put16(48, count);
  put16(50, count - 1);
  for (std::size_t i = 0; i < segments.size(); i++) {
    const segment &p = segments[i];
    uint32_t at = 52 + static_cast<uint32_t>(i) * 32;
    put32(at, p.type);
    // Segment offsets and sizes are written just as the test gave them; nothing ties them to where
    // build placed the sections.
    put32(at + 4, p.offset);
    put32(at + 8, p.vaddr);
    put32(at + 12, p.paddr);
    put32(at + 16, p.filesz);
    put32(at + 20, p.memsz);
    put32(at + 24, p.flags);
    put32(at + 28, p.align);
  }
  for (std::size_t i = 0; i < all.size(); i++) {
    const section &s = all[i];
    uint32_t index = static_cast<uint32_t>(i + 1);
    put_shdr(index, 0, name_offsets[i]);
    put_shdr(index, 4, s.type);
    put_shdr(index, 8, s.flags);
    put_shdr(index, 12, s.addr);
    put_shdr(index, 16, data_offsets[index]);
    put_shdr(index, 20, static_cast<uint32_t>(s.data.size()));
    put_shdr(index, 24, s.link);
    put_shdr(index, 28, s.info);
    put_shdr(index, 32, s.align);
    put_shdr(index, 36, s.entsize);
  }
  return bytes;
}

std::string words_le(std::initializer_list<uint32_t> words) {
  testsupport::byte_builder b;
  for (uint32_t w : words) b.u32le(w);
  return b.bytes;
}

std::string words_be(std::initializer_list<uint32_t> words) {
  testsupport::byte_builder b;
  for (uint32_t w : words) b.u32be(w);
  return b.bytes;
}

zob *open_object_file(const std::string &path, const char *target, uint32_t extra_flags) {
  // The descriptor keeps the name: give it one that lives as long as it.
  static std::vector<std::unique_ptr<char, decltype(&free)>> names;
  // The copies stay in the static list until the program ends, even if opening fails.
  names.emplace_back(strdup(path.c_str()), &free);
  zob *z = zob_open_read(names.back().get(), target);
  if (z == nullptr) return nullptr;
  // Set before recognition, so that the flags are already there when the reader runs.
  z->flags |= extra_flags;
  if (!zob_recognize(z, zob_format_object)) {
    // Saved across the close, which may set a code of its own; callers are promised the one from
    // the failed recognition.
    zob_error_code code = zob_get_error();
    zob_close(z);
    zob_set_error(code);
    return nullptr;
  }
  return z;
}

zob *open_object(const testsupport::scratch_dir &dir, const std::string &bytes, const char *target,
                 uint32_t extra_flags) {
  // Counts through the whole run, so several objects in one folder get files of their own:
  // "crafted0.o", "crafted1.o" and so on.
  static int counter = 0;
  std::string path = dir.write("crafted" + std::to_string(counter++) + ".o", bytes);
  return open_object_file(path, target, extra_flags);
}

std::vector<zob_section *> sections_of(zob *z) {
  std::vector<zob_section *> out;
  for (zob_section *s = z->sections; s != nullptr; s = s->next) out.push_back(s);
  return out;
}

std::string run_clang(const testsupport::scratch_dir &dir, const std::string &triple,
                      const std::string &name, const std::string &source,
                      const std::vector<std::string> &flags) {
  std::string src = dir.write(name, source);
  std::string out = dir.file(name + ".o");
  std::vector<std::string> argv{"clang", "--target=" + triple, "-fintegrated-as", "-c", "-o", out};
  argv.insert(argv.end(), flags.begin(), flags.end());
  argv.push_back(src);
  testsupport::run_result r = testsupport::run(argv);
  // A failed compile marks the test as failed but does not stop it, so callers have to check for
  // the empty path.
  EXPECT_EQ(r.status, 0) << r.err;
  return r.status == 0 ? out : "";
}

std::vector<named_header> section_headers_of(const std::string &path) {
  holder in(open_object_file(path));
  std::vector<named_header> out;
  if (in.z == nullptr) {
    // The ASSERT macros need a function returning void, so the failure is recorded here and an
    // empty list returned.
    ADD_FAILURE() << path << ": " << zob_error_message(zob_get_error());
    return out;
  }
  const zob_elf_file_info *info = zob_elf_info(in);
  for (uint32_t i = 0; i < info->section_count; i++) {
    const zob_elf_section_header *h = info->section_headers[i];
    const char *name = zob_elf_string_at(in, info->header.e_shstrndx, h->sh_name);
    // The header is copied because the original belongs to the descriptor, which the holder closes
    // on return. Index 0, the null header, is included, so positions in the list equal section
    // indexes.
    out.push_back({name != nullptr ? name : "", *h});
  }
  return out;
}

}  // namespace elftest
