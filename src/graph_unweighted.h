// The undirected, unweighted graph of a run, read once from a text edge list.
// Node ids are dense and follow the order of first appearance; each neighbour
// list is sorted, duplicate-free, never holds its own node, and the lists are
// symmetric. Once built the graph is only read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "name_index.h"  // NameTable, NameIndex
#include "paged_vector.h"
#include "progress.h"
#include "types.h"

// A read-only view of one node's neighbour list.
class NeighbourRange {
 public:
  NeighbourRange(const NodeId* first, const NodeId* last) : first_(first), last_(last) {}
  const NodeId* begin() const { return first_; }
  const NodeId* end() const { return last_; }
  std::size_t size() const { return static_cast<std::size_t>(last_ - first_); }
  bool empty() const { return first_ == last_; }
  NodeId operator[](std::size_t i) const { return first_[i]; }

 private:
  const NodeId* first_;
  const NodeId* last_;
};

// Compressed sparse rows: the neighbours of v are targets[offsets[v] .. offsets[v + 1]).
struct Adjacency {
  PagedVector<std::uint64_t> offsets{0};
  UnsetPagedVector<NodeId> targets;  // grown without zeroing: the builds write every slot

  NeighbourRange operator[](NodeId v) const {
    return {targets.data() + offsets[v], targets.data() + offsets[v + 1]};
  }
  std::size_t size() const { return offsets.size() - 1; }
  std::size_t degree(NodeId v) const { return offsets[v + 1] - offsets[v]; }
};

// Where the reader's time went, for benchmarks: seconds of wall time.
struct ReadPhases {
  double text = 0;   // reading, cutting lines and names, and the ids
  double ids = 0;    // of which giving names their ids
  double build = 0;  // building the neighbour lists
};

// What the user chose about the input's form.
struct ReadOptions {
  // Lines whose first byte is one of these are skipped. Without them nothing
  // is skipped, and a first line that starts like a comment gets a warning.
  std::optional<std::string> comment_chars;
  Progress* progress = nullptr;  // shows how far reading has come
  // gzip and zstd input is told by its first bytes and decompressed; false
  // takes every byte as it is.
  bool detect_compression = true;
  // When set, also receives the two ids of every edge line, in line order.
  std::vector<NodeId>* edge_ends = nullptr;
  // Take the first two fields of each line and ignore the rest (weights,
  // timestamps, attributes), ignore blanks and tabs at the line's end, and
  // skip blank lines. Without it the rest of a line is part of the second
  // name, and a blank line is a data error.
  bool two_fields = false;
  // The first lines of the input are a header: skipped, though counted.
  std::uint64_t header_lines = 0;
  // The option of `two_fields` as the front end spells it, for the hints
  // that name it.
  std::string two_fields_option = "-twofields";
  // When set, receives the time of each phase (measuring the ids costs a
  // little).
  ReadPhases* phases = nullptr;
};

class Graph {
 public:
  // Reads the edge list at `path`. Any input error reports itself and ends the
  // process; the constructor returns only with a complete graph. The weighted
  // variant of the format is not supported, so `weighted` must be false.
  // The path "-" reads standard input.
  Graph(const char* path, bool weighted, const ReadOptions& options = {});
  Graph() = default;

  std::uint64_t edge_count = 0;
  std::uint32_t node_count = 0;
  Adjacency adjacency;
  // name -> id while reading; ids come from first appearance, not from this
  // index. Nothing needs it afterwards, so the reader releases it.
  NameIndex name_to_id;
  NameTable id_to_name;
};

// Why reading stopped, when it did not reach the end of the input.
enum class ReadError {
  none,
  lack_split_symbol,
  lack_first_node,
  lack_second_node,
  too_many_nodes,
  cannot_open,  // the input could not be opened, or its first read failed
  cannot_read,  // a read failed after some of the input was read
};

struct ReadOutcome {
  ReadError error = ReadError::none;
  std::uint64_t line = 0;  // physical line number of the error, from 1
  std::string reason;      // why opening, reading or decompressing failed
  std::string hint;        // a line naming the option that would help, if one would
};

// How the reader cuts up its work. A tuning only: the graph never depends
// on it. Tests and fuzzing pass small sizes so that small inputs take the
// paths of large ones.
struct ReadTuning {
  // What the descriptor reader asks for at a time (more while a line
  // outgrows its buffer). 0 counts as 1.
  std::size_t block_size = std::size_t{1} << 20;
  // Edges per chunk of the stored edge list; from two chunks on, the lists
  // are built on several threads. 0 counts as 1.
  std::size_t edge_chunk = std::size_t{1} << 20;
  // Names that are canonical numbers get their ids by value, not by hash.
  bool numeric_names = true;
  // With numeric_names: a line of two such numbers and a separator is cut
  // and parsed in one pass, its line end found on the way.
  bool quick_number_lines = true;
  // With quick_number_lines: such lines wait for their ids as two values,
  // not as a general line with its names and keys.
  bool compact_number_batches = true;
  // The bytes of long names that lookups compare with are fetched a batch
  // of lines ahead.
  bool fetch_names_ahead = true;
  // The lists are built in the room of the stored edges, not beside them.
  bool build_in_place = true;
  // With build_in_place: the stored edges' pages are moved into the lists'
  // room, not copied there.
  bool move_edge_pages = true;
  // With build_in_place: the lists' ends from smaller nodes are filled on
  // two threads.
  bool fill_on_two_lanes = true;
  // The most distinct names the reader takes: 2^32 - 1, as ids are 32-bit.
  // Tests lower it to reach the error without billions of names.
  std::uint64_t most_names = UINT32_MAX;

  // Every speed-up off: the reader as plainly as it goes.
  static ReadTuning plain() {
    ReadTuning t;
    t.numeric_names = false;
    t.quick_number_lines = false;
    t.compact_number_batches = false;
    t.build_in_place = false;
    t.move_edge_pages = false;
    t.fill_on_two_lanes = false;
    t.fetch_names_ahead = false;
    return t;
  }
};

// The reader's core, free of process exits so tests can drive it. Reads the
// whole of `fd` into `graph` (which must be freshly constructed). The weighted-
// format warning, if any, goes to `warnings` as it is met.
ReadOutcome read_edge_list(int fd, Graph& graph, std::ostream& warnings, const ReadTuning& tuning = {},
                           const ReadOptions& options = {});
ReadOutcome read_edge_list(std::string_view text, Graph& graph, std::ostream& warnings,
                           const ReadTuning& tuning = {}, const ReadOptions& options = {});

// The message for a reader error, as printed on stderr, without its final
// newline: one line, then the hint's line when there is one.
std::string read_error_message(const ReadOutcome& outcome, std::string_view path);

// The graph of `node_count` nodes that reading one line per pair of `ends`
// (two ids an edge) gives, when the ids are numbered as the reader numbers
// names: from 0 in order of first appearance, with no pair of equal ids (a
// line naming one node twice adds nothing, not even the node). id_to_name
// stays empty: the caller knows what each id stands for.
Graph graph_from_numbered_edges(std::uint32_t node_count, const std::vector<NodeId>& ends);

// Builds a graph from node count and id pairs, with names "0", "1", ...; pairs
// may repeat or come in either direction, self-pairs are ignored. For tests
// and benchmarks that make graphs without a file.
Graph graph_from_edges(std::uint32_t node_count,
                       const std::vector<std::pair<NodeId, NodeId>>& edges);
