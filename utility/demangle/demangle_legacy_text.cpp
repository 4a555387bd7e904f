// Growable texts, remembered-name tables and work limits of the older
// multi-style demangler.
#include <cstdlib>
#include <cstring>

#include "utility/char_class.h"
#include "utility/checked_alloc.h"
#include "utility/demangle/demangle_legacy_internal.h"

namespace {

// One demangling, nested runs included, shares these.
struct legacy_limits {
  // Units spent so far, measured against LEGACY_WORK_BUDGET.
  uint64_t work;
  // Reader calls now open: legacy_enter adds one and legacy_leave takes it back.
  uint32_t depth;
  uint32_t nesting;
  // Once set it stays set until a fresh outermost run, so every later charge fails and the readers
  // unwind.
  bool exhausted;
};

legacy_limits limits;

// Makes room for needed more bytes and the NUL; false when the text would
// grow past its limit.
bool text_reserve(legacy_text *text, size_t needed) {
  // Written as a subtraction so that a huge needed cannot overflow a sum. It relies on length
  // never exceeding LEGACY_MAX_TEXT, which this same test maintains.
  if (needed > LEGACY_MAX_TEXT - text->length) {
    limits.exhausted = true;
    return false;
  }
  size_t want = text->length + needed + 1;
  if (want <= text->capacity) return true;
  // Doubling keeps a long run of small appends from copying the text each time. With 20 bytes held
  // and 15 more needed, want is 36 and the block becomes 70 bytes.
  size_t size = 2 * (static_cast<size_t>(text->length) + needed);
  if (size < 32) size = 32;
  if (size < want) size = want;
  text->data = static_cast<char *>(realloc_or_exit(text->data, size));
  text->capacity = static_cast<uint32_t>(size);
  return true;
}

// The source needs no terminator, and may be null when count is 0 because memcpy is then skipped.
char *copy_bytes(const char *bytes, size_t count) {
  char *copy = static_cast<char *>(malloc_or_exit(count + 1));
  if (count != 0) std::memcpy(copy, bytes, count);
  copy[count] = '\0';
  return copy;
}

// Grows a table of texts to hold one more entry; the first allocation holds
// `initial` entries and each growth doubles it.
void table_grow(char ***table, int32_t count, int32_t *capacity, int32_t initial) {
  if (count < *capacity) return;
  int32_t size = *capacity == 0 ? initial : *capacity * 2;
  *table = static_cast<char **>(realloc_or_exit(*table, static_cast<size_t>(size) * sizeof(char *)));
  *capacity = size;
}

// A deep copy that keeps the old capacity, since the copied state carries the same capacity field
// and table_grow will trust it. Only the first count entries are filled in; null entries, such as
// reserved B slots not yet filled, stay null.
char **copy_table(char *const *table, int32_t count, int32_t capacity) {
  if (table == nullptr) return nullptr;
  size_t size = capacity > 0 ? static_cast<size_t>(capacity) : 1;
  char **copy = static_cast<char **>(malloc_or_exit(size * sizeof(char *)));
  for (int32_t i = 0; i < count; ++i) copy[i] = table[i] != nullptr ? strdup_or_exit(table[i]) : nullptr;
  return copy;
}

void release_table(char **table, int32_t count) {
  if (table == nullptr) return;
  for (int32_t i = 0; i < count; ++i) std::free(table[i]);
  std::free(table);
}

uint64_t table_bytes(char *const *table, int32_t count) {
  uint64_t bytes = 0;
  for (int32_t i = 0; i < count; ++i)
    if (table[i] != nullptr) bytes += std::strlen(table[i]) + 1;
  return bytes;
}

}  // namespace

// On a spent budget or an oversized text this leaves the text as it was and reports nothing; the
// failure shows at the next legacy_charge. The bytes must not lie inside the text itself, because
// growing may move its block.
void text_append(legacy_text *text, const char *bytes, size_t count) {
  if (count == 0 || !legacy_charge(count) || !text_reserve(text, count)) return;
  std::memcpy(text->data + text->length, bytes, count);
  text->length += static_cast<uint32_t>(count);
  text->data[text->length] = '\0';
}

void text_append(legacy_text *text, const char *string) {
  if (string != nullptr) text_append(text, string, std::strlen(string));
}

void text_append(legacy_text *text, const legacy_text *other) { text_append(text, other->data, other->length); }

void text_prepend(legacy_text *text, const char *bytes, size_t count) {
  // The bytes already held are charged too, since they have to move: putting "*" before a 10-byte
  // text costs 11 units.
  if (count == 0 || !legacy_charge(count + text->length) || !text_reserve(text, count)) return;
  // The old text must move up before the front is overwritten, and the two ranges can overlap,
  // hence memmove.
  std::memmove(text->data + count, text->data, text->length);
  std::memcpy(text->data, bytes, count);
  text->length += static_cast<uint32_t>(count);
  text->data[text->length] = '\0';
}

void text_prepend(legacy_text *text, const char *string) {
  if (string != nullptr) text_prepend(text, string, std::strlen(string));
}

void text_prepend(legacy_text *text, const legacy_text *other) { text_prepend(text, other->data, other->length); }

void text_truncate(legacy_text *text, uint32_t length) {
  // Also covers an empty text, whose data may still be null.
  if (length >= text->length) return;
  text->length = length;
  text->data[length] = '\0';
}

void text_release(legacy_text *text) {
  std::free(text->data);
  *text = legacy_text{};
}

char *text_take(legacy_text *text) {
  // The block itself is handed over, not copied, so the caller must free it.
  char *result = text->data != nullptr ? text->data : strdup_or_exit("");
  *text = legacy_text{};
  return result;
}

const char *text_string(const legacy_text *text) { return text->data != nullptr ? text->data : ""; }

void text_append_blank(legacy_text *text) {
  if (!text_empty(text)) text_append(text, " ", 1);
}

// Spending exactly LEGACY_WORK_BUDGET units still passes; one more fails. Nothing is added after
// that, so the counter cannot wrap through repeated calls.
bool legacy_charge(uint64_t units) {
  if (limits.exhausted) return false;
  limits.work += units;
  if (limits.work > LEGACY_WORK_BUDGET) limits.exhausted = true;
  return !limits.exhausted;
}

bool legacy_exhausted() { return limits.exhausted; }

// A refused call leaves depth unchanged, so legacy_leave must follow only a true result.
bool legacy_enter() {
  if (limits.depth >= LEGACY_MAX_DEPTH || !legacy_charge(LEGACY_CALL_COST)) return false;
  ++limits.depth;
  return true;
}

void legacy_leave() { --limits.depth; }

void legacy_start_if_outermost() {
  // A nested run finds nesting above zero and goes on with the outer budget; resetting there would
  // give each embedded name a new allowance.
  if (limits.nesting == 0 && limits.depth == 0) limits = legacy_limits{};
}

bool legacy_nest_enter() {
  if (limits.nesting >= LEGACY_MAX_NESTING || limits.exhausted) return false;
  ++limits.nesting;
  return true;
}

void legacy_nest_leave() { --limits.nesting; }

char *legacy_demangle_nested(const char *name, size_t length, demangle_options options) {
  // Nesting is raised before demangle_symbol runs, so that the inner run does not count as
  // outermost.
  if (!legacy_nest_enter()) return nullptr;
  char *copy = copy_bytes(name, length);
  char *result = demangle_symbol(copy, options);
  std::free(copy);
  legacy_nest_leave();
  return result;
}

// strchr also finds the terminator, so '\0' has to be ruled out first.
bool is_marker(char c) { return c != '\0' && std::strchr(demangle_current.markers, c) != nullptr; }

void legacy_remember_type(legacy_demangle_state *state, const char *start, size_t length) {
  // While forgetting_types is nonzero, as inside a nested argument list, types get no number and
  // later indexes do not shift.
  if (state->forgetting_types != 0 || !legacy_charge(length + 1)) return;
  table_grow(&state->type_table, state->type_count, &state->type_capacity, 3);
  state->type_table[state->type_count++] = copy_bytes(start, length);
}

// Frees the entries but keeps the table and its capacity for reuse.
void legacy_forget_types(legacy_demangle_state *state) {
  while (state->type_count > 0) {
    --state->type_count;
    std::free(state->type_table[state->type_count]);
    state->type_table[state->type_count] = nullptr;
  }
}

void legacy_remember_k(legacy_demangle_state *state, const legacy_text *name) {
  if (!legacy_charge(name->length + 1)) return;
  table_grow(&state->k_table, state->k_count, &state->k_capacity, 5);
  state->k_table[state->k_count++] = copy_bytes(text_string(name), name->length);
}

// Hands out the number before the name is read, so an outer name is numbered ahead of the names
// inside it. The entry stays null until legacy_remember_b fills it; -1 means the budget is spent,
// and legacy_remember_b ignores that slot.
int32_t legacy_reserve_b(legacy_demangle_state *state) {
  if (!legacy_charge(1)) return -1;
  table_grow(&state->b_table, state->b_count, &state->b_capacity, 5);
  state->b_table[state->b_count] = nullptr;
  return state->b_count++;
}

void legacy_remember_b(legacy_demangle_state *state, const legacy_text *name, int32_t slot) {
  if (slot < 0 || slot >= state->b_count || !legacy_charge(name->length + 1)) return;
  std::free(state->b_table[slot]);
  state->b_table[slot] = copy_bytes(text_string(name), name->length);
}

void legacy_copy_state(legacy_demangle_state *to, const legacy_demangle_state *from) {
  // The result is not tested: the copy is completed either way, so the target can always be
  // released, and the next charge reports the failure.
  legacy_charge(table_bytes(from->type_table, from->type_count) + table_bytes(from->k_table, from->k_count) +
                table_bytes(from->b_table, from->b_count) +
                table_bytes(from->template_arguments, from->template_argument_count) + 1);
  *to = *from;
  // The plain assignment left both states pointing at the same blocks. Each owned pointer is
  // replaced by a copy, or releasing both states would free them twice. Whatever the target held
  // before is overwritten, not freed.
  to->type_table = copy_table(from->type_table, from->type_count, from->type_capacity);
  to->k_table = copy_table(from->k_table, from->k_count, from->k_capacity);
  to->b_table = copy_table(from->b_table, from->b_count, from->b_capacity);
  to->template_arguments =
      copy_table(from->template_arguments, from->template_argument_count, from->template_argument_count);
  to->previous_argument = from->previous_argument != nullptr ? strdup_or_exit(from->previous_argument) : nullptr;
}

void legacy_release_template_arguments(legacy_demangle_state *state) {
  release_table(state->template_arguments, state->template_argument_count);
  state->template_arguments = nullptr;
  state->template_argument_count = 0;
}

void legacy_release_state(legacy_demangle_state *state) {
  release_table(state->type_table, state->type_count);
  release_table(state->k_table, state->k_count);
  release_table(state->b_table, state->b_count);
  release_table(state->template_arguments, state->template_argument_count);
  std::free(state->previous_argument);
  *state = legacy_demangle_state{};
}

// Returns -1, with the cursor unmoved, when there is no digit. The sum is unsigned so that a long
// run of digits wraps instead of overflowing a signed integer, and a result that turns negative,
// such as 2147483648, also becomes -1.
int32_t read_count(const char **mangled) {
  if (!is_digit(static_cast<unsigned char>(**mangled))) return -1;
  uint32_t count = 0;
  while (is_digit(static_cast<unsigned char>(**mangled))) {
    count = count * 10 + static_cast<uint32_t>(**mangled - '0');
    ++*mangled;
  }
  int32_t value = static_cast<int32_t>(count);
  return value < 0 ? -1 : value;
}

// Reads either one bare digit or a longer number between underscores: "_12_" gives 12, while "12"
// gives 1 and leaves "2". After a failure the cursor may already have moved.
int32_t read_count_with_underscores(const char **mangled) {
  if (**mangled == '_') {
    ++*mangled;
    if (!is_digit(static_cast<unsigned char>(**mangled))) return -1;
    int32_t count = read_count(mangled);
    if (**mangled != '_') return -1;
    ++*mangled;
    return count;
  }
  if (!is_digit(static_cast<unsigned char>(**mangled))) return -1;
  int32_t count = **mangled - '0';
  ++*mangled;
  return count;
}

// Takes one digit unless the whole run of digits ends in '_': "12_" gives 12 and consumes the '_',
// while "12i" gives 1 and leaves "2i". A very long run can wrap to a negative count, which is why
// callers test for one.
bool read_argument_count(const char **mangled, int32_t *count) {
  if (!is_digit(static_cast<unsigned char>(**mangled))) return false;
  *count = **mangled - '0';
  ++*mangled;
  if (is_digit(static_cast<unsigned char>(**mangled))) {
    const char *p = *mangled;
    uint32_t all = static_cast<uint32_t>(*count);
    while (is_digit(static_cast<unsigned char>(*p))) {
      all = all * 10 + static_cast<uint32_t>(*p - '0');
      ++p;
    }
    if (*p == '_') {
      *count = static_cast<int32_t>(all);
      *mangled = p + 1;
    }
  }
  return true;
}
