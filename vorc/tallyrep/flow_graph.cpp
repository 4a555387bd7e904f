// Solving a function's flow graph: the measured arc counts give every other
// count by flow conservation.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "vorc/tallyrep/tallyrep.h"

namespace {

// Works out the block and arc counts that were not measured, using the rule that a block's count
// equals the sum of its incoming arcs and also the sum of its outgoing arcs. propagate_arc_counts
// puts the arc lists in order, loads the counters, then works two queues until both are empty:
// blocks that wait for their own count, and counted blocks with one unknown arc left on a side.
// Both queues run through the blocks' single chain link. Separate passes over the same graph mark
// the blocks reached only exceptionally and free the whole record.
constexpr int64_t never_solved = 4294967295;

// Counters are handed out in outgoing-list order, so this reversal decides which arc gets which
// counter and must come before take_measured_counts.
void reverse_arc_lists(tally_block &block) {
  tally_arc *reversed = nullptr;
  for (tally_arc *arc = block.outgoing, *next; arc != nullptr; arc = next) {
    next = arc->next_outgoing;
    arc->next_outgoing = reversed;
    reversed = arc;
  }
  block.outgoing = reversed;
  reversed = nullptr;
  for (tally_arc *arc = block.incoming, *next; arc != nullptr; arc = next) {
    next = arc->next_incoming;
    arc->next_incoming = reversed;
    reversed = arc;
  }
  block.incoming = reversed;
}

// A stable sort by target: the order the exchange passes give, without their
// quadratic time on a record listed backwards.
void sort_outgoing_by_target(tally_block &block) {
  std::vector<tally_arc *> arcs;
  for (tally_arc *arc = block.outgoing; arc != nullptr; arc = arc->next_outgoing) arcs.push_back(arc);
  // Targets are compared by address, which within one blocks array is block number order.
  std::stable_sort(arcs.begin(), arcs.end(),
                   [](const tally_arc *a, const tally_arc *b) { return a->target < b->target; });
  tally_arc **link = &block.outgoing;
  for (tally_arc *arc : arcs) {
    *link = arc;
    link = &arc->next_outgoing;
  }
  *link = nullptr;
}

void push_chain(tally_block *&chain, tally_block *block) {
  block->chain = chain;
  chain = block;
}

// Reads the measured counts of one block's arcs and queues the block.
void take_measured_counts(tally_function *function, tally_block &block, uint32_t &next_counter,
                          tally_block *&invalid) {
  int non_fake = 0;
  tally_arc *last_non_fake = nullptr;
  bool out_of_order = false;
  const tally_block *previous_target = nullptr;
  for (tally_arc *arc = block.outgoing; arc != nullptr; arc = arc->next_outgoing) {
    if (!arc->fake) {
      non_fake++;
      last_non_fake = arc;
    }
    if (!arc->no_counter) {
      // With no counter array, or one that is too short, the count stays as it was, yet the arc
      // still becomes known and next_counter still advances. next_counter runs on from block to
      // block, so the blocks must be visited in number order.
      if (function->counters != nullptr && next_counter < function->counter_count)
        arc->count = function->counters[next_counter];
      next_counter++;
      arc->count_known = 1;
      block.unsolved_outgoing--;
      arc->target->unsolved_incoming--;
    }
    if (previous_target != nullptr && arc->target < previous_target) out_of_order = true;
    previous_target = arc->target;
  }
  if (non_fake == 1) {
    tally_arc *arc = last_non_fake;
    arc->unconditional = 1;
    // The target is marked only if this fall-through arc is its sole way in; a second incoming arc
    // would mean it is reached by more than the return from the call.
    if (block.call_site && arc->fall_through && arc->target->incoming == arc && arc->next_incoming == nullptr)
      arc->target->call_return = 1;
  }
  // Sorting waits until the loop has ended, since it changes the order by which counters were
  // matched to arcs.
  if (out_of_order) sort_outgoing_by_target(block);
  block.on_invalid_chain = 1;
  push_chain(invalid, &block);
}

int64_t sum_outgoing(const tally_block &block) {
  // The sum is unsigned so that huge counts wrap instead of causing signed overflow; an empty list
  // gives 0.
  uint64_t total = 0;
  for (const tally_arc *arc = block.outgoing; arc != nullptr; arc = arc->next_outgoing)
    total += static_cast<uint64_t>(arc->count);
  return static_cast<int64_t>(total);
}

int64_t sum_incoming(const tally_block &block) {
  uint64_t total = 0;
  for (const tally_arc *arc = block.incoming; arc != nullptr; arc = arc->next_incoming)
    total += static_cast<uint64_t>(arc->count);
  return static_cast<int64_t>(total);
}

int64_t wrapping_difference(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

// A counted block is worth another look when one arc on a side is unknown, an uncounted one when a
// side has none unknown. The two on-chain flags stop a second push, which would overwrite the
// chain link and lose the rest of a queue.
void requeue(tally_block *block, int64_t unsolved, tally_block *&valid, tally_block *&invalid) {
  if (block->count_known) {
    if (unsolved == 1 && !block->on_valid_chain) {
      block->on_valid_chain = 1;
      push_chain(valid, block);
    }
  } else if (unsolved == 0 && !block->on_invalid_chain) {
    block->on_invalid_chain = 1;
    push_chain(invalid, block);
  }
}

void solve_last_outgoing(tally_block *block, tally_block *&valid, tally_block *&invalid) {
  tally_arc *unknown = nullptr;
  for (tally_arc *arc = block->outgoing; arc != nullptr; arc = arc->next_outgoing)
    if (!arc->count_known) unknown = arc;
  if (unknown == nullptr) return;
  // The sum covers the unknown arc too, so its count must still be 0 here. With a block count of
  // 10 and known arcs of 6 and 1, the unknown arc gets 3.
  unknown->count = wrapping_difference(block->count, sum_outgoing(*block));
  unknown->count_known = 1;
  block->unsolved_outgoing--;
  tally_block *target = unknown->target;
  target->unsolved_incoming--;
  requeue(target, target->unsolved_incoming, valid, invalid);
}

// The mirror of solve_last_outgoing: the arc found here also settles one outgoing arc of its
// source, which may then be ready for a queue.
void solve_last_incoming(tally_block *block, tally_block *&valid, tally_block *&invalid) {
  tally_arc *unknown = nullptr;
  for (tally_arc *arc = block->incoming; arc != nullptr; arc = arc->next_incoming)
    if (!arc->count_known) unknown = arc;
  if (unknown == nullptr) return;
  unknown->count = wrapping_difference(block->count, sum_incoming(*block));
  unknown->count_known = 1;
  block->unsolved_incoming--;
  tally_block *source = unknown->source;
  source->unsolved_outgoing--;
  requeue(source, source->unsolved_outgoing, valid, invalid);
}

}  // namespace

void propagate_arc_counts(tally_function *function) {
  tally_block *blocks = function->blocks;
  uint32_t block_count = function->block_count;
  for (uint32_t i = 0; i < block_count; ++i) reverse_arc_lists(blocks[i]);

  if (block_count < 2) {
    print_notice(stderr, "%s:'%s' lacks entry and/or exit blocks\n", tally.notes_name, function->name);
  } else {
    // The entry block has no incoming arcs to add up. never_solved keeps that side from testing as
    // 0 or 1, so its count can come only from its outgoing arcs; the exit block gets the same on
    // its outgoing side.
    if (blocks[0].unsolved_incoming != 0)
      print_notice(stderr, "%s:'%s' has arcs to entry block\n", tally.notes_name, function->name);
    else
      blocks[0].unsolved_incoming = never_solved;
    if (blocks[1].unsolved_outgoing != 0)
      print_notice(stderr, "%s:'%s' has arcs from exit block\n", tally.notes_name, function->name);
    else
      blocks[1].unsolved_outgoing = never_solved;
  }

  tally_block *invalid = nullptr;
  tally_block *valid = nullptr;
  uint32_t next_counter = 0;
  for (uint32_t i = 0; i < block_count; ++i) take_measured_counts(function, blocks[i], next_counter, invalid);

  while (invalid != nullptr || valid != nullptr) {
    while (invalid != nullptr) {
      tally_block *block = invalid;
      invalid = block->chain;
      block->chain = nullptr;
      block->on_invalid_chain = 0;
      // Outgoing arcs of 3 and 7, both known, give the block 10. A block with unknown arcs on both
      // sides just leaves the queue; requeue brings it back once either side is solved.
      if (block->unsolved_outgoing == 0)
        block->count = sum_outgoing(*block);
      else if (block->unsolved_incoming == 0)
        block->count = sum_incoming(*block);
      else
        continue;
      block->count_known = 1;
      block->on_valid_chain = 1;
      push_chain(valid, block);
    }
    while (valid != nullptr) {
      tally_block *block = valid;
      valid = block->chain;
      block->chain = nullptr;
      block->on_valid_chain = 0;
      // Both sides are tested afresh, because solving an arc from a block to itself changes the
      // unsolved numbers of both.
      if (block->unsolved_outgoing == 1) solve_last_outgoing(block, valid, invalid);
      if (block->unsolved_incoming == 1) solve_last_incoming(block, valid, invalid);
    }
  }

  for (uint32_t i = 0; i < block_count; ++i) {
    if (!blocks[i].count_known) {
      print_notice(stderr, "%s:graph is unsolvable for '%s'\n", tally.notes_name, function->name);
      // One message per function is enough, however many blocks stay unsolved.
      break;
    }
  }
}

void mark_exceptional_blocks(tally_block *blocks, uint32_t block_count) {
  if (block_count == 0) return;
  // Every block starts as exceptional and loses the mark when a path without fake or throw arcs
  // reaches it. The cleared mark also serves as the visited mark, so loops end and no block is
  // stacked twice.
  for (uint32_t i = 0; i < block_count; ++i) blocks[i].exceptional = 1;
  std::vector<tally_block *> stack;
  stack.reserve(block_count);
  blocks[0].exceptional = 0;
  stack.push_back(&blocks[0]);
  while (!stack.empty()) {
    tally_block *block = stack.back();
    stack.pop_back();
    for (tally_arc *arc = block->outgoing; arc != nullptr; arc = arc->next_outgoing) {
      if (!arc->fake && !arc->is_throw && arc->target->exceptional) {
        arc->target->exceptional = 0;
        stack.push_back(arc->target);
      }
    }
  }
}

void free_function_record(tally_function *function) {
  for (uint32_t i = 0; i < function->block_count; ++i) {
    tally_block &block = function->blocks[i];
    // Each arc hangs on an outgoing and an incoming list; freeing through the outgoing lists alone
    // releases it once.
    for (tally_arc *arc = block.outgoing, *next; arc != nullptr; arc = next) {
      next = arc->next_outgoing;
      std::free(arc);
    }
    std::free(block.line_encoding);
  }
  std::free(function->blocks);
  std::free(function->counters);
  std::free(function->name);
  std::free(function);
}
