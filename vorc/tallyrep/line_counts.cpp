// Crediting solved block counts to source lines, and each source's totals,
// with the cycle-aware line counts of the all-blocks mode.
#include <cstdlib>
#include <vector>

#include "vorc/tallyrep/tallyrep.h"

namespace {

// Turns solved block counts into line counts and totals. credit_block_lines adds each block's
// count to the lines it names and hangs the block, or its branch arcs, on the last line met;
// total_source_lines then walks the finished lines of a source and sums its coverage. In the
// all-blocks mode it first replaces each line's plain sum with the flow that enters the line from
// outside plus the cycles that run inside it. The block counts must be solved before any of this,
// and every function must be credited before its sources are totalled.
constexpr uint32_t no_line = 0xFFFFFFFF;

// The entry and exit blocks carry no code of their own.
bool is_body_block(uint32_t number) { return number > 1; }

// Counts from a hostile data file can be anything: wrap instead of overflowing.
int64_t minus_wrapping(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

void credit_line(tally_coverage *coverage, tally_line *line, const tally_block &block) {
  if (coverage != nullptr) {
    // Both tests read the line as it was before this block, so they precede the updates. Blocks of
    // 0 and then 5 on a new line add one to lines at the first and one to lines_executed at the
    // second.
    if (!line->exists) coverage->lines++;
    if (line->count == 0 && block.count != 0) coverage->lines_executed++;
  }
  line->exists = 1;
  if (!block.exceptional) line->unexceptional = 1;
  line->count = static_cast<int64_t>(static_cast<uint64_t>(line->count) + static_cast<uint64_t>(block.count));
}

template <typename T>
T *reverse_list(T *head, T *T::*link) {
  T *reversed = nullptr;
  while (head != nullptr) {
    T *next = head->*link;
    head->*link = reversed;
    reversed = head;
    head = next;
  }
  return reversed;
}

// Blocks of the line from which the start block can still be reached through
// arcs not yet used by a cycle; no later cycle passes through any other
// block, so the search skips them (without this it walks every path of a line
// of chained conditional expressions).
void mark_blocks_leading_back(tally_block *start, uint32_t line_id, std::vector<tally_block *> &leads_back) {
  for (tally_block *b : leads_back) b->chain_visit = 0;
  leads_back.clear();
  leads_back.push_back(start);
  start->chain_visit = 1;
  // The loop goes by index because the vector grows while it is read; it is both the work list and
  // the record of marks to clear next time.
  for (std::size_t i = 0; i < leads_back.size(); ++i) {
    for (tally_arc *arc = leads_back[i]->incoming; arc != nullptr; arc = arc->next_incoming) {
      tally_block *source = arc->source;
      if (source->line_id == line_id && !source->chain_visit && !arc->in_cycle) {
        source->chain_visit = 1;
        leads_back.push_back(source);
      }
    }
  }
}

// Counts the cycles through each block of the line; the amount of each is
// taken off its arcs' working counts so no flow is counted twice.
int64_t count_line_cycles(tally_line *line, uint32_t line_id) {
  uint64_t count = 0;
  std::vector<tally_block *> leads_back;
  // Each start block gets a depth-first search for paths back to it. reached_by holds the arc by
  // which a block joined the current path and is null for the start, which ends every walk back
  // along the path.
  for (tally_block *start = line->blocks; start != nullptr; start = start->chain) {
    mark_blocks_leading_back(start, line_id, leads_back);
    tally_block *head = start;
    tally_arc *arc = head->outgoing;
    for (;;) {
      while (arc != nullptr) {
        tally_block *target = arc->target;
        // Passed over are arcs already used up by a cycle, targets off this line, targets already
        // on the path, and targets that cannot lead back to the start.
        if (arc->in_cycle || target->line_id != line_id || target->reached_by != nullptr || !target->chain_visit) {
          arc = arc->next_outgoing;
          continue;
        }
        // The cycle can carry no more than its smallest working count. With a closing arc of 9 and
        // path arcs of 12 and 4, it adds 4 and leaves 5, 8 and 0; the arc now at 0 is marked
        // in_cycle.
        if (target == start) {
          int64_t cycle_count = arc->cycle_count;
          tally_arc *cycle_arc = arc;
          for (tally_block *b = head; b->reached_by != nullptr; b = b->reached_by->source) {
            if (cycle_count > b->reached_by->cycle_count) {
              cycle_count = b->reached_by->cycle_count;
              cycle_arc = b->reached_by;
            }
          }
          count += static_cast<uint64_t>(cycle_count);
          cycle_arc->in_cycle = 1;
          arc->cycle_count = minus_wrapping(arc->cycle_count, cycle_count);
          for (tally_block *b = head; b->reached_by != nullptr; b = b->reached_by->source)
            b->reached_by->cycle_count = minus_wrapping(b->reached_by->cycle_count, cycle_count);
          // The path is cut back to the source of the used-up arc, and the search goes on with
          // that arc's successor. If the closing arc was the smallest, nothing is cut.
          while (head != cycle_arc->source) {
            arc = head->reached_by;
            head->reached_by = nullptr;
            head = arc->source;
          }
          arc = arc->next_outgoing;
          // The arc just used up may have been some block's only way back, so the marks are built
          // anew.
          mark_blocks_leading_back(start, line_id, leads_back);
          continue;
        }
        target->reached_by = arc;
        head = target;
        arc = head->outgoing;
      }
      tally_arc *back = head->reached_by;
      if (back == nullptr) break;
      head->reached_by = nullptr;
      head = back->source;
      arc = back->next_outgoing;
    }
    // Taking the finished start block off the line keeps later starts from finding the same cycles
    // again.
    start->line_id = no_line;
    for (tally_block *b : leads_back) b->chain_visit = 0;
    leads_back.clear();
  }
  return static_cast<int64_t>(count);
}

int64_t count_line_with_blocks(tally_source *source, tally_line *line, uint32_t line_id) {
  line->blocks = reverse_list(line->blocks, &tally_block::chain);
  // All blocks need their id before the next loop, which tells arcs from outside the line from
  // those within it.
  for (tally_block *block = line->blocks; block != nullptr; block = block->chain) block->line_id = line_id;
  uint64_t count = 0;
  for (tally_block *block = line->blocks; block != nullptr; block = block->chain) {
    for (tally_arc *arc = block->incoming; arc != nullptr; arc = arc->next_incoming) {
      if (arc->source->line_id != line_id) count += static_cast<uint64_t>(arc->count);
      if (tally.branches) accumulate_branch_counts(&source->coverage, arc);
    }
    for (tally_arc *arc = block->outgoing; arc != nullptr; arc = arc->next_outgoing) arc->cycle_count = arc->count;
  }
  // A one-line loop entered once, with a back arc of 9, counts 1 from outside and 9 from its
  // cycle, so the line shows 10.
  count += static_cast<uint64_t>(count_line_cycles(line, line_id));
  return static_cast<int64_t>(count);
}

}  // namespace

void credit_block_lines(tally_coverage *coverage, tally_function *function) {
  uint32_t source_index = function->source_index;
  tally_line *line = nullptr;
  bool line_met = false;
  for (uint32_t number = 0; number < function->block_count; ++number) {
    tally_block &block = function->blocks[number];
    if (is_body_block(number) && block.count != 0) function->blocks_executed++;
    for (uint32_t k = 0; k < block.line_entries; ++k) {
      uint32_t entry = block.line_encoding[k];
      if (entry == 0) {
        if (k + 1 < block.line_entries) source_index = block.line_encoding[++k];
        continue;
      }
      tally_source &source = tally.sources[source_index];
      if (entry >= source.line_count || source.lines == nullptr) continue;
      line = &source.lines[entry];
      line_met = true;
      credit_line(coverage, line, block);
    }
    std::free(block.line_encoding);
    // The null pointer makes the later free in free_function_record do nothing.
    block.line_encoding = nullptr;
    block.line_entries = 0;
    block.reached_by = nullptr;
    block.line_id = no_line;
    if (!is_body_block(number)) continue;

    // Before any line, the function's first line takes the block.
    tally_line *target = line;
    if (target == nullptr) {
      tally_source &own = tally.sources[function->source_index];
      if (function->first_line < own.line_count && own.lines != nullptr) target = &own.lines[function->first_line];
    }
    if (target == nullptr) continue;
    if (tally.all_blocks) {
      // The chain link that served the solver's queues now threads the blocks of a line, which is
      // possible only once solving is over.
      block.chain = target->blocks;
      target->blocks = &block;
    } else if (tally.branches) {
      for (tally_arc *arc = block.outgoing; arc != nullptr; arc = arc->next_outgoing) {
        arc->next_on_line = target->branches;
        target->branches = arc;
        if (coverage != nullptr && !arc->unconditional) accumulate_branch_counts(coverage, arc);
      }
    }
  }
  if (!line_met) print_notice(stderr, "%s:no lines for '%s'\n", tally.notes_name, function->name);
}

void total_source_lines(tally_source *source) {
  source->functions = reverse_list(source->functions, &tally_function::next_in_source);
  for (uint32_t index = 0; index < source->line_count; ++index) {
    tally_line *line = &source->lines[index];
    // Ids run from line_count down to 1, so no line has id 0.
    uint32_t line_id = source->line_count - index;
    if (!tally.all_blocks) {
      line->branches = reverse_list(line->branches, &tally_arc::next_on_line);
      for (tally_arc *arc = line->branches; arc != nullptr; arc = arc->next_on_line)
        accumulate_branch_counts(&source->coverage, arc);
    } else if (line->blocks != nullptr) {
      // This must precede the coverage test below, which reads the line's final count.
      line->count = count_line_with_blocks(source, line, line_id);
    }
    if (line->exists) {
      source->coverage.lines++;
      if (line->count != 0) source->coverage.lines_executed++;
    }
  }
}
