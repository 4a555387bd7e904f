/*
 * Runs the copy driver or a built program, reads program headers out of an ELF file, and searches
 * or counts headers already read. Header lists are copied out, so they stay usable after the input
 * goes out of scope. Failures come back as a status, a null pointer or an empty result, so callers
 * have to check for them.
 */
#include "tests/zob_elf/copy/copy_fixtures.h"

#include <sys/stat.h>

namespace copytest {

const char exit42_source[] =
    "  .text\n"
    "  .globl _start\n"
    "_start:\n"
    "  movl $1, %eax\n"
    "  movl $42, %ebx\n"
    "  int $0x80\n";

// The driver's outcome is left in run, and path is filled in even if no copy was made.
copy_result copy_file(const testsupport::scratch_dir &dir, const std::string &input,
                      const std::string &name, const std::vector<std::string> &options) {
  copy_result r;
  r.path = dir.file(name);
  std::vector<std::string> args = options;
  args.push_back(input);
  args.push_back(r.path);
  args.insert(args.begin(), COPY_DRIVER_PATH);
  r.run = testsupport::run(args);
  return r;
}

int run_status(const std::string &program) {
  if (chmod(program.c_str(), 0755) != 0) return -1;
  return testsupport::run({program}).status;
}

std::vector<zob_elf_program_header> program_headers_of(const std::string &path) {
  elftest::holder in(elftest::open_object_file(path));
  std::vector<zob_elf_program_header> out;
  if (in.z == nullptr) {
    ADD_FAILURE() << path << ": " << zob_error_message(zob_get_error());
    return out;
  }
  const zob_elf_file_info *info = zob_elf_info(in);
  for (uint32_t i = 0; i < info->header.e_phnum; i++) out.push_back(info->program_headers[i]);
  return out;
}

// The pointer leads into headers, so that vector must outlive it; the first of several equal names
// wins.
const zob_elf_section_header *find_header(const std::vector<named_header> &headers,
                                          const std::string &name) {
  for (const named_header &h : headers)
    if (h.name == name) return &h.header;
  return nullptr;
}

uint32_t count_type(const std::vector<zob_elf_program_header> &headers, uint64_t type) {
  uint32_t n = 0;
  for (const zob_elf_program_header &p : headers)
    if (p.p_type == type) n++;
  return n;
}

std::string program_header_bytes(const std::string &bytes) {
  if (bytes.size() < 52) return {};
  uint32_t at = testsupport::read_le(bytes, 28, 4);
  uint32_t count = testsupport::read_le(bytes, 44, 2);
  // Testing at first keeps the subtraction from wrapping: 2 entries at offset 52 need 52 + 64 =
  // 116 bytes.
  if (at > bytes.size() || count * 32ul > bytes.size() - at) return {};
  return bytes.substr(at, count * 32ul);
}

}  // namespace copytest
