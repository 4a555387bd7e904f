// Format recognition: try the recognisers of the given target or of every
// target of the recognition list, keep the state of the last success, and
// settle on one target by the default, the best priority, or ambiguity.
#include "zob/core/target_defaults.h"

#include <cstdlib>
#include <cstring>

namespace {

// What a successful recogniser left in the descriptor, kept while later
// targets are tried.
struct preserved_state {
  // True from a completed preserve() until the state is discarded or restored. While false,
  // discard_preserved and restore_preserved do nothing, which lets failure paths call them without
  // checking.
  bool held = false;
  void *format_data = nullptr;
  const zob_arch_info *arch = nullptr;
  std::uint32_t flags = 0;
  // Owned by this struct while held is true; the descriptor then has an empty table in its place,
  // so the two never share one.
  zob_name_hash section_index{};
  zob_section *sections = nullptr;
  zob_section *last_section = nullptr;
  std::uint32_t section_count = 0;
  // A one-byte allocation made in the descriptor just after the success, handed to zob_release
  // when that success is put back.
  void *marker = nullptr;
};

// File flags that stay with the descriptor from one try to the next.
constexpr std::uint32_t persistent_file_flags = 0x38800;

// Overwrites the format data, architecture, section list and most flags, so a success worth
// keeping must go through preserve() first. The target is set here because the recogniser reads it
// from the descriptor.
void reset_for_try(zob *z, const zob_target *target) {
  z->flags &= persistent_file_flags;
  z->format_data = nullptr;
  z->arch = &zob_arch_unknown;
  _zob_section_list_clear(z);
  z->target = target;
}

bool preserve(zob *z, preserved_state *state) {
  state->format_data = z->format_data;
  state->arch = z->arch;
  state->flags = z->flags;
  state->section_index = z->section_index;
  state->sections = z->sections;
  state->last_section = z->last_section;
  state->section_count = z->section_count;
  state->marker = zob_alloc(z, 1);
  // On failure held stays false and the descriptor keeps its section table, so a later restore
  // changes nothing.
  if (state->marker == nullptr) return false;
  state->held = true;
  // The next try builds its sections in a table of its own, made with its
  // first section.
  z->section_index = zob_name_hash{};
  return true;
}

void discard_preserved(preserved_state *state) {
  if (!state->held) return;
  zob_hash_discard(&state->section_index);
  state->held = false;
}

void restore_preserved(zob *z, preserved_state *state) {
  if (!state->held) return;
  // The table built by the latest try is dropped before the held one replaces it; in the opposite
  // order the held table would be destroyed. The target is not part of the saved state, so callers
  // set it themselves.
  zob_hash_discard(&z->section_index);
  z->format_data = state->format_data;
  z->arch = state->arch;
  z->flags = state->flags;
  z->section_index = state->section_index;
  z->sections = state->sections;
  z->last_section = state->last_section;
  z->section_count = state->section_count;
  zob_release(z, state->marker);
  state->held = false;
}

bool is_binary(const zob_target *target) { return std::strcmp(target->target_name, "binary") == 0; }

std::size_t list_length(const zob_target *const *list) {
  std::size_t n = 0;
  while (list[n] != nullptr) ++n;
  return n;
}

bool in_list(const zob_target *const *list, const zob_target *target) {
  for (; *list != nullptr; ++list)
    if (*list == target) return true;
  return false;
}

}  // namespace

// On ambiguity *matching receives a null-terminated heap array that the caller frees; the strings
// in it belong to the targets. In other outcomes it stays null. The answer is false with
// zob_err_ambiguous set even if the array could not be allocated.
bool zob_recognize_with_matches(zob *z, zob_format format, char ***matching) {
  if (matching != nullptr) *matching = nullptr;
  if ((z->direction != zob_dir_read && z->direction != zob_dir_both) ||
      z->format > zob_format_core || format > zob_format_core) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  // A descriptor already recognised is not read again. A mismatch returns false without setting an
  // error code.
  if (z->format != zob_format_unknown) return z->format == format;

  const zob_target *const *list = _zob_recognition_list;
  // Full matches fill the first half, partial (archive) matches the second.
  std::size_t half = list_length(list);
  // A list entry adds at most one element to one of the halves, so neither can overflow. With 5
  // targets half is 12 and the block has 24 slots.
  if (half < 12) half = 12;
  auto **candidates =
      static_cast<const zob_target **>(zob_alloc_heap_array(2 * half, sizeof(zob_target *)));
  if (candidates == nullptr) return false;
  const zob_target **partials = candidates + half;

  z->format = format;
  const zob_target *saved_target = z->target;
  const zob_target *answer = nullptr;
  const zob_target *current = nullptr;
  const zob_target *last_full = nullptr;
  const zob_target *partial_target = nullptr;
  std::size_t full_count = 0, partial_count = 0, best_count = 0, count = 0;
  // A lower number is a better match, and 256 means that no full match has been found yet.
  unsigned best_priority = 256;
  preserved_state preserved;

  // Leaves the error code to the caller, which sets it beforehand, and returns the descriptor to
  // an unknown format with its former target.
  auto fail = [&]() {
    z->format = zob_format_unknown;
    z->target = saved_target;
    std::free(candidates);
    restore_preserved(z, &preserved);
    return false;
  };
  // Reached with no state held: it was not yet saved, was discarded, or has been restored. Nothing
  // is left here to release.
  auto succeed = [&]() {
    if (z->direction == zob_dir_both) z->output_started = true;
    std::free(candidates);
    return true;
  };

  // A target the user chose is tried before the list and wins outright, whatever its priority. If
  // it declines, the search goes on through the list, except for an archive asked of "binary".
  if (!z->target_was_default) {
    // What an earlier failed recognition left behind (its sections above
    // all) must not meet this recogniser.
    reset_for_try(z, saved_target);
    if (zob_seek(z, 0, SEEK_SET) != 0) return fail();
    const zob_target *result = saved_target->recognize[format](z);
    if (result != nullptr) {
      z->target = result;
      return succeed();
    }
    if (format == zob_format_archive && is_binary(saved_target)) {
      zob_set_error(zob_err_unrecognized);
      return fail();
    }
  }

  for (const zob_target *const *entry = list; *entry != nullptr; ++entry) {
    const zob_target *vector = *entry;
    // Targets of equal priority are still tried, since a tie has to be noticed; after a full match
    // of priority 1, one of priority 2 is skipped. The chosen target is skipped because it has
    // already declined.
    if (is_binary(vector) || (vector == saved_target && !z->target_was_default) ||
        vector->match_priority > best_priority)
      continue;
    reset_for_try(z, vector);
    if (zob_seek(z, 0, SEEK_SET) != 0) return fail();
    // Presets the plain "not mine" answer. A null result with this code moves on to the next
    // target, while a different code, such as memory exhaustion, stops the search.
    zob_set_error(zob_err_wrong_format);
    const zob_target *result = vector->recognize[format](z);
    if (result == nullptr) {
      if (zob_get_error() != zob_err_wrong_format) return fail();
      continue;
    }
    // One success is held at a time. The older one has to go before preserve() overwrites its
    // fields, or its section table would be lost.
    discard_preserved(&preserved);
    // An archive counts as a full match when it has a symbol map and its recogniser did not report
    // a member of the wrong format. Without both it is a partial match, used if no full one turns
    // up.
    bool full = format != zob_format_archive ||
                (z->has_symbol_map && zob_get_error() != zob_err_member_wrong_format);
    if (full) {
      // The default target ends the search at once, with its state still in place in the
      // descriptor.
      if (result == zob_default_targets[0]) {
        z->target = result;
        return succeed();
      }
      candidates[full_count++] = result;
      // Priorities 2, 1, 1 in list order end with best_priority 1, best_count 2 and full_count 3.
      if (result->match_priority < best_priority) {
        best_priority = result->match_priority;
        best_count = 1;
      } else {
        ++best_count;
      }
      last_full = result;
    } else {
      // Once the default target is among the partial matches, later ones do not displace it.
      if (partial_target != zob_default_targets[0]) partial_target = vector;
      partials[partial_count++] = vector;
    }
    current = result;
    if (!preserve(z, &preserved)) return fail();
  }

  // A count of 1 means no full match came after the one that set best_priority, so last_full is
  // that best match.
  if (best_count == 1) {
    answer = last_full;
    count = 1;
  } else if (full_count == 0) {
    if (partial_target != nullptr && partial_target == zob_default_targets[0]) {
      answer = partial_target;
      count = 1;
    } else {
      count = partial_count;
      // Moves the partial matches to the front so that the tie-breaking and the name list below
      // can read candidates in either case.
      std::memmove(candidates, partials, partial_count * sizeof(zob_target *));
      if (count == 1) answer = candidates[0];
    }
  } else {
    count = full_count;
  }

  if (count > 1) {
    // An associated target beats the rest if its priority is no worse than the best; the first one
    // in candidate order is taken.
    for (std::size_t i = 0; i < count && count > 1; ++i)
      if (in_list(zob_associated_targets, candidates[i]) &&
          candidates[i]->match_priority <= best_priority) {
        answer = candidates[i];
        count = 1;
      }
    // When worse matches are mixed in, the first candidate of best priority wins: priorities 2, 1,
    // 1 give 3 against 2 and select the first 1. Priorities 1, 1 give 2 against 2 and stay
    // ambiguous. With partial matches alone best_count is 0 and best_priority still 256, so the
    // first of them is taken.
    if (count > 1 && best_count != count) {
      for (std::size_t i = 0; i < count; ++i)
        if (candidates[i]->match_priority <= best_priority) {
          answer = candidates[i];
          count = 1;
          break;
        }
    }
  }

  restore_preserved(z, &preserved);
  if (count == 1) {
    z->target = answer;
    // The restored state was built by the last success. If two targets tie and the earlier one is
    // chosen, its recogniser has to run again to build its own state.
    if (answer != current) {
      reset_for_try(z, answer);
      if (zob_seek(z, 0, SEEK_SET) != 0) return fail();
      if (answer->recognize[format](z) == nullptr) _zob_assert_fail("zob/format", 438);
    }
    return succeed();
  }
  if (count == 0) {
    zob_set_error(zob_err_unrecognized);
    return fail();
  }

  z->target = saved_target;
  z->format = zob_format_unknown;
  if (matching != nullptr) {
    auto **names = static_cast<const char **>(zob_alloc_heap_array(count + 1, sizeof(char *)));
    if (names != nullptr) {
      for (std::size_t i = 0; i < count; ++i) names[i] = candidates[i]->target_name;
      names[count] = nullptr;
      *matching = const_cast<char **>(names);
    }
  }
  std::free(candidates);
  // Set last: a failed allocation of the names leaves no list, but the
  // answer is still that the file is ambiguous.
  zob_set_error(zob_err_ambiguous);
  return false;
}

bool zob_recognize(zob *z, zob_format format) {
  return zob_recognize_with_matches(z, format, nullptr);
}

// For descriptors opened for neither reading nor updating. Once a format is set, a repeated call
// just reports whether it is the same one.
bool zob_set_format(zob *z, zob_format format) {
  if (z->direction == zob_dir_read || z->direction == zob_dir_both ||
      format > zob_format_core) {
    zob_set_error(zob_err_invalid_op);
    return false;
  }
  if (z->format != zob_format_unknown) return z->format == format;
  // Set before make_empty so that the target sees the new format, and taken back if it fails so
  // that another attempt is possible.
  z->format = format;
  if (!z->target->make_empty[format](z)) {
    z->format = zob_format_unknown;
    return false;
  }
  return true;
}

const char *zob_format_name(zob_format format) {
  switch (format) {
    case zob_format_unknown: return "unknown";
    case zob_format_object: return "object";
    case zob_format_archive: return "archive";
    case zob_format_core: return "core";
  }
  return "invalid";
}
