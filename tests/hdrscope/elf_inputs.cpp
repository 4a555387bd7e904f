/*
 * Makes ELF inputs by running clang and ld.lld on sources written into a scratch folder, and
 * assembles archives in memory as plain strings. A failed tool run is recorded as a non-fatal test
 * failure and handed back as an empty path, so a test must check the path before reading the file.
 * For checking a display, a file's header is decoded straight from its bytes and turned into the
 * full expected text block, with the wording that varies by machine passed in by the caller.
 */
#include "elf_inputs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace hdrscope_test {

namespace {

// Includes no headers, so no target sysroot is needed, and defines _start so that it can be linked
// without startup files.
constexpr const char *small_source =
    "int counter;\n"
    "int next(int x) { return x + counter; }\n"
    "int _start(void) { return next(1); }\n";

// Takes bytes from most to least significant, so one loop serves both orders: for little-endian
// the index runs down from size - 1. Bytes 34 12 read as 0x1234 little-endian and 0x3412
// big-endian. at() throws if the field runs past the end.
std::uint64_t read_number(const std::string &bytes, std::size_t offset, int size, bool big_endian) {
  std::uint64_t value = 0;
  for (int i = 0; i < size; i++) {
    unsigned char b = static_cast<unsigned char>(bytes.at(offset + (big_endian ? i : size - 1 - i)));
    value = (value << 8) | b;
  }
  return value;
}

std::string format(const char *fmt, unsigned long long value) {
  char text[64];
  std::snprintf(text, sizeof text, fmt, value);
  return text;
}

}  // namespace

std::string compile_for(const testsupport::scratch_dir &dir, std::string_view triple, std::string_view name) {
  std::string source = dir.write(std::string(name) + ".c", small_source);
  std::string object = dir.file(std::string(name) + ".o");
  testsupport::run_result r = testsupport::run(
      {"clang", "--target=" + std::string(triple), "-c", "-fintegrated-as", "-O1", "-fPIC", "-o", object, source});
  if (r.status != 0) {
    ADD_FAILURE() << "clang --target=" << triple << " failed:\n" << r.err;
    return "";
  }
  return object;
}

std::string compile_source(const testsupport::scratch_dir &dir, std::string_view triple, std::string_view name,
                           std::string_view source, const std::vector<std::string> &flags) {
  std::string path = dir.write(name, source);
  // The extension stays in the name, so a.c gives a.c.o and sources differing only in extension
  // get separate objects.
  std::string object = dir.file(std::string(name) + ".o");
  std::vector<std::string> argv{"clang", "--target=" + std::string(triple), "-c", "-fintegrated-as", "-o", object, path};
  argv.insert(argv.end(), flags.begin(), flags.end());
  testsupport::run_result r = testsupport::run(argv);
  if (r.status != 0) {
    ADD_FAILURE() << "clang --target=" << triple << " failed:\n" << r.err;
    return "";
  }
  return object;
}

std::string link(const testsupport::scratch_dir &dir, std::string_view out, const std::vector<std::string> &args) {
  std::string path = dir.file(out);
  std::vector<std::string> argv{"ld.lld", "-o", path};
  argv.insert(argv.end(), args.begin(), args.end());
  testsupport::run_result r = testsupport::run(argv);
  if (r.status != 0) {
    ADD_FAILURE() << "ld.lld failed:\n" << r.err;
    return "";
  }
  return path;
}

// bytes must hold at least the 16 identification bytes, which are read without a bounds check;
// later fields go through read_number, which throws on a short file.
header_fields decode_header(const std::string &bytes) {
  header_fields h{};
  std::memcpy(h.ident, bytes.data(), 16);
  bool big = bytes[5] == 2;
  bool is64 = bytes[4] == 2;
  int w = is64 ? 8 : 4;
  h.type = read_number(bytes, 16, 2, big);
  h.machine = read_number(bytes, 18, 2, big);
  h.version = read_number(bytes, 20, 4, big);
  // Both classes agree up to offset 24. Three w-byte fields follow, so flags sit at 24 + 12 = 36
  // in a 32-bit file and 24 + 24 = 48 in a 64-bit one.
  std::size_t p = 24;
  h.entry = read_number(bytes, p, w, big);
  h.phoff = read_number(bytes, p + w, w, big);
  h.shoff = read_number(bytes, p + 2 * w, w, big);
  p += 3 * w;
  h.flags = read_number(bytes, p, 4, big);
  h.ehsize = read_number(bytes, p + 4, 2, big);
  h.phentsize = read_number(bytes, p + 6, 2, big);
  h.phnum = read_number(bytes, p + 8, 2, big);
  h.shentsize = read_number(bytes, p + 10, 2, big);
  h.shnum = read_number(bytes, p + 12, 2, big);
  h.shstrndx = read_number(bytes, p + 14, 2, big);
  return h;
}

std::string expected_header(const std::string &bytes, const header_texts &t, const std::string &phnum_suffix,
                            const std::string &shnum_suffix, const std::string &shstrndx_suffix) {
  header_fields h = decode_header(bytes);
  std::string out = "ELF Header:\n  Magic:   ";
  for (unsigned char b : h.ident) out += format("%2.2llx ", b);
  out += "\n";
  out += "  Class:                             " + t.class_text + "\n";
  out += "  Data:                              " + t.data_text + "\n";
  out += "  Version:                           1 (current)\n";
  out += "  OS/ABI:                            " + t.osabi_text + "\n";
  // This line and the first Version line are fixed text, so the block fits only files whose
  // identification bytes hold version 1 and ABI version 0.
  out += "  ABI Version:                       0\n";
  out += "  Type:                              " + t.type_text + "\n";
  out += "  Machine:                           " + t.machine_text + "\n";
  out += "  Version:                           " + format("0x%llx", h.version) + "\n";
  out += "  Entry point address:               " + format("0x%llx", h.entry) + "\n";
  out += "  Start of program headers:          " + format("%lld", h.phoff) + " (bytes into file)\n";
  out += "  Start of section headers:          " + format("%lld", h.shoff) + " (bytes into file)\n";
  // flags_text is joined on without a separator, so it must bring its own.
  out += "  Flags:                             " + format("0x%llx", h.flags) + t.flags_text + "\n";
  out += "  Size of this header:               " + format("%lld", h.ehsize) + " (bytes)\n";
  out += "  Size of program headers:           " + format("%lld", h.phentsize) + " (bytes)\n";
  out += "  Number of program headers:         " + format("%lld", h.phnum) + phnum_suffix + "\n";
  out += "  Size of section headers:           " + format("%lld", h.shentsize) + " (bytes)\n";
  out += "  Number of section headers:         " + format("%lld", h.shnum) + shnum_suffix + "\n";
  out += "  Section header string table index: " + format("%lld", h.shstrndx) + shstrndx_suffix + "\n";
  return out;
}

// The columns add up to 16 + 12 + 6 + 6 + 8 + 10 + 2 = 60, plus the terminator in the buffer.
// Longer names are cut to 16 characters; a size of more than ten digits would push the trailer out
// of the 60 bytes.
std::string member_header(std::string_view name, std::uint64_t size) {
  char header[61];
  std::snprintf(header, sizeof header, "%-16.16s%-12s%-6s%-6s%-8s%-10llu`\n", std::string(name).c_str(), "0", "0",
                "0", "644", static_cast<unsigned long long>(size));
  return std::string(header, 60);
}

std::string archive_bytes(bool thin, const std::vector<member> &members) {
  std::string out = thin ? "!<thin>\n" : "!<arch>\n";
  for (const member &m : members) {
    out += member_header(m.name, m.size_field);
    out += m.data;
    // The magic is 8 bytes and a header 60, so only odd-length data makes the total odd: 3 bytes
    // of data give 71, padded to 72. The pad byte is not counted in size_field.
    if (out.size() % 2 != 0) out += '\n';
  }
  return out;
}

// Names pair with offsets by position, and the count comes from offsets alone. Each name ends in a
// zero byte, which is its only delimiter.
std::string symbol_index(const std::vector<std::uint32_t> &offsets, const std::vector<std::string> &names) {
  testsupport::byte_builder b;
  b.u32be(offsets.size());
  for (std::uint32_t o : offsets) b.u32be(o);
  for (const std::string &n : names) b.text(n).u8(0);
  return b.bytes;
}

}  // namespace hdrscope_test
