// Where a pass puts the runs it computes until the join copies them into the
// new table: each thread appends block after block to large mappings of its
// own, and a mapping goes back to the system as soon as the join has copied
// every block in it. In an iteration where nearly every node changes, the
// computed runs are as large as a table; held in buffers kept from pass to
// pass they would be a third table beside the old and the new one.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "label_table.h"

// One mapping, and how many of the blocks in it the join has still to copy.
class RunChunk {
 public:
  explicit RunChunk(std::size_t entries);
  ~RunChunk() { release(); }
  RunChunk(const RunChunk&) = delete;
  RunChunk& operator=(const RunChunk&) = delete;

  LabelEntry* data() const { return data_; }
  std::size_t capacity() const { return capacity_; }
  void add_block() { blocks_left_.fetch_add(1, std::memory_order_relaxed); }
  // Called once per block after its runs are copied; the last one unmaps.
  void block_copied() {
    if (blocks_left_.fetch_sub(1, std::memory_order_acq_rel) == 1) release();
  }

 private:
  void release();

  LabelEntry* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t bytes_ = 0;
  std::atomic<std::size_t> blocks_left_{0};
};

// Where one block's computed runs lie: `entries` of them from `first`, with
// LabelTable::kSpareEntries more readable past the end; `chunk` is null when
// the block computed nothing.
struct BlockRuns {
  const LabelEntry* first = nullptr;
  std::size_t entries = 0;
  RunChunk* chunk = nullptr;
};

// One thread's runs. The block being computed is appended entry by entry
// (push_back, as into a vector) and stays contiguous: when a chunk fills up,
// the block so far moves to a new one.
class RunArena {
 public:
  void push_back(const LabelEntry& entry) {
    if (end_ == limit_) move_block_to_new_chunk();
    *end_++ = entry;
  }
  // The block being computed: its entries so far.
  std::size_t size() const { return static_cast<std::size_t>(end_ - block_); }
  const LabelEntry* data() const { return block_; }
  LabelEntry* data() { return block_; }
  // The block being computed keeps only its first `size` entries.
  void shrink_to(std::size_t size) { end_ = block_ + size; }

  // Ends the block being computed and begins the next.
  BlockRuns finish_block();
  // Forgets the chunks, which the join has released (or which are released
  // here if a pass failed before its join).
  void clear();

  // Entries of a new chunk, unless one block needs more.
  void set_chunk_entries(std::size_t entries) { chunk_entries_ = entries; }

 private:
  void move_block_to_new_chunk();

  std::size_t chunk_entries_ = 1;  // set before each pass
  std::vector<std::unique_ptr<RunChunk>> chunks_;
  LabelEntry* block_ = nullptr;  // the block being computed begins here
  LabelEntry* end_ = nullptr;
  LabelEntry* limit_ = nullptr;  // the current chunk's end, less the spare entries
};
