// How the detection goes about its work: a switch for each speed-up and the
// thresholds from which each pays. A tuning only: every combination gives the
// same bytes. Two tests guard every switch: the differential test
// (EngineMatchesModel) runs the engine under plain(), the defaults and
// forced() against the literal model, and the lockstep test (Lockstep.*)
// steps plain() beside plain() plus one switch and beside forced() less one,
// comparing the label tables and counts after every iteration and the
// communities at the end.
//
// What each speed-up relies on, and what else guards it:
// - Gathered pass (propagation_pass.h): the neighbours' runs are copied
//   together, group by group, and summed as one sequence; the sums, the
//   maximum and the drop test come out the same as summed run by run
//   (propagation_step.h). Off, the plain pass computes every node, on one
//   thread, where its neighbours' runs lie; the staleness test, the bounds,
//   pushed moves, reading ahead, 32-bit offsets and thread blocks are parts
//   of the gathered pass and go with it. Also PropagationStep.*.
// - Staleness test: a node's new labels depend only on its neighbours'
//   labels, so a node none of whose neighbours changed keeps its labels.
// - Single-label bounds: the drop rule keeps a label whose sum is at least p
//   times the largest; coefficients are at least 0 and sum to 1, so the sums
//   of a node move by no more than its neighbours' coefficients do; bounds
//   are rounded the safe way. Also SettledLabel.*, which check the bound
//   itself.
// - Pushed moves: the same bounds, with the moves summed by the changed
//   nodes instead of by the nodes that read them; float sums rounded up.
// - Bounded light runs: sums only grow as runs are added, and a long run
//   adds at most its largest coefficient to any label. So a label whose sum
//   over the short runs, plus the total of the long runs' largest
//   coefficients, stays below min(p, 1) times the largest short-run sum
//   (all rounded the safe way) is dropped and is not the largest; the
//   others are summed exactly, in neighbour order, the long runs searched
//   for them alone. Only the second-largest sum the single-label bounds
//   keep is an upper bound then. Where the test singles out nothing the
//   node is summed whole. Hubs joined to many small cliques cost a search
//   per clique node in place of the hub's whole run.  The lockstep test's hubs
//   carry thousands of labels, long runs at the default thresholds too.
// - Bounded drop test: the rounded quotient s / maximum never decreases as
//   s grows, so the drop test is one comparison with the smallest kept sum,
//   found in a few steps (smallest_kept_sum.h). Also
//   PropagationStep.DropBoundAgreesWithDivision.
// - Reading ahead, in the pass and in the rough cores: only memory order
//   changes, never a value or an order. Also RunLoop.PrefetchingChangesNothing.
// - Rough cores by rounds (vanso-mpi, src/mpi/core_rounds.h): a seed's
//   core depends on the marks only through whether it is used and which
//   neighbour is its partner, and it marks only itself and its neighbours;
//   so a seed whose core's still unused members no earlier pending seed
//   can mark or read comes out as in the scan. Off, and on one rank when
//   choosing by cost, a token passes through the ranks in the scan's order.
//   Also the MPI cores check (tests/mpi).
// - 32-bit offsets: the label table's offsets read again as 32-bit numbers
//   when every entry's index fits; the same numbers, half the bytes.
// - Label renumbering: only the order of labels is ever used (ascending
//   walks, ties broken by the smaller label), and labels only vanish, so
//   dense ranks in label order keep every comparison. The ranks are turned
//   back into labels once the loop ends. Also LabelsMeanLabels.*.
// - Removal by classes: a label is dropped when another's members include
//   its own, unless that other was dropped before it in ascending order; so
//   exactly the largest label of each member set without a strict superset
//   stays (communities.cc says why). Labels are grouped by an exact
//   comparison of members, the hash only sorts them.
// - Walking members from hubs: a walk from u visits the smallest unvisited
//   member adjacent to u after the last it visited from u, which the members
//   (ascending) give as well as u's ascending neighbour list.
// - Twin classes (twin_classes.h): the step reads only the neighbours' runs,
//   in neighbour order, so nodes of equal neighbour lists get equal runs
//   from the first pass on, and the same staleness and bounds (their
//   neighbours' moves are the same, their bounds recorded from the same
//   sums): each copies its class's smallest node, and records its own move
//   from its own labels before. Twins are never adjacent: no self loops.
// - Shared twin runs: a twin's run is its class's first node's bit for bit,
//   so its span may point at that run rather than at a copy: a class's run
//   is stored once. Whoever walks a table walks it node by node (the counts,
//   the communities), or walks the stored entries once where each entry is
//   to change once (renumbering). A twin that keeps its run shares its
//   first's kept one: once every twin has copied, their runs stay equal.
// - Counts by deltas: a node's labels count once per label in it, so the
//   counts of the new table are those of the old one less the changed
//   nodes' runs before and plus them after; the others' runs are the same.
//   The counts must be those of the table the pass read: not so after the
//   starting labels, which are counted whole.
// - Local sums (local_sums.h): a label's sum is its entries added in the
//   order met wherever the sum is kept, so a small table per node, probed
//   by label, gives the dense array's sums; the maximum and the drop test
//   do not depend on where; the kept labels are put in label order as
//   before. Also PropagationStep.LocalSumsMatchDenseSums.
// - Sized run chunks (run_arena.h): where a pass keeps its computed runs
//   until the join is memory only; a block outgrowing its chunk moves to a
//   larger one. A small graph's pass then faults in the few pages it
//   writes, not a fresh 2 MB page per thread and pass.
// - Staleness from the changes: a node none of whose neighbours changed has
//   a total move of 0 and no pushed moves, so the staleness test leaves it
//   as it is (its bound's drift too) unless every node is stale; marking the
//   neighbours of the nodes the last pass listed as changed finds every node
//   it could pick. Marking costs the changed nodes' lists, the full test
//   every node's: taken when the changes are few.
// - Threads by work: which thread computes a node never changes what it
//   gets (thread blocks, below); a pass whose gathering and scans come to
//   fewer entries than min_work_for_threads, as the last pass tells, runs
//   on one thread, where waking a second (on a busy machine, first winning
//   back its core) costs more than it shares.
// - Locality order (node_order.h): the step reads a node's neighbours in
//   its list's order and nothing else of the node's number; the internal
//   lists keep the original order, labels are not renumbered, and the
//   tables go back to node order when the loop ends (the lockstep test
//   reads them through Algorithm::table_index meanwhile).
// - Tail order: the same as the locality order, applied once more between
//   two iterations (the history, the twin classes and both tables follow
//   the renumbering); the strongest labels then are nearly the
//   communities, so a node's neighbours lie near it.
// - Compact equal runs (compact_runs.h): a run of equal coefficients is
//   its labels and one coefficient, bit for bit, so writing it out whole
//   where it is read (gathered, compared with its node's new run, counted,
//   renumbered, written out plain by the join) gives the same entries; long
//   runs, which the light runs read where they lie, stay plain in every
//   table. The tables are written out whole once the loop ends. The
//   lockstep test's sparse random graphs hold many such runs (four in ten
//   entries), its planted groups and hubs few.
// - Thread blocks: every node of an iteration reads only the labels of the
//   iteration before and writes only its own run; blocks are joined in node
//   order, and splitting labels its pieces in community order. Also
//   EngineSplitting.ThreadedMatchesModel, and RunArena.* for where a block
//   keeps its runs until the join.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

struct Tuning {
  bool gather_runs = true;          // the gathered pass; off, the plain one (see above)
  bool staleness_test = true;       // recompute only the nodes some neighbour of which changed
  bool single_label_bounds = true;  // a node keeps its single label while bounds prove it
  bool push_moves = true;           // changed nodes push their moves to their neighbours
  bool bound_light_runs = true;     // labels met only in long runs of small coefficients dropped by a bound
  bool bound_drop_test = true;      // the drop test compares with the smallest kept sum, not divides
  bool read_ahead = true;           // neighbours' labels are fetched ahead of their use
  bool read_ahead_in_cores = true;  // rough cores: the coming seeds' lists are fetched ahead
  bool core_rounds = true;          // vanso-mpi: every rank grows its seeds at once, by rounds of reservations
  bool narrow_offsets = true;       // the label table's offsets read in 32 bits where they fit
  bool renumber_labels = true;      // the labels still present are renumbered densely
  bool twin_classes = true;         // nodes of equal neighbour lists computed once per class
  bool share_twin_runs = true;      // a class's run stored once, its members' spans on it
  bool delta_counts = true;         // label counts updated from the changed nodes alone
  bool local_sums = true;           // a node's sums in a small table of its own, not one indexed by label
  bool size_run_chunks = true;      // a pass's run mappings no larger than its share of the table read
  bool mark_stale_from_changes = true;  // the staleness test looks only at the neighbours of changed nodes
  bool threads_by_work = true;      // a pass with little to compute runs on one thread
  bool compact_equal_runs = true;   // a run of equal coefficients stores its coefficient once, in the early passes
  // Off unless asked for (forced() takes it): on LFR 10^6 the breadth-first
  // order gave 5% fewer first-level misses but 7% more last-level ones, and
  // added a set of lists to the peak (bench/HISTORY.md, "local sums").
  bool locality_order = false;      // the propagation numbers the nodes breadth first
  bool tail_order = true;           // once the tail begins, the nodes are renumbered grouped by strongest label
  bool threads = true;              // propagation, removal and splitting are shared among threads
  bool removal_by_classes = true;   // contained communities found among classes of equal member sets
  bool hash_member_sets = true;     // off: member sets told apart by comparing members alone, as on a collision
  bool walk_members_from_hubs = true;  // splitting: a hub seeks its next neighbour among the members
  // Where two ways cost differently, take the cheaper as the last iteration
  // tells: skip the staleness test when nearly every node is stale, push
  // moves only when that writes less than reading them would. False takes
  // the speed-ups whatever they cost, so that tests reach them.
  bool choose_by_cost = true;

  // From about this many nodes the label tables outgrow the first caches.
  std::size_t read_ahead_min_nodes = std::size_t{1} << 16;
  // On smaller graphs every move is in the caches and reading them costs
  // less, except where the staleness test looks at marked nodes alone, which
  // read every neighbour's move where pushed sums are one read per thread.
  std::size_t push_min_nodes = std::size_t{1} << 16;
  // A run of more entries than this is long: a node next to long runs sums
  // them only for the labels its other neighbours bring, when a bound shows
  // that the rest are dropped. Hubs carry such runs early in a run. Shorter
  // runs are cheaper read whole than searched, each search missing the
  // caches (at 32, power-law graphs of 10^6 edges were 25% slower).
  std::size_t long_run_min_entries = 256;
  // Renumbering starts from this many label numbers, once there are this
  // many of them per label present.
  std::size_t renumber_min_labels = std::size_t{1} << 12;
  std::size_t renumber_numbers_per_label = 4;
  // The same for the seeded labels, before the first iteration: there the
  // numbers size every thread's sums, at their largest, so any unused
  // number is worth the one pass.
  std::size_t renumber_numbers_per_label_at_start = 1;
  // Below this many blocks of nodes a second thread would only have to be
  // woken, on a busy machine first win back a core. The differential test's
  // largest graphs (4,200 nodes and up) are above the default.
  std::int64_t min_blocks_for_threads = 8;
  // Below this many entries gathered and scanned (threads_by_work) a pass
  // runs on one thread: about a millisecond of work, where every parallel
  // region costs tens of microseconds on a quiet machine and up to a
  // scheduler's time slice on a busy one.
  std::uint64_t min_work_for_threads = std::uint64_t{1} << 18;
  // From this many community members on, splitting shares the communities
  // among threads.
  std::uint64_t split_min_members_for_threads = 100000;
  // Splitting: a node of more than this many neighbours per member of the
  // community walks the members (a search in its list each) in place of its
  // list.
  std::uint64_t hub_degree_per_member = 8;
  // vanso-mpi's rough cores by rounds: each rank's seeds in one round at
  // most. Fewer rounds, more seeds asked about again when an earlier one
  // holds their core back (LFR 10^6 at 4 ranks: 52 rounds, 1.6 seeds asked
  // per core found; 4,096: 116 rounds, 1.2; under load each round waits
  // for the slowest rank).
  std::size_t core_seeds_per_round = 16384;
  // The same for the removal of contained communities.
  std::uint64_t removal_min_members_for_threads = 100000;
  // Entries of each mapping that holds a pass's computed runs: one 2 MB page
  // of 12-byte entries. Smaller mappings go back sooner as the join copies.
  std::size_t run_chunk_entries = (std::size_t{2} << 20) / 12;
  // A node of at most this many neighbour entries sums them in a table of
  // its own (two slots of 16 bytes per entry at most, here 512 KB: the
  // second-level cache); above, the array indexed by label costs less.
  std::size_t local_sums_max_entries = std::size_t{1} << 14;
  // ... and only while the tables may hold this many label numbers: an
  // array of doubles by label then outgrows the second-level cache by four
  // times (on LFR graphs of 10^5 nodes, in the cache, probing added 13% of
  // instructions for 13% fewer misses).
  std::size_t local_sums_min_label_numbers = std::size_t{1} << 18;
  // From this many nodes the lists and tables outgrow the last-level cache,
  // and the order pays for itself: below, the reads it saves from the
  // second-level cache hit the third (LFR 10^5 nodes: 12% fewer misses of a
  // 1 MB cache, 2% more instructions, no faster).
  std::size_t locality_min_nodes = std::size_t{1} << 19;
  // The tail order is taken from this many nodes (below, the tables fit the
  // last-level cache), once an iteration recomputes at most one node in
  // this many: the labels are then nearly the final ones.
  std::size_t tail_order_min_nodes = std::size_t{1} << 19;
  std::size_t tail_order_nodes_per_recomputed = 4;
  // ... and, choosing by cost, while it recomputes at least one node in
  // this many, and at least 7/8 of the nodes the iteration before did: a
  // long tail of many nodes, where about 10% of each iteration pays for
  // the two renumberings of the lists (each about a pass over them). A tail
  // that is still shrinking fast ends soon (the power-law graphs').
  std::size_t tail_order_max_nodes_per_recomputed = 32;
  // ... and where the order brings this share of the neighbour entries more
  // near their nodes than the order in force: none where the ids follow the
  // communities already (the planted family).
  double tail_order_min_locality_gain = 0.25;

  // Runs of equal coefficients are stored compact from this many nodes: on
  // smaller graphs the tables fit the caches and the memory matters little,
  // and writing the runs out where they are read cost 3% more instructions
  // (planted, power-law and web graphs of 10^5 nodes).
  std::size_t compact_min_nodes = std::size_t{1} << 18;

  // Every speed-up off: the steps as plainly as the engine can take them.
  static Tuning plain();
  // Every speed-up on wherever it can be taken, even on the smallest graph.
  static Tuning forced() {
    Tuning t;
    t.choose_by_cost = false;
    t.read_ahead_min_nodes = 0;
    t.push_min_nodes = 0;
    t.long_run_min_entries = 1;
    t.renumber_min_labels = 0;
    t.renumber_numbers_per_label = 1;
    t.min_blocks_for_threads = 1;
    t.min_work_for_threads = 0;
    t.split_min_members_for_threads = 0;
    t.removal_min_members_for_threads = 0;
    t.hub_degree_per_member = 0;
    t.core_seeds_per_round = 2;  // many rounds, and seeds held back, on the smallest graph
    t.run_chunk_entries = 1;  // blocks move to new mappings as they grow
    t.local_sums_max_entries = SIZE_MAX;
    t.compact_min_nodes = 0;
    t.locality_order = true;
    t.locality_min_nodes = 0;
    t.tail_order_min_nodes = 0;
    t.tail_order_nodes_per_recomputed = 1;  // after the first iteration
    t.tail_order_min_locality_gain = -1.0;
    t.hash_member_sets = false;  // every label meets the path of a hash collision
    return t;
  }
};

// Every speed-up's switch, by name, with the switches it works within (its
// part of the engine does not run without them). Tests walk this list.
struct TuningSwitch {
  const char* name;
  bool Tuning::*member;
  bool Tuning::*needs[3];  // null where nothing more is needed
};
inline constexpr TuningSwitch kTuningSwitches[] = {
    {"gather_runs", &Tuning::gather_runs, {}},
    {"staleness_test", &Tuning::staleness_test, {&Tuning::gather_runs}},
    {"single_label_bounds", &Tuning::single_label_bounds, {&Tuning::gather_runs, &Tuning::staleness_test}},
    {"push_moves", &Tuning::push_moves,
     {&Tuning::gather_runs, &Tuning::staleness_test, &Tuning::single_label_bounds}},
    {"bound_light_runs", &Tuning::bound_light_runs, {&Tuning::gather_runs}},
    {"bound_drop_test", &Tuning::bound_drop_test, {}},
    {"read_ahead", &Tuning::read_ahead, {&Tuning::gather_runs}},
    {"read_ahead_in_cores", &Tuning::read_ahead_in_cores, {}},
    {"core_rounds", &Tuning::core_rounds, {}},
    {"narrow_offsets", &Tuning::narrow_offsets, {&Tuning::gather_runs}},
    {"renumber_labels", &Tuning::renumber_labels, {}},
    {"twin_classes", &Tuning::twin_classes, {&Tuning::gather_runs}},
    {"share_twin_runs", &Tuning::share_twin_runs, {&Tuning::gather_runs, &Tuning::twin_classes}},
    {"delta_counts", &Tuning::delta_counts, {&Tuning::gather_runs}},
    {"local_sums", &Tuning::local_sums, {&Tuning::gather_runs}},
    {"size_run_chunks", &Tuning::size_run_chunks, {&Tuning::gather_runs}},
    {"mark_stale_from_changes", &Tuning::mark_stale_from_changes, {&Tuning::gather_runs, &Tuning::staleness_test}},
    {"threads_by_work", &Tuning::threads_by_work, {&Tuning::gather_runs, &Tuning::threads}},
    {"compact_equal_runs", &Tuning::compact_equal_runs, {&Tuning::gather_runs}},
    {"locality_order", &Tuning::locality_order, {&Tuning::gather_runs}},
    {"tail_order", &Tuning::tail_order, {&Tuning::gather_runs}},
    {"threads", &Tuning::threads, {}},
    {"removal_by_classes", &Tuning::removal_by_classes, {}},
    {"hash_member_sets", &Tuning::hash_member_sets, {&Tuning::removal_by_classes}},
    {"walk_members_from_hubs", &Tuning::walk_members_from_hubs, {}},
};

inline Tuning Tuning::plain() {
  Tuning t;
  for (const TuningSwitch& s : kTuningSwitches) t.*s.member = false;
  return t;
}
