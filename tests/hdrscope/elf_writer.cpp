/*
 * Turns an elf_spec into the bytes of an ELF file. lay_out() first fixes where each section, the
 * name table and the section headers go; build_elf() then writes in file order and pads up to
 * those planned offsets. written_section_offset() repeats the same layout, so its answer matches
 * the built bytes only while the spec is unchanged. The symbol and relocation helpers take the
 * spec for its class and byte order and return entries that can serve as section data.
 */
#include "elf_writer.h"

#include <cstdlib>

namespace hdrscope_test {

namespace {

// Appends the low size bytes of value and drops the rest; size must not exceed 8, or the shift
// would pass the width of value.
void put(std::string &out, bool big, std::uint64_t value, int size) {
  for (int i = 0; i < size; i++) {
    int shift = 8 * (big ? size - 1 - i : i);
    out.push_back(static_cast<char>((value >> shift) & 0xff));
  }
}

// Alignments 0 and 1 both mean no constraint, and the early return keeps 0 out of the division.
// With align 8, 65 becomes 72 and 64 stays.
std::uint64_t align_up(std::uint64_t value, std::uint64_t align) {
  if (align < 2) return value;
  return (value + align - 1) / align * align;
}

struct layout {
  std::vector<std::uint64_t> offsets;  // of spec.sections
  std::string names;                   // the section-name table
  // Holds one entry more than offsets: the last is the name table's own name.
  std::vector<std::uint32_t> name_offsets;
  std::uint64_t names_offset, headers_offset;
};

layout lay_out(const elf_spec &spec) {
  layout l;
  std::uint64_t header_size = spec.is64 ? 64 : 52;
  std::uint64_t segment_size = spec.is64 ? 56 : 32;
  std::uint64_t at = header_size + segment_size * spec.segments.size();
  // Offset 0 has to be an empty string, because the null section's name field is 0.
  l.names.push_back('\0');
  for (const writer_section &s : spec.sections) {
    at = align_up(at, s.align);
    l.offsets.push_back(at);
    // Type 8 (SHT_NOBITS) takes no room in the file, so the next section can start at the same
    // offset. Its header still gives data.size() as the size.
    at += s.type == 8 ? 0 : s.data.size();
    l.name_offsets.push_back(static_cast<std::uint32_t>(l.names.size()));
    l.names += s.name;
    l.names.push_back('\0');
  }
  l.name_offsets.push_back(static_cast<std::uint32_t>(l.names.size()));
  l.names += ".shstrtab";
  l.names.push_back('\0');
  l.names_offset = at;
  l.headers_offset = align_up(at + l.names.size(), 8);
  return l;
}

// Field order is the same in both classes and only the six word-sized fields widen: 16 + 6 * 8 =
// 64 bytes, or 16 + 6 * 4 = 40.
void put_section_header(std::string &out, const elf_spec &spec, std::uint32_t name, std::uint32_t type,
                        std::uint64_t flags, std::uint64_t addr, std::uint64_t offset, std::uint64_t size,
                        std::uint32_t link, std::uint32_t info, std::uint64_t align, std::uint64_t entsize) {
  int word = spec.is64 ? 8 : 4;
  put(out, spec.big, name, 4);
  put(out, spec.big, type, 4);
  put(out, spec.big, flags, word);
  put(out, spec.big, addr, word);
  put(out, spec.big, offset, word);
  put(out, spec.big, size, word);
  put(out, spec.big, link, 4);
  put(out, spec.big, info, 4);
  put(out, spec.big, align, word);
  put(out, spec.big, entsize, word);
}

}  // namespace

std::string pack(bool big, std::initializer_list<std::pair<std::uint64_t, int>> fields) {
  std::string out;
  for (const auto &[value, size] : fields) put(out, big, value, size);
  return out;
}

std::string symbol_bytes(const elf_spec &spec, std::uint32_t name, std::uint64_t value, std::uint8_t info,
                         std::uint16_t shndx, std::uint64_t size) {
  if (spec.is64) return pack(spec.big, {{name, 4}, {info, 1}, {0, 1}, {shndx, 2}, {value, 8}, {size, 8}});
  return pack(spec.big, {{name, 4}, {value, 4}, {size, 4}, {info, 1}, {0, 1}, {shndx, 2}});
}

// Without rela the addend is dropped. A negative one wraps to two's complement and is cut to the
// word, so -4 in a 32-bit little-endian file is fc ff ff ff.
std::string reloc_bytes(const elf_spec &spec, std::uint64_t offset, std::uint64_t info, bool rela,
                        std::int64_t addend) {
  int word = spec.is64 ? 8 : 4;
  std::string out = pack(spec.big, {{offset, word}, {info, word}});
  if (rela) put(out, spec.big, static_cast<std::uint64_t>(addend), word);
  return out;
}

// Symbol 3 with type 2 gives 0x300000002 in a 64-bit file and 0x302 in a 32-bit one, where the
// type has only eight bits.
std::uint64_t reloc_info(const elf_spec &spec, std::uint64_t symbol, std::uint64_t type) {
  return spec.is64 ? (symbol << 32) | type : (symbol << 8) | (type & 0xff);
}

// Index 0, the null section, wraps to a huge position and makes at() throw, as does the name
// table's index.
std::uint64_t written_section_offset(const elf_spec &spec, int index) {
  return lay_out(spec).offsets.at(static_cast<std::size_t>(index - 1));
}

std::string build_elf(const elf_spec &spec) {
  layout l = lay_out(spec);
  int word = spec.is64 ? 8 : 4;
  std::uint64_t header_size = spec.is64 ? 64 : 52;
  std::uint64_t segment_size = spec.is64 ? 56 : 32;
  std::uint64_t section_size = spec.is64 ? 64 : 40;
  // Adds the null section and the name table; the latter comes last, so its index is count - 1.
  std::uint32_t count = static_cast<std::uint32_t>(spec.sections.size() + 2);

  std::string out = "\177ELF";
  out.push_back(static_cast<char>(spec.is64 ? 2 : 1));
  out.push_back(static_cast<char>(spec.big ? 2 : 1));
  out.push_back(1);
  out.push_back(static_cast<char>(spec.osabi));
  out.resize(16, '\0');
  put(out, spec.big, spec.type, 2);
  put(out, spec.big, spec.machine, 2);
  put(out, spec.big, 1, 4);
  put(out, spec.big, 0, word);
  put(out, spec.big, spec.segments.empty() ? 0 : header_size, word);
  put(out, spec.big, l.headers_offset, word);
  put(out, spec.big, spec.flags, 4);
  put(out, spec.big, header_size, 2);
  put(out, spec.big, segment_size, 2);
  put(out, spec.big, spec.segments.size(), 2);
  put(out, spec.big, section_size, 2);
  put(out, spec.big, count, 2);
  put(out, spec.big, count - 1, 2);

  for (const writer_segment &g : spec.segments) {
    writer_segment s = g;
    // The first section with the given name supplies offset and sizes, overriding explicit ones,
    // while a nonzero vaddr is kept. If no section matches, the segment's own numbers stand.
    for (std::size_t i = 0; i < spec.sections.size(); i++) {
      if (!g.section.empty() && spec.sections[i].name == g.section) {
        s.offset = l.offsets[i];
        s.filesz = s.memsz = spec.sections[i].data.size();
        if (s.vaddr == 0) s.vaddr = spec.sections[i].addr;
        break;
      }
    }
    put(out, spec.big, s.type, 4);
    if (spec.is64) put(out, spec.big, s.flags, 4);
    put(out, spec.big, s.offset, word);
    put(out, spec.big, s.vaddr, word);
    // The physical address repeats the virtual one.
    put(out, spec.big, s.vaddr, word);
    put(out, spec.big, s.filesz, word);
    put(out, spec.big, s.memsz, word);
    if (!spec.is64) put(out, spec.big, s.flags, 4);
    put(out, spec.big, s.align, word);
  }
  for (std::size_t i = 0; i < spec.sections.size(); i++) {
    // Planned offsets never decrease, so this resize only adds padding and cannot cut data already
    // written.
    out.resize(l.offsets[i], '\0');
    if (spec.sections[i].type != 8) out += spec.sections[i].data;
  }
  out.resize(l.names_offset, '\0');
  out += l.names;
  out.resize(l.headers_offset, '\0');
  out.append(section_size, '\0');
  for (std::size_t i = 0; i < spec.sections.size(); i++) {
    const writer_section &s = spec.sections[i];
    put_section_header(out, spec, l.name_offsets[i], s.type, s.flags, s.addr, l.offsets[i], s.data.size(), s.link,
                       s.info, s.align, s.entsize);
  }
  put_section_header(out, spec, l.name_offsets.back(), 3, 0, 0, l.names_offset, l.names.size(), 0, 0, 1, 0);
  return out;
}

std::string write_test_input(const testsupport::scratch_dir &dir, const std::string &name, const std::string &bytes) {
  if (const char *seeds = std::getenv("HDRSCOPE_SEED_DIR")) testsupport::write_file(std::string(seeds) + "/" + name, bytes);
  return dir.write(name, bytes);
}

}  // namespace hdrscope_test
