/*
 * Runs steps on rank 0 over the whole graph gathered from all ranks. gathered_graph collects
 * degrees, targets and, when asked, names on rank 0 and rebuilds offsets from them.
 * rough_cores_on_first_rank computes rough cores there and returns each membership and key to the
 * rank that owns it. finish_on_first_rank gathers the final labels, runs removal, splitting and
 * saving on rank 0, and broadcasts whether writing succeeded. Each function is collective.
 */
#include "mpi/gathered_steps.h"

#include <cstring>
#include <iostream>

#include "failure.h"
#include "mpi/mpi_exchange.h"
#include "vanso_unweighted.h"

namespace {

// Per owned node its run length, from offsets.
std::vector<std::uint64_t> run_sizes(const std::vector<std::uint64_t>& offsets) {
  // `offsets` holds one more entry than there are nodes. For example, {0,3,3,5} gives {3,0,2}.
  std::vector<std::uint64_t> sizes(offsets.size() - 1);
  for (std::size_t i = 0; i + 1 < offsets.size(); ++i) sizes[i] = offsets[i + 1] - offsets[i];
  return sizes;
}

// The whole graph on rank 0 (an empty one elsewhere), names when asked.
Graph gathered_graph(const DistributedGraph& graph, bool with_names) {
  Graph whole;
  const std::vector<std::uint64_t> degrees = gather_to_first(run_sizes(graph.offsets), graph.comm);
  std::vector<NodeId> targets = gather_to_first(graph.targets, graph.comm);
  std::vector<char> name_bytes;
  std::vector<std::uint64_t> name_sizes;
  // Every rank builds its name buffers, but they are gathered only when `with_names` is set.
  for (const std::string& name : graph.names) {
    name_bytes.insert(name_bytes.end(), name.begin(), name.end());
    name_sizes.push_back(name.size());
  }
  if (with_names) {
    name_bytes = gather_to_first(name_bytes, graph.comm);
    name_sizes = gather_to_first(name_sizes, graph.comm);
  }
  // The other ranks return only after joining every gather.
  if (graph.rank != 0) return whole;
  Adjacency& adj = whole.adjacency;
  adj.offsets.assign(degrees.size() + 1, 0);
  // The offsets are the prefix sum of the degrees. For example, {3,0,2} gives {0,3,3,5}.
  for (std::size_t v = 0; v < degrees.size(); ++v) adj.offsets[v + 1] = adj.offsets[v] + degrees[v];
  adj.targets.resize(targets.size());
  std::copy(targets.begin(), targets.end(), adj.targets.begin());
  whole.node_count = static_cast<std::uint32_t>(degrees.size());
  whole.edge_count = graph.edge_count;
  std::size_t at = 0;
  // Names are cut out of the concatenated bytes one size at a time, in gathered order.
  for (std::uint64_t size : name_sizes) {
    whole.id_to_name.push_back(std::string_view(name_bytes.data() + at, size));
    at += size;
  }
  return whole;
}

}  // namespace

void rough_cores_on_first_rank(const DistributedGraph& graph, std::vector<CoreMembership>& memberships,
                               std::vector<Label>& owned_keys) {
  std::vector<std::vector<CoreMembership>> to_members(static_cast<std::size_t>(graph.ranks));
  std::vector<std::vector<Label>> to_key_owners(static_cast<std::size_t>(graph.ranks));
  {
    Graph whole = gathered_graph(graph, false);
    if (graph.rank == 0) {
      Algorithm algorithm(&whole);
      RoughCores cores;
      algorithm.roughcores(cores);
      for (std::size_t c = 0; c < cores.size(); ++c) {
        const Label key = cores.keys[c];
        // A key goes to its owner, and each (member, key) pair goes to the member's owner.
        to_key_owners[static_cast<std::size_t>(graph.owner_of(key))].push_back(key);
        for (NodeId m : cores.members_of(c)) to_members[static_cast<std::size_t>(graph.owner_of(m))].push_back({m, key});
      }
    }
  }
  // The other ranks join with empty lists and receive what belongs to them.
  memberships = exchange_lists(to_members, graph.comm);
  owned_keys = exchange_lists(to_key_owners, graph.comm);
}

namespace {

// The blank-separated layouts split a name at its blanks, as vanso warns.
void warn_of_names_with_blanks(const NameTable& names) {
  for (std::size_t v = 0; v < names.size(); ++v) {
    if (names[static_cast<NodeId>(v)].find_first_of(" \t") == std::string_view::npos) continue;
    report_error_line(
        "!!!Data warning, a node name holds a blank or tab, so the n2c and c2n files cannot be read back "
        "unambiguously; -osoft, -ogexf and -ographml write layouts that can");
    // The warning is printed once, at the first name with a blank.
    return;
  }
}

// "-" stands for standard output.
const char* output_path(const char* path) { return std::strcmp(path, "-") == 0 ? "/dev/stdout" : path; }

}  // namespace

bool finish_on_first_rank(const DistributedGraph& graph, const LabelTable& final_labels, const OutputPaths& paths) {
  const std::vector<std::uint64_t> sizes =
      gather_to_first(std::vector<std::uint64_t>(run_sizes(std::vector<std::uint64_t>(
                          final_labels.offsets.begin(), final_labels.offsets.end()))),
                      graph.comm);
  const std::vector<LabelEntry> entries = gather_to_first(
      std::vector<LabelEntry>(final_labels.entries.begin(), final_labels.entries.end()), graph.comm);
  Graph whole = gathered_graph(graph, true);
  int written = 1;
  if (graph.rank == 0) {
    Algorithm algorithm(&whole);
    // new_labels is rebuilt from the gathered run sizes as a prefix sum over the appended entries.
    algorithm.new_labels.reset(sizes.size());
    algorithm.new_labels.entries.insert(algorithm.new_labels.entries.end(), entries.begin(), entries.end());
    for (std::size_t v = 0; v < sizes.size(); ++v) {
      algorithm.new_labels.offsets[v + 1] = algorithm.new_labels.offsets[v] + sizes[v];
    }
    // Removal comes before splitting, and both run before anything is saved.
    algorithm.removeSubs();
    algorithm.splitDisconnectComs();
    if (paths.n2c || paths.c2n) warn_of_names_with_blanks(whole.id_to_name);
    bool ok = true;
    if (paths.n2c) ok = algorithm.saveResult(output_path(paths.n2c), "n2c") && ok;
    // `&& ok` is placed last, so c2n is still written after n2c fails.
    if (paths.c2n) ok = algorithm.saveResult(output_path(paths.c2n), "c2n") && ok;
    written = ok;
  }
  // Every rank returns rank 0's outcome.
  MPI_Bcast(&written, 1, MPI_INT, 0, graph.comm);
  return written != 0;
}
