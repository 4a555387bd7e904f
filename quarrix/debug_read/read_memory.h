// Memory that readers hand to the model: it lives as long as the model, so
// it comes from the model's own memory and is never freed one by one.
#pragma once

#include <cstring>
#include <vector>

#include "quarrix/debug_info/debug_model.h"

// A list of `count` used entries grown to `alloc` entries (the rest zero).
template <typename T>
T *read_grow_list(T *list, size_t count, size_t alloc) {
  T *grown = static_cast<T *>(debug_model_alloc(alloc * sizeof(T)));
  if (count > 0) std::memcpy(grown, list, count * sizeof(T));
  return grown;
}

// A NUL-terminated copy of the first length characters.
inline char *read_copy_text(const char *text, size_t length) {
  char *copy = static_cast<char *>(debug_model_alloc(length + 1));
  std::memcpy(copy, text, length);
  return copy;
}

// A null-terminated model copy of a list.
template <typename T>
T *read_model_list(const std::vector<T> &items) {
  T *list = read_grow_list<T>(nullptr, 0, items.size() + 1);
  if (!items.empty()) std::memcpy(list, items.data(), items.size() * sizeof(T));
  return list;
}
