// Reading a notes file into function records.  Every handler stays inside its
// record and the file: a count that needs more words than either holds makes
// the file corrupt before anything is sized from it.
#include <cstdlib>
#include <cstring>

#include "utility/checked_alloc.h"
#include "vorc/tallyrep/tallyrep.h"

namespace {

// The words a handler may still read: the rest of its record, and of the file.
struct record_cursor {
  // Absolute word position just past the record, in the same count as tallyrep_position.
  uint64_t end;
  bool corrupt = false;
};

// The smaller of the two remainders, so neither limit can be passed. With the record ending at
// 110, the position at 100 and 6 words left in the file, the answer is 6. A position already past
// the record's end gives 0 instead of wrapping below zero.
uint64_t words_available(const record_cursor &cursor) {
  uint64_t position = tallyrep_position();
  uint64_t in_record = cursor.end > position ? cursor.end - position : 0;
  uint64_t in_file = tallyrep_words_left();
  return in_record < in_file ? in_record : in_file;
}

// Checks only; the caller does the reading. The corrupt mark stays once set, so every later take
// on this cursor fails too, and a handler can read several fields in a row and test the mark once.
bool take(record_cursor &cursor, uint64_t words) {
  if (cursor.corrupt || words > words_available(cursor)) cursor.corrupt = true;
  return !cursor.corrupt;
}

// A zero may be a stored zero or a failed take; only cursor.corrupt tells them apart.
uint32_t record_word(record_cursor &cursor) { return take(cursor, 1) ? tallyrep_get_word() : 0; }

// A string inside the record: none for length 0; corrupt when its words run
// past the record or hold no terminating zero byte.
const char *record_string(record_cursor &cursor) {
  uint32_t length = record_word(cursor);
  if (length == 0 || !take(cursor, length)) return nullptr;
  // The text lies in the reader's own buffer, which the next read may move or refill, so a caller
  // that reads on must copy it first.
  const char *text = reinterpret_cast<const char *>(tallyrep_read_words(length));
  // Lengths count words, so the search covers four bytes for each; the length is widened before it
  // is multiplied.
  if (text == nullptr || std::memchr(text, 0, std::size_t{length} * 4) == nullptr) {
    cursor.corrupt = true;
    return nullptr;
  }
  return text;
}

// T is a sub-record of F when its lowest set bit lies 8 places below F's and
// it agrees with F above F's lowest set bit.
bool is_sub_record(uint32_t tag, uint32_t parent) {
  // Each (x - 1) ^ x is a mask of x's lowest set bit and all bits below it. For parent 0x01000000
  // the mask is 0x01ffffff, shifted to 0x0001ffff, which is also the mask of tag 0x01410000; the
  // tags differ only in 0x00410000, below the parent's bit, so the answer is true. Tag 0xa3000000
  // has mask 0x01ffffff and fails.
  return ((parent - 1) ^ parent) >> 8 == ((tag - 1) ^ tag) && ((tag ^ parent) & ((0u - parent) ^ parent)) == 0;
}

struct notes_context {
  tally_function *head = nullptr;
  // Points at the link that the next function fills: head at first, then the last function's next.
  // It points into this object, so the context must not be copied.
  tally_function **tail = &head;
  tally_function *current = nullptr;
  uint32_t current_tag = 0;
  uint32_t current_source = 0;
};

// Reads all fields before testing the cursor, then links the new function and makes it the one
// that later block, arc and line records belong to.
void read_function(notes_context &context, record_cursor &cursor) {
  uint32_t identifier = record_word(cursor);
  uint32_t line_checksum = record_word(cursor);
  uint32_t graph_checksum = record_word(cursor);
  const char *name = record_string(cursor);
  // Copied before the source name is read, since that read may move the buffer the name lies in.
  char *name_copy = strdup_or_exit(name != nullptr ? name : "");
  const char *source = record_string(cursor);
  char *source_copy = source != nullptr ? strdup_or_exit(source) : nullptr;
  uint32_t first_line = record_word(cursor);
  if (cursor.corrupt) {
    std::free(name_copy);
    std::free(source_copy);
    return;
  }
  auto *function = static_cast<tally_function *>(calloc_or_exit(1, sizeof(tally_function)));
  function->name = name_copy;
  function->identifier = identifier;
  function->line_checksum = line_checksum;
  function->graph_checksum = graph_checksum;
  // The source is kept as an index because the source table can move when it grows. A null name is
  // entered as "<unknown>".
  function->source_index = lookup_source_file(source_copy);
  std::free(source_copy);
  function->first_line = first_line;
  // Tested before linking, so a rejected record never gets into the list.
  if (first_line > tally.line_limit) {
    cursor.corrupt = true;
    free_function_record(function);
    return;
  }
  *context.tail = function;
  context.tail = &function->next;
  context.current = function;
  context.current_tag = TLY_REC_FUNCTION;
  // Line records start in the function's own source until one of them switches to another.
  context.current_source = function->source_index;
}

void read_blocks(notes_context &context, record_cursor &cursor, uint32_t length) {
  tally_function *function = context.current;
  // A repeated block record is reported and left unread; the main loop then skips it and reading
  // goes on.
  if (function->blocks != nullptr) {
    print_notice(stderr, "%s:already seen blocks for '%s'\n", tally.notes_name, function->name);
    return;
  }
  if (length == 0 || !take(cursor, length)) return;
  function->block_count = length;
  function->blocks = static_cast<tally_block *>(calloc_or_exit(length, sizeof(tally_block)));
  // The record is one flag word per block, so its length is the block count. The mask keeps the 12
  // bits that tally_block::flags can hold.
  for (uint32_t i = 0; i < length; ++i) function->blocks[i].flags = tallyrep_get_word() & 0xfff;
}

// The record holds a source block number, then a target and a flag word for each arc. Every arc is
// linked into two lists: its source's outgoing and its target's incoming.
void read_arcs(notes_context &context, record_cursor &cursor, uint32_t length) {
  tally_function *function = context.current;
  if (length == 0) {
    cursor.corrupt = true;
    return;
  }
  uint32_t source_number = record_word(cursor);
  // A length of 7 gives (7 - 1) / 2 = 3 arcs; a spare last word is not read here.
  uint32_t pairs = (length - 1) / 2;
  // Without a block record block_count is 0, so every number is refused before blocks is touched.
  // A block may get its outgoing arcs from one record only.
  if (cursor.corrupt || source_number >= function->block_count ||
      function->blocks[source_number].outgoing != nullptr || !take(cursor, uint64_t{pairs} * 2)) {
    cursor.corrupt = true;
    return;
  }
  tally_block *source = &function->blocks[source_number];
  bool call_site = false;
  for (uint32_t i = 0; i < pairs; ++i) {
    uint32_t target_number = tallyrep_get_word();
    uint32_t flags = tallyrep_get_word();
    if (target_number >= function->block_count) {
      cursor.corrupt = true;
      return;
    }
    auto *arc = static_cast<tally_arc *>(calloc_or_exit(1, sizeof(tally_arc)));
    tally_block *target = &function->blocks[target_number];
    arc->source = source;
    arc->target = target;
    arc->no_counter = (flags & tally_arc_no_counter) != 0;
    arc->fake = (flags & tally_arc_fake) != 0;
    arc->fall_through = (flags & tally_arc_fall_through) != 0;
    // Arcs go in at the front, so the lists run opposite to file order.
    arc->next_outgoing = source->outgoing;
    source->outgoing = arc;
    source->unsolved_outgoing++;
    arc->next_incoming = target->incoming;
    target->incoming = arc;
    target->unsolved_incoming++;
    // A fake arc out of block 0 marks its target as reached by a nonlocal return; out of any other
    // block it marks a call that may not return.
    if (arc->fake) {
      if (source_number != 0) {
        source->call_site = 1;
        arc->call_no_return = 1;
        call_site = true;
      } else {
        arc->nonlocal_return = 1;
        target->nonlocal_return_target = 1;
      }
    }
    // Counts the arcs that have a counter of their own.
    if (!arc->no_counter) function->counter_count++;
  }
  // Waits until all arcs are read, because the fake arc that reveals the call site may come after
  // the arcs to be marked.
  if (call_site) {
    for (tally_arc *arc = source->outgoing; arc != nullptr; arc = arc->next_outgoing)
      if (!arc->fake && !arc->fall_through) arc->is_throw = 1;
    function->catch_flag = 1;
  }
}

// After the block number come items: a nonzero word is a line number, a zero is followed by the
// name of a new source, and a zero with an empty name ends the list.
void read_lines(notes_context &context, record_cursor &cursor, uint32_t length) {
  tally_function *function = context.current;
  if (length == 0) {
    cursor.corrupt = true;
    return;
  }
  uint32_t block_number = record_word(cursor);
  if (cursor.corrupt || block_number >= function->block_count ||
      function->blocks[block_number].line_encoding != nullptr || length - 1 > words_available(cursor)) {
    cursor.corrupt = true;
    return;
  }
  // Enough for a well-formed record: the source pair put before a leading line number is paid for
  // by the two closing zeros. Words 3, 12, 13, 0, 0 have length 5 and room 4, and give the entries
  // 0, source, 12, 13.
  uint32_t room = length - 1;
  auto *encoding = static_cast<uint32_t *>(calloc_or_exit(room, sizeof(uint32_t)));
  uint32_t entries = 0;
  auto append = [&](uint32_t value) {
    if (entries >= room) {
      cursor.corrupt = true;
      return;
    }
    encoding[entries++] = value;
  };
  for (;;) {
    uint32_t item = record_word(cursor);
    if (cursor.corrupt) break;
    if (item != 0) {
      if (item > tally.line_limit) {
        cursor.corrupt = true;
        break;
      }
      // A list that opens with a line number still has to name its source first.
      if (entries == 0) {
        append(0);
        append(context.current_source);
      }
      append(item);
    } else {
      const char *name = record_string(cursor);
      if (cursor.corrupt || name == nullptr) break;
      char *copy = strdup_or_exit(name);
      // Kept in the context, so the next block's lines start in this source.
      context.current_source = lookup_source_file(copy);
      std::free(copy);
      append(0);
      append(context.current_source);
    }
    if (cursor.corrupt) break;
  }
  tally_block *block = &function->blocks[block_number];
  // Stored even when the record proved corrupt, so the block owns the array; entries counts only
  // the filled part.
  block->line_encoding = encoding;
  block->line_entries = entries;
}

}  // namespace

// Returns the functions in file order. A wrong magic closes the file and gives null; a file
// without functions gives null too but stays open.
tally_function *read_notes_records() {
  if (!tallyrep_read_magic(tally_notes_magic)) {
    print_notice(stderr, "%s:not a tallyrep notes file\n", tally.notes_name);
    tallyrep_file_close();
    return nullptr;
  }
  uint32_t version = tallyrep_get_word();
  // Another version is only reported; reading continues.
  if (version != tally_version) {
    // Unpacked from the high byte down, so 0x3430382a shows as "408*". There is no terminating
    // zero, hence the %.4s.
    char found[4] = {char(version >> 24), char(version >> 16), char(version >> 8), char(version)};
    print_notice(stderr, "%s:version '%.4s', prefer '%.4s'\n", tally.notes_name, found, "408*");
  }
  tally.notes_stamp = tallyrep_get_word();

  notes_context context;
  for (;;) {
    uint32_t tag = tallyrep_get_word();
    // The end of the file also reads as tag 0.
    if (tag == 0) break;
    uint32_t length = tallyrep_get_word();
    uint64_t base = tallyrep_position();
    record_cursor cursor{base + length};
    if (tag == TLY_REC_FUNCTION) {
      read_function(context, cursor);
    } else if (context.current != nullptr && tag == TLY_REC_BLOCKS) {
      read_blocks(context, cursor, length);
    } else if (context.current != nullptr && tag == TLY_REC_ARCS) {
      read_arcs(context, cursor, length);
    } else if (context.current != nullptr && tag == TLY_REC_LINES) {
      read_lines(context, cursor, length);
    } else if (context.current != nullptr && !is_sub_record(tag, context.current_tag)) {
      // A record outside the function's tag group ends that function; block, arc and line records
      // are then passed over until the next function record.
      context.current = nullptr;
      context.current_tag = 0;
    }
    if (cursor.corrupt) {
      print_notice(stderr, "%s:corrupted\n", tally.notes_name);
      // Functions linked before the damage are still returned.
      break;
    }
    // Skips whatever the handler left unread, unknown records included.
    tallyrep_sync(base, length);
  }
  return context.head;
}
