// Reading a data file: run summaries and the counters of each function.
#include "utility/checked_alloc.h"
#include "vorc/tallyrep/tallyrep.h"

namespace {

// Words of a summary record; words past its end read as 0, so a following
// record can never be taken for histogram bits.
struct summary_cursor {
  // First position after the record, in the units of tallyrep_position.
  uint64_t end;
};

uint32_t summary_word(const summary_cursor &cursor) {
  return tallyrep_position() < cursor.end ? tallyrep_get_word() : 0;
}

int64_t summary_counter(const summary_cursor &cursor) {
  // The low word comes first. Two statements fix the order of the reads, which a single expression
  // would leave open. Words 5 and 1 give 4294967301.
  uint64_t low = summary_word(cursor);
  uint64_t high = summary_word(cursor);
  return static_cast<int64_t>(low | high << 32);
}

// The 8 bitmap words hold 256 bits, so the last 4 have no bucket behind them.
constexpr unsigned histogram_buckets = 252;

// Only the run count is kept. The other values are read to step through the record and check its
// bitmap.
void tallyrep_read_summary(const summary_cursor &cursor) {
  summary_word(cursor);  // checksum
  summary_word(cursor);  // counters
  uint32_t runs = summary_word(cursor);
  for (int i = 0; i < 3; ++i) summary_counter(cursor);
  uint32_t bitmap[8];
  unsigned buckets = 0;
  for (uint32_t &word : bitmap) {
    word = summary_word(cursor);
    buckets += static_cast<unsigned>(__builtin_popcount(word));
  }
  unsigned word_index = 0;
  uint32_t bits = bitmap[0];
  for (unsigned n = 0; n < buckets; ++n) {
    while (bits == 0) bits = bitmap[++word_index];
    // The lowest set bit gives the bucket: bit 2 of word 1 is bucket 34. The next line clears that
    // bit, and since the loop runs once per set bit, the search for a non-zero word stays inside
    // the bitmap.
    unsigned bucket = 32 * word_index + static_cast<unsigned>(__builtin_ctz(bits));
    bits &= bits - 1;
    if (bucket >= histogram_buckets) TALLY_INTERNAL_ABORT("tallyrep_read_summary");
    summary_word(cursor);
    summary_counter(cursor);
    summary_counter(cursor);
  }
  tally.program_count++;
  tally.run_count += runs;
}

// Looks from just after the previous match to the end, then from the head.
tally_function *find_function(tally_function *functions, tally_function *previous, uint32_t identifier) {
  // If the data file follows the list's order, the first comparison already matches; the second
  // loop covers functions standing earlier.
  tally_function *from = previous != nullptr ? previous->next : functions;
  for (tally_function *f = from; f != nullptr; f = f->next)
    if (f->identifier == identifier) return f;
  for (tally_function *f = functions; f != nullptr; f = f->next)
    if (f->identifier == identifier) return f;
  return nullptr;
}

}  // namespace

// Adds the file's counts to the functions in the list. A function without a counts record keeps
// null counters, which the caller uses to drop it.
void read_count_data(tally_function *functions) {
  if (!tallyrep_open(tally.data_name)) {
    print_notice(stderr, "%s:cannot open data file, assuming not executed\n", tally.data_name);
    // Tells the caller to keep functions without counters, as not executed.
    tally.no_data_file = true;
    return;
  }
  if (!tallyrep_read_magic(tally_data_magic)) {
    print_notice(stderr, "%s:not a tallyrep data file\n", tally.data_name);
    tallyrep_file_close();
    return;
  }
  uint32_t version = tallyrep_get_word();
  if (version != tally_version) {
    // Not terminated, so the "%.4s" below is what bounds the read. A different version only gets a
    // notice, and reading goes on.
    char found[4] = {char(version >> 24), char(version >> 16), char(version >> 8), char(version)};
    print_notice(stderr, "%s:version '%.4s', prefer version '%.4s'\n", tally.data_name, found, "408*");
  }
  // Counts made for another build of the notes would land on the wrong arcs, so a differing stamp
  // ends the reading.
  if (tallyrep_get_word() != tally.notes_stamp) {
    print_notice(stderr, "%s:stamp mismatch with notes file\n", tally.data_name);
    tallyrep_file_close();
    return;
  }

  tally_function *current = nullptr;
  tally_function *previous = nullptr;
  for (;;) {
    uint32_t tag = tallyrep_get_word();
    if (tag == 0) break;
    uint32_t length = tallyrep_get_word();
    uint64_t base = tallyrep_position();
    if (tag == TLY_REC_PROGRAM_SUMMARY) {
      tallyrep_read_summary(summary_cursor{base + length});
    } else if (tag == TLY_REC_FUNCTION && length == 3) {
      uint32_t identifier = tallyrep_get_word();
      current = find_function(functions, previous, identifier);
      if (current == nullptr) {
        // current is now null, so the counts that follow for this function are passed over.
        print_notice(stderr, "%s:unknown function '%u'\n", tally.data_name, identifier);
      } else {
        previous = current;
        if (tallyrep_get_word() != current->line_checksum || tallyrep_get_word() != current->graph_checksum) {
          print_notice(stderr, "%s:profile mismatch for '%s'\n", tally.data_name, current->name);
          break;
        }
      }
    } else if (tag == TLY_REC_ARC_COUNTS && current != nullptr) {
      // Each counter takes two words: 3 counters need length 6. The 64-bit product cannot wrap.
      if (length != uint64_t{current->counter_count} * 2) {
        print_notice(stderr, "%s:profile mismatch for '%s'\n", tally.data_name, current->name);
        break;
      }
      // Allocated zeroed on the first record; a repeated one adds to it. The sum is made unsigned
      // because signed overflow is undefined.
      if (current->counters == nullptr)
        current->counters = static_cast<int64_t *>(calloc_or_exit(current->counter_count, sizeof(int64_t)));
      for (uint32_t i = 0; i < current->counter_count; ++i)
        current->counters[i] = static_cast<int64_t>(static_cast<uint64_t>(current->counters[i]) +
                                                    static_cast<uint64_t>(tallyrep_get_counter()));
    }
    // Gets the record's start and length, because unhandled records have had none of their body
    // read.
    tallyrep_sync(base, length);
  }
  tallyrep_file_close();
}
