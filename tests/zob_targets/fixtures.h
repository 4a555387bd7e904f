// Descriptors over small files made by the tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <string_view>

#include "support/test_support.h"
#include "zob/core/target_defaults.h"

// Closes the descriptor when the test ends, whatever happened.
struct zob_holder {
  zob *descriptor = nullptr;
  explicit zob_holder(zob *z) : descriptor(z) {}
  ~zob_holder() {
    if (descriptor != nullptr) zob_close(descriptor);
  }
  zob_holder(const zob_holder &) = delete;
  zob_holder &operator=(const zob_holder &) = delete;
  zob *operator->() const { return descriptor; }
  operator zob *() const { return descriptor; }
};

// A file with these bytes, opened for reading with the target named.
inline zob *open_bytes(const testsupport::scratch_dir &dir, std::string_view name,
                       std::string_view bytes, const char *target) {
  std::string path = dir.write(name, bytes);
  // The descriptor keeps the name: give it one that lives as long as it.
  char *kept = strdup(path.c_str());
  static std::vector<std::unique_ptr<char, decltype(&free)>> names;
  names.emplace_back(kept, &free);
  zob *descriptor = zob_open_read(kept, target);
  EXPECT_NE(descriptor, nullptr) << zob_error_message(zob_get_error());
  return descriptor;
}
