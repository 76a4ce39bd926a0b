#include "mpi/ghost_layout.h"

#include <algorithm>

GhostLayout build_ghost_layout(const DistributedGraph& graph) {
  GhostLayout layout;
  const NodeId first = graph.first_owned(), end = graph.end_owned();
  layout.owned = end - first;
  for (NodeId w : graph.targets) {
    if (w < first || w >= end) layout.ghosts.push_back(w);
  }
  std::sort(layout.ghosts.begin(), layout.ghosts.end());
  layout.ghosts.erase(std::unique(layout.ghosts.begin(), layout.ghosts.end()), layout.ghosts.end());
  layout.ghosts.shrink_to_fit();  // it held every remote entry, repeats and all
  layout.ghosts_from.assign(static_cast<std::size_t>(graph.ranks) + 1, 0);
  for (int r = 0; r <= graph.ranks; ++r) {
    const NodeId start = graph.owned_begin[static_cast<std::size_t>(r)];
    layout.ghosts_from[static_cast<std::size_t>(r)] = static_cast<std::uint64_t>(
        std::lower_bound(layout.ghosts.begin(), layout.ghosts.end(), start) - layout.ghosts.begin());
  }
  layout.local_targets.resize(graph.targets.size());
  for (std::size_t e = 0; e < graph.targets.size(); ++e) {
    const NodeId w = graph.targets[e];
    layout.local_targets[e] =
        w >= first && w < end
            ? w - first
            : static_cast<std::uint32_t>(layout.owned + static_cast<std::size_t>(std::lower_bound(
                                                            layout.ghosts.begin(), layout.ghosts.end(), w) -
                                                        layout.ghosts.begin()));
  }
  // A node goes to each other rank owning one of its neighbours; neighbours
  // ascend, so their owners do too, and one search finds each owner's range.
  layout.send_nodes.assign(static_cast<std::size_t>(graph.ranks), {});
  for (std::size_t i = 0; i < layout.owned && !layout.ghosts.empty(); ++i) {
    NodeId owner_end = 0;  // where the last owner's range ends
    for (std::uint64_t e = graph.offsets[i]; e < graph.offsets[i + 1]; ++e) {
      const NodeId w = graph.targets[e];
      if ((w >= first && w < end) || w < owner_end) continue;
      const int r = graph.owner_of(w);
      owner_end = graph.owned_begin[static_cast<std::size_t>(r) + 1];
      layout.send_nodes[static_cast<std::size_t>(r)].push_back(static_cast<std::uint32_t>(i));
    }
  }
  return layout;
}
