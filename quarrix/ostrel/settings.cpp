// The settings of the run and the -j test every display shares.
#include <cstring>

#include "quarrix/ostrel/ostrel.h"

ostrel_settings ostrel;

bool section_selected(const zob_section *section) {
  if (ostrel.only_sections == nullptr) return true;
  for (only_section_entry *entry = ostrel.only_sections; entry != nullptr; entry = entry->next) {
    if (section->name != nullptr && strcmp(entry->name, section->name) == 0) {
      entry->found = 1;
      return true;
    }
  }
  return false;
}
