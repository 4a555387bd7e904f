// A final link driven by hand: input objects built by the compiler, output
// sections and their link orders made by the test, the output read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "zob/core/zob_internal.h"
#include "zob/zob_link.h"

namespace finaltest {

using testsupport::scratch_dir;
using testsupport::target;

// Stands in for the linker's front end in a test. Constructing final_link opens the output and
// creates the symbol table, input() compiles an object, chains it on the job and enters its
// symbols, and out_section(), place() and fill() lay out the output. After that finish() runs the
// target's final link and written() closes the output and returns its bytes. The hooks append to
// one log shared by the process, and the link-once table is global too; the constructor clears
// both, so two final_link objects must not be in use at once.
inline std::string &messages() {
  static std::string log;
  return log;
}

// Formats keep their conversions; the file and section names follow.
inline void record_print(zob_link_job *, const char *format, ...) {
  // The format goes in raw, so an expected message holds %B and %A literally.
  messages() += format;
  va_list ap;
  va_start(ap, format);
  // The arguments are read just for formats with %B, and then as a file followed by a section;
  // other types in those two places would be undefined behaviour.
  if (std::strstr(format, "%B") != nullptr) {
    zob *z = va_arg(ap, zob *);
    zob_section *s = va_arg(ap, zob_section *);
    std::string file = z != nullptr ? z->filename : "-";
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name stays.
    file = file.substr(file.rfind('/') + 1);  // the scratch folder varies
    messages() += "[" + file + " " +
                  (s != nullptr ? s->name : "-") + "]";
  }
  va_end(ap);
}
inline bool record_orphan(zob_link_job *, const char *name, zob *, zob_section *, uint64_t) {
  messages() += std::string("orphan ") + (name != nullptr ? name : "-") + "\n";
  return true;
}
inline bool record_undefined(zob_link_job *, const char *name, zob *, zob_section *, uint64_t,
                             bool) {
  messages() += std::string("undefined ") + (name != nullptr ? name : "-") + "\n";
  return true;
}

constexpr zob_link_hooks recording_hooks = [] {
  zob_link_hooks h{};
  h.print_error = record_print;
  h.orphan_reloc_report = record_orphan;
  h.undefined_reference = record_undefined;
  return h;
}();

constexpr uint32_t LOADED = SEC_ALLOC | SEC_LOAD | SEC_CONTENTS;

struct final_link {
  scratch_dir dir;
  // push_back on a deque leaves the existing strings where they are, so pointers from keep() stay
  // valid; a vector would move them as it grows.
  std::deque<std::string> names;  // file names outlive their descriptors
  std::vector<zob *> inputs;
  zob *output = nullptr;
  std::string output_path;
  zob_link_job job{};

  explicit final_link(const char *target_name, const zob_link_hooks *hooks = &recording_hooks) {
    messages().clear();
    _zob_linkonce_table_clear();
    output_path = keep(dir.file("out"));
    output = zob_open_write(output_path.c_str(), target_name);
    EXPECT_NE(output, nullptr);
    EXPECT_TRUE(zob_set_format(output, zob_format_object));
    job.output = output;
    job.hooks = hooks;
    // While the list is empty the tail points at job.inputs itself, so the first input needs no
    // special case. It also ties the job to this object's address.
    job.inputs_tail = &job.inputs;
    job.symbols = output->target->link_table_create(output);
    EXPECT_NE(job.symbols, nullptr);
  }
  // The table goes before the inputs, whose sections its entries refer to. After written() the
  // output is null and is not closed twice.
  ~final_link() {
    if (output != nullptr) zob_close(output);
    if (job.symbols != nullptr) _zob_generic_linktab_free(job.symbols);
    for (zob *z : inputs) zob_close(z);
    _zob_linkonce_table_clear();
  }
  // A copy would close the same files again, and its inputs_tail would point into the other
  // object.
  final_link(const final_link &) = delete;
  final_link &operator=(const final_link &) = delete;

  const char *keep(std::string text) {
    names.push_back(std::move(text));
    return names.back().c_str();
  }

  // Compiles and opens one input and enters its symbols.
  zob *input(target tgt, const char *source_name, const char *source,
             std::vector<std::string> flags = {}) {
    std::string path = testsupport::compile(dir, tgt, source_name, source, flags);
    zob *z = zob_open_read(keep(path), nullptr);
    EXPECT_NE(z, nullptr);
    if (z == nullptr) return nullptr;
    EXPECT_TRUE(zob_recognize(z, zob_format_object)) << zob_error_message(zob_get_error());
    // Recorded before the symbols are entered, so the destructor closes the file even if that step
    // fails.
    inputs.push_back(z);
    *job.inputs_tail = z;
    job.inputs_tail = &z->next_link_input;
    // The generic table takes any input's symbols the generic way.
    EXPECT_TRUE(_zob_generic_link_take_object(z, &job)) << zob_error_message(zob_get_error());
    return z;
  }

  zob_section *out_section(const char *name, uint32_t flags, uint64_t vma) {
    zob_section *s = zob_section_create_with_flags(output, name, flags);
    EXPECT_NE(s, nullptr);
    s->vma = s->lma = vma;
    return s;
  }

  // The size can rise but not fall, so pieces may be placed in any order: a piece ending at 12 and
  // then one ending at 4 leave 12.
  static void grow(zob_section *out, uint64_t end) {
    if (end > out->size) out->size = end;
  }

  // Puts an input section at an offset of an output section.
  void place(zob_section *out, zob_section *in, uint64_t offset) {
    ASSERT_NE(in, nullptr);
    // The section's own placement and the link order describe the same move, so both must carry
    // the same offset.
    in->output_section = out;
    in->output_offset = offset;
    zob_link_order_entry *o = zob_link_order_append(output, out);
    ASSERT_NE(o, nullptr);
    o->kind = ZOB_LO_INDIRECT;
    o->offset = offset;
    o->size = in->size;
    o->u.indirect.section = in;
    grow(out, offset + in->size);
  }
  void place(zob_section *out, zob *in, const char *name, uint64_t offset) {
    place(out, zob_section_by_name(in, name), offset);
  }

  void fill(zob_section *out, uint64_t offset, uint64_t size, std::vector<uint8_t> pattern) {
    zob_link_order_entry *o = zob_link_order_append(output, out);
    ASSERT_NE(o, nullptr);
    // The extra byte keeps the request above zero for an empty pattern.
    auto *bytes = static_cast<uint8_t *>(zob_alloc(output, pattern.size() + 1));
    if (!pattern.empty()) std::memcpy(bytes, pattern.data(), pattern.size());
    o->kind = ZOB_LO_DATA;
    o->offset = offset;
    // This is the stretch of output to cover; the pattern's own length goes to u.data.size and may
    // differ.
    o->size = size;
    o->u.data.size = static_cast<uint32_t>(pattern.size());
    o->u.data.contents = bytes;
    grow(out, offset + size);
  }

  bool finish() { return output->target->final_link(output, &job); }

  // Closes the output and gives its bytes.
  std::string written() {
    // The file is read back by path, so it has to be closed first; call this once, after finish().
    EXPECT_TRUE(zob_close(output)) << zob_error_message(zob_get_error());
    output = nullptr;
    return testsupport::read_file(output_path);
  }
};

inline uint32_t le32(const std::string &bytes, size_t at) {
  uint32_t v = 0;
  // Goes from the high byte down: 34 12 00 00 gives 0, 0, 0x12, then 0x1234. The cast stops a char
  // above 0x7f from being sign-extended, and at() throws when the output is too short.
  for (int i = 3; i >= 0; i--) v = (v << 8) | static_cast<uint8_t>(bytes.at(at + i));
  return v;
}

}  // namespace finaltest
