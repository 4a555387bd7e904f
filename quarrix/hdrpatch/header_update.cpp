// Checking and rewriting one ELF file header in place.
#include "hdrpatch.h"

#include "quarrix/elfcomm/elfcomm.h"
#include "utility/checked_alloc.h"

#include <unistd.h>

#include <cerrno>

hdrpatch_settings hdrpatch_options;

namespace {

constexpr std::size_t ident_size = 16;
constexpr std::size_t header_size_32 = 52;
constexpr std::size_t header_size_64 = 64;
constexpr std::size_t max_header_size = header_size_64;

constexpr std::size_t ei_class = 4;
constexpr std::size_t ei_data = 5;
constexpr std::size_t ei_version = 6;
constexpr std::size_t ei_osabi = 7;

constexpr unsigned char class_32 = 1;
constexpr unsigned char class_64 = 2;
constexpr unsigned char data_big_endian = 2;
constexpr unsigned char current_version = 1;

constexpr std::size_t type_offset = 16;
constexpr std::size_t machine_offset = 18;

// The fields of the file header, as read; the raw image is what is written back.
struct elf_file_header {
  unsigned char image[max_header_size];
  std::size_t size;  // 52 or 64
  std::uint16_t e_type;
  std::uint16_t e_machine;
  std::uint32_t e_version;
  std::uint64_t e_entry;
  std::uint64_t e_phoff;
  std::uint64_t e_shoff;
  std::uint32_t e_flags;
  std::uint16_t e_ehsize;
  std::uint16_t e_phentsize;
  std::uint16_t e_phnum;
  std::uint16_t e_shentsize;
  std::uint16_t e_shnum;
  std::uint16_t e_shstrndx;
};

// The fields after e_ident differ between the classes only in the width of
// the three addresses.
void decode_header(elf_file_header &header) {
  const unsigned char *p = header.image;
  int address_size = header.size == header_size_64 ? 8 : 4;
  header.e_type = static_cast<std::uint16_t>(elf_read_field(p + type_offset, 2));
  header.e_machine = static_cast<std::uint16_t>(elf_read_field(p + machine_offset, 2));
  header.e_version = static_cast<std::uint32_t>(elf_read_field(p + 20, 4));
  std::size_t at = 24;
  header.e_entry = elf_read_field(p + at, address_size);
  header.e_phoff = elf_read_field(p + at + address_size, address_size);
  header.e_shoff = elf_read_field(p + at + 2 * address_size, address_size);
  at += 3 * address_size;
  header.e_flags = static_cast<std::uint32_t>(elf_read_field(p + at, 4));
  header.e_ehsize = static_cast<std::uint16_t>(elf_read_field(p + at + 4, 2));
  header.e_phentsize = static_cast<std::uint16_t>(elf_read_field(p + at + 6, 2));
  header.e_phnum = static_cast<std::uint16_t>(elf_read_field(p + at + 8, 2));
  header.e_shentsize = static_cast<std::uint16_t>(elf_read_field(p + at + 10, 2));
  header.e_shnum = static_cast<std::uint16_t>(elf_read_field(p + at + 12, 2));
  header.e_shstrndx = static_cast<std::uint16_t>(elf_read_field(p + at + 14, 2));
}

// Reads the header at the stream's position; 1 after reporting why not.
int read_header(const char *name, std::FILE *stream, std::uint64_t available, elf_file_header &header) {
  unsigned char *p = header.image;
  if (available < ident_size || std::fread(p, ident_size, 1, stream) != 1) {
    error("%s: Failed to read ELF header\n", name);
    return 1;
  }
  if (p[ei_data] == data_big_endian) {
    elf_read_field = elf_read_field_be;
    elf_write_field = elf_write_field_be;
  } else {
    elf_read_field = elf_read_field_le;
    elf_write_field = elf_write_field_le;
  }
  if (p[ei_class] == class_32) {
    header.size = header_size_32;
  } else if (p[ei_class] == class_64) {
    header.size = header_size_64;
  } else {
    error("Unsupported EI_CLASS: %d\n", p[ei_class]);
    error("%s: Failed to read ELF header\n", name);
    return 1;
  }
  // A header longer than its archive member would have us rewrite the bytes
  // of whatever follows the member.
  if (available < header.size || std::fread(p + ident_size, header.size - ident_size, 1, stream) != 1) {
    error("%s: Failed to read ELF header\n", name);
    return 1;
  }
  decode_header(header);
  return 0;
}

// The first setting the header does not match, reported; 0 when all match.
int check_input_settings(const char *name, const elf_file_header &header) {
  const hdrpatch_settings &s = hdrpatch_options;
  const unsigned char *p = header.image;
  if (s.input_class != -1 && p[ei_class] != s.input_class) {
    error("%s: Unmatched EI_CLASS: %d is not %d\n", name, p[ei_class], s.input_class);
    return 1;
  }
  if (s.input_machine != -1 && header.e_machine != s.input_machine) {
    error("%s: Unmatched e_machine: %d is not %d\n", name, header.e_machine, s.input_machine);
    return 1;
  }
  if (s.input_type != -1 && header.e_type != s.input_type) {
    error("%s: Unmatched e_type: %d is not %d\n", name, header.e_type, s.input_type);
    return 1;
  }
  if (s.input_osabi != -1 && p[ei_osabi] != s.input_osabi) {
    error("%s: Unmatched EI_OSABI: %d is not %d\n", name, p[ei_osabi], s.input_osabi);
    return 1;
  }
  return 0;
}

}  // namespace

bool write_at(std::FILE *stream, std::uint64_t offset, const unsigned char *bytes, std::size_t size) {
  // Dropping the read-ahead first keeps later reads of the stream from
  // seeing the old bytes.  The write goes straight to the descriptor at the
  // given offset, so nothing of a failed write stays buffered to reach the
  // file later at some other position.
  if (std::fflush(stream) != 0) return false;
  int fd = fileno(stream);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = pwrite(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

namespace {

enum class header_state { change, error, unchanged };

// Reads and checks the header at the stream's position, leaving the
// position there; the header is kept for the change.
header_state examine_elf_header(const char *name, std::FILE *stream, std::uint64_t available,
                                elf_file_header &header, long &start) {
  start = std::ftell(stream);
  if (start < 0) {
    error("%s: Failed to seek to ELF header\n", name);
    return header_state::error;
  }
  if (read_header(name, stream, available, header) != 0) return header_state::error;
  // A stream that cannot go back to the header is not written at all.
  if (std::fseek(stream, start, SEEK_SET) != 0) {
    error("%s: Failed to seek to ELF header\n", name);
    return header_state::error;
  }
  unsigned char *p = header.image;
  if (p[0] != 0x7f || p[1] != 'E' || p[2] != 'L' || p[3] != 'F') {
    error("%s: Not an ELF file - wrong magic bytes at the start\n", name);
    return header_state::error;
  }
  if (p[ei_version] != current_version) {
    error("%s: Unsupported EI_VERSION: %d is not %d\n", name, p[ei_version], current_version);
    return header_state::error;
  }
  if (hdrpatch_options.output_machine == header.e_machine) return header_state::unchanged;
  if (check_input_settings(name, header) != 0) return header_state::error;
  return header_state::change;
}

}  // namespace

int check_elf_header_fields(const char *name, std::FILE *stream, bool *change) {
  elf_file_header header;
  long start;
  header_state state = examine_elf_header(name, stream, unbounded_object, header, start);
  *change = state == header_state::change;
  return state == header_state::error ? 1 : 0;
}

int update_elf_header_fields(const char *name, std::FILE *stream, std::uint64_t available) {
  const hdrpatch_settings &s = hdrpatch_options;
  elf_file_header header;
  long start;
  header_state state = examine_elf_header(name, stream, available, header, start);
  if (state != header_state::change) return state == header_state::error ? 1 : 0;
  unsigned char *p = header.image;
  if (s.output_machine != -1) elf_write_field(p + machine_offset, static_cast<std::uint64_t>(s.output_machine), 2);
  if (s.output_type != -1) elf_write_field(p + type_offset, static_cast<std::uint64_t>(s.output_type), 2);
  if (s.output_osabi != -1) p[ei_osabi] = static_cast<unsigned char>(s.output_osabi);
  if (!write_at(stream, static_cast<std::uint64_t>(start), p, header.size)) {
    error("%s: Failed to update ELF header: %s\n", name, error_text(errno));
    return 1;
  }
  return 0;
}
