// Links one hostile object with a good one into a static executable and a
// shared object, without and with section gc (link-once and groups always
// on): no crash, no leak, the state freed once on every failure.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/link_driver/elf/link_front.h"
#include "tests/support/fuzz_input.h"
#include "zob/zob.h"

namespace {

// A good object: _start and a data word pointing at it.
const unsigned char good_object[] = {
#include "final_link_fuzz_good.inc"
};

std::string scratch(const char *name) {
  const char *path = fuzz_input::scratch_path(name);
  return path != nullptr ? path : "";
}

void write(const std::string &path, const uint8_t *data, size_t size) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
}

void quiet(const char *, ...) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string good = scratch("zob-final-good.o"), bad = scratch("zob-final-bad.o"),
                           out = scratch("zob-final-out");
  if (out.empty()) return 0;
  write(good, good_object, sizeof good_object);
  write(bad, data, size);
  zob_set_error_handler(quiet);
  fuzz_input::quiet_stderr quiet_messages;
  // Each of a static executable and a shared object, without and with
  // section gc; link-once and groups are always handled, and a last link
  // takes the hostile object twice, so that every link-once section and
  // group of it meets its duplicate, with gc on.
  for (int run = 0; run < 5; ++run) {
    bool shared = run % 2 == 1, gc = run >= 2;
    link_options options;
    options.output = out;
    options.is_static = !shared;
    options.shared = shared;
    options.inputs = {{good}, {bad}};
    if (run == 4) options.inputs.push_back({bad});
    if (gc) options.job_fields = {"gc_sections", "print_removed_sections"};
    (void)link_run(options);
    unlink(out.c_str());
  }
  unlink(bad.c_str());
  return 0;
}
