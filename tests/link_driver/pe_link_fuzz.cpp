// Hostile COFF objects and archives linked, alone or before a copy of
// themselves, into an image or a relocatable object.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "link_front.h"
#include "zob/zob.h"

namespace {

std::string scratch_folder() {
  static std::string folder = [] {
    char name[] = "/tmp/pe_link_fuzz.XXXXXX";
    const char *made = mkdtemp(name);
    return std::string(made != nullptr ? made : "/tmp");
  }();
  return folder;
}

void quiet(const char *, ...) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  zob_set_error_handler(quiet);
  std::string folder = scratch_folder();
  std::string input = folder + "/in.obj";
  FILE *f = std::fopen(input.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);
  link_options options;
  options.output = folder + "/out";
  options.relocatable = (data[0] & 1) != 0;
  options.dll = (data[0] & 2) != 0;
  options.target = options.relocatable ? "pe-i386" : "pei-i386";
  options.inputs.push_back(input);
  options.max_image_size = 16 << 20;  // a bigger image only takes longer to sum
  if ((data[0] & 4) != 0) options.inputs.push_back(input);
  std::string error;
  link_run(options, &error);
  unlink(options.output.c_str());
  return 0;
}
