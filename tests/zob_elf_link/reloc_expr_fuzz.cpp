// Arbitrary texts through the complex-relocation expression evaluator, over
// an output with two sections and a link table with two symbols.
#include <cstring>
#include <string>

#include "tests/support/fuzz_input.h"
#include "zob/elf/link/elf_complex_relocs.h"

namespace {

// Feeds fuzz input to the relocation expression evaluator. The first byte picks signed or unsigned
// evaluation, and the rest is the expression text. The output, link table and link state are built
// once on the first input and kept for later ones, so whatever an evaluation changes there carries
// over.
struct setting {
  zob *output = nullptr;
  zob_link_job job{};
  zob_elf_final_link_state state{};
};

setting *make_setting() {
  auto *s = new setting;
  s->output = zob_open_write("/dev/null", "elf32-i386");
  // A failed setup still returns the object. Its symbol table pointer stays null, and the fuzz
  // entry point tests that before evaluating.
  if (s->output == nullptr || !zob_set_format(s->output, zob_format_object)) return s;
  zob_section *text = zob_section_create_with_flags(s->output, ".text", SEC_ALLOC | SEC_CODE);
  zob_section *data = zob_section_create_with_flags(s->output, ".data", SEC_ALLOC);
  text->vma = 0x1000;
  text->size = 0x100;
  data->vma = 0x2000;
  text->output_section = text;
  data->output_section = data;
  s->job.output = s->output;
  s->job.symbols = _zob_elf_link_table_new(s->output);
  for (const char *name : {"foo", "bar"}) {
    zob_link_symbol *h = zob_link_symbol_find(s->job.symbols, name, true, false, false);
    h->kind = ZOB_LSYM_DEFINED;
    h->u.def.section = name[0] == 'f' ? text : data;
    h->u.def.value = 0x10;
  }
  s->state.job = &s->job;
  s->state.output = s->output;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static setting *s = make_setting();
  zob_set_error_handler(fuzz_input::quiet);
  if (size == 0 || s->job.symbols == nullptr) return 0;
  bool is_signed = (data[0] & 1) != 0;
  std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  const char *cursor = text.c_str();
  uint64_t result = 0;
  if (_zob_elf_eval_reloc_expression(&result, &cursor, nullptr, &s->state, 0x1234, nullptr, 0,
                                     is_signed)) {
    // The end is inclusive because a fully consumed text leaves the cursor on its terminator. A
    // successful evaluation that leaves it elsewhere outside the buffer traps.
    if (cursor < text.c_str() || cursor > text.c_str() + text.size()) __builtin_trap();
  }
  return 0;
}
