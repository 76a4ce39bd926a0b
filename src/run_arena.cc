#include "run_arena.h"

#include <algorithm>
#include <cstring>

#include "paged_vector.h"

namespace {
// Read past the end of a block that computed nothing.
const LabelEntry kNoRuns[LabelTable::kSpareEntries] = {};
}  // namespace

RunChunk::RunChunk(std::size_t entries) {
  bytes_ = entries * sizeof(LabelEntry);
  data_ = static_cast<LabelEntry*>(map_pages(bytes_));
  capacity_ = entries;
}

void RunChunk::release() {
  if (data_ == nullptr) return;
  unmap_pages(data_, bytes_);
  data_ = nullptr;
}

BlockRuns RunArena::finish_block() {
  const std::size_t entries = size();
  if (entries == 0) return {kNoRuns, 0, nullptr};
  RunChunk* const chunk = chunks_.back().get();
  chunk->add_block();
  const BlockRuns runs{block_, entries, chunk};
  block_ = end_;
  return runs;
}

void RunArena::clear() {
  chunks_.clear();
  block_ = end_ = limit_ = nullptr;
}

void RunArena::move_block_to_new_chunk() {
  const std::size_t so_far = size();
  const std::size_t entries = std::max(chunk_entries_, 2 * so_far + LabelTable::kSpareEntries + 1);
  auto chunk = std::make_unique<RunChunk>(entries);
  LabelEntry* const at = chunk->data();
  if (so_far > 0) std::memcpy(static_cast<void*>(at), block_, so_far * sizeof(LabelEntry));
  // The chunk left behind keeps the blocks already finished in it; one that
  // holds none is unmapped with its owner.
  if (!chunks_.empty() && block_ == chunks_.back()->data()) chunks_.pop_back();
  limit_ = at + chunk->capacity() - LabelTable::kSpareEntries;
  block_ = at;
  end_ = at + so_far;
  chunks_.push_back(std::move(chunk));
}
