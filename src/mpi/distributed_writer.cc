/*
 * Writes the "n2c" and "c2n" result files of a distributed run by having each rank format its own
 * lines and rank 0 write them into one file. To build those lines, nodes' community labels and
 * members' names are first exchanged with their owning ranks. Rank 0 then opens the file through
 * write_file_atomically and broadcasts whether it opened. Only then do the other ranks send their
 * parts, each announced by a 64-bit size and sent in chunks. A final status broadcast gives every
 * rank the same answer. Every function here is collective, so all ranks must call write_results
 * with the same paths.
 */
#include "mpi/distributed_writer.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "failure.h"
#include "messages.h"
#include "mpi/collectives.h"
#include "output_sink.h"

using collectives::any_rank;
using collectives::exchange_lists;

namespace {

constexpr int kPartTag = 27;
constexpr std::size_t kMessageBytes = std::size_t{1} << 30;  // below MPI's int counts

// The receiver must split the data the same way as the sender. For example, a part of 2.5 GiB goes
// as the size followed by pieces of 1, 1 and 0.5 GiB.
void send_part(const std::string& part, MPI_Comm comm) {
  std::uint64_t size = part.size();
  // Every message goes to rank 0 under one tag, so MPI's ordering between a pair of ranks keeps
  // the size ahead of its pieces.
  MPI_Send(&size, 1, MPI_UINT64_T, 0, kPartTag, comm);
  for (std::size_t at = 0; at < part.size(); at += kMessageBytes) {
    const int bytes = static_cast<int>(std::min(kMessageBytes, part.size() - at));
    MPI_Send(part.data() + at, bytes, MPI_CHAR, 0, kPartTag, comm);
  }
}

// Rank 0: every other rank's part `phase` after its own, in rank order;
// everything is received even once writing failed, so no rank waits.
bool write_phase(int fd, const std::string& own, int ranks, MPI_Comm comm) {
  FdDrain drain{fd};
  drain(own);
  std::string part;
  for (int r = 1; r < ranks; ++r) {
    std::uint64_t size = 0;
    MPI_Recv(&size, 1, MPI_UINT64_T, r, kPartTag, comm, MPI_STATUS_IGNORE);
    // The buffer is reused for each rank and sized to that rank's announced size, so an empty part
    // sends and receives no pieces.
    part.resize(size);
    // This loop mirrors the chunking in send_part, so the counts match message for message.
    for (std::size_t at = 0; at < size; at += kMessageBytes) {
      const int bytes = static_cast<int>(std::min<std::uint64_t>(kMessageBytes, size - at));
      MPI_Recv(part.data() + at, bytes, MPI_CHAR, r, kPartTag, comm, MPI_STATUS_IGNORE);
    }
    drain(part);
  }
  return !drain.failed;
}

// Writes the parts (each phase: all ranks' in order) into `path`, reporting
// on rank 0 as saveResult does; true on every rank when it was written.
bool stream_file(const DistributedGraph& graph, const std::string& path, const std::vector<std::string>& parts) {
  // The flag is raised only inside the callback, so it stays 0 when the file could not be opened.
  int opened = 0;
  int status = static_cast<int>(FileStatus::ok);
  if (graph.rank == 0) {
    status = static_cast<int>(write_file_atomically(path, [&](int fd) {
      opened = 1;
      // Broadcasting here lets the other ranks start sending only once the file is open.
      MPI_Bcast(&opened, 1, MPI_INT, 0, graph.comm);
      bool ok = true;
      // write_phase is called before `&& ok` is tested, so later phases are still received after a
      // failed write.
      for (const std::string& own : parts) ok = write_phase(fd, own, graph.ranks, graph.comm) && ok;
      return ok;
    }));
    // If the callback never ran, this sends the matching 0, so each rank takes part in exactly one
    // broadcast of `opened`.
    if (!opened) MPI_Bcast(&opened, 1, MPI_INT, 0, graph.comm);
  } else {
    MPI_Bcast(&opened, 1, MPI_INT, 0, graph.comm);
    if (opened) {
      for (const std::string& own : parts) send_part(own, graph.comm);
    }
  }
  // Only rank 0 knows the outcome, and sharing it makes every rank return the same result.
  MPI_Bcast(&status, 1, MPI_INT, 0, graph.comm);
  if (graph.rank == 0 && status == static_cast<int>(FileStatus::cannot_open)) {
    report_error_line(messages::cannot_open_file(path, unwritable_reason(path)));
  }
  if (graph.rank == 0 && status == static_cast<int>(FileStatus::cannot_write)) {
    report_error_line(messages::cannot_write_file(path, {}));
  }
  return status == static_cast<int>(FileStatus::ok);
}

// Gives one empty outgoing list per rank, as exchange_lists takes them.
std::vector<std::vector<std::uint32_t>> per_rank(const DistributedGraph& graph) {
  return std::vector<std::vector<std::uint32_t>>(static_cast<std::size_t>(graph.ranks));
}

// This rank's "n2c" lines: each owned node's name, then the labels of the
// communities holding it, ascending, which their owners send.
std::string n2c_part(const DistributedGraph& graph, const CommunityMap& owned) {
  // Each member of an owned community is sent as the pair (node, label) to the rank owning that
  // node.
  std::vector<std::vector<std::uint32_t>> out = per_rank(graph);
  for (std::size_t c = 0; c < owned.size(); ++c) {
    for (const NodeId* m = owned.members_begin(c); m != owned.members_end(c); ++m) {
      auto& to = out[static_cast<std::size_t>(graph.owner_of(*m))];
      to.insert(to.end(), {*m, owned.label(c)});
    }
  }
  const std::vector<std::uint32_t> in = exchange_lists(out, graph.comm);
  std::vector<std::pair<NodeId, Label>> pairs;
  for (std::size_t at = 0; at < in.size(); at += 2) pairs.push_back({in[at], in[at + 1]});
  // Sorting orders the pairs by node, then by label, so each node's labels come out ascending and
  // the nodes in owned order.
  std::sort(pairs.begin(), pairs.end());
  return format_with([&](auto& sink) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < graph.names.size(); ++i) {
      sink.append(graph.names[i]);
      // The pairs are walked in step with this rank's names. For example, with first_owned 100 and
      // pairs (100,3),(100,7),(102,1), the lines are "n100 3 7", "n101" and "n102 1". A node in no
      // community gets its name alone.
      for (; at < pairs.size() && pairs[at].first == graph.first_owned() + i; ++at) {
        sink.append_char(' ');
        sink.append_number(pairs[at].second);
      }
      sink.append_char('\n');
    }
  });
}

// The names of `ids` (per rank, the ids that rank owns), from their owners,
// in the order asked, as one buffer and where each name ends.
struct Names {
  // All the names laid end to end.
  std::vector<char> bytes;
  // The cumulative end of each name in `bytes`. For example, "ab" and "c" give bytes "abc" and
  // ends {2, 3}.
  std::vector<std::uint64_t> ends;
};
std::vector<Names> names_of(const DistributedGraph& graph, const std::vector<std::vector<std::uint32_t>>& ids) {
  std::vector<std::uint64_t> from;
  // `from` gives, for each asking rank, where its ids begin in `asked`.
  const std::vector<std::uint32_t> asked = exchange_lists(ids, graph.comm, &from);
  std::vector<std::vector<char>> answers(static_cast<std::size_t>(graph.ranks));
  for (std::size_t r = 0; r + 1 < from.size(); ++r) {
    for (std::uint64_t q = from[r]; q < from[r + 1]; ++q) {
      // Asked ids must be owned here, since they index this rank's names relative to first_owned.
      const std::string& name = graph.names[asked[q] - graph.first_owned()];
      const std::uint64_t size = name.size();
      const char* size_bytes = reinterpret_cast<const char*>(&size);
      // Each answer is an 8-byte size in the host's byte order followed by the name's bytes. It is
      // decoded the same way below.
      answers[r].insert(answers[r].end(), size_bytes, size_bytes + sizeof size);
      answers[r].insert(answers[r].end(), name.begin(), name.end());
    }
  }
  std::vector<std::uint64_t> answer_from;
  const std::vector<char> in = exchange_lists(answers, graph.comm, &answer_from);
  std::vector<Names> names(static_cast<std::size_t>(graph.ranks));
  for (std::size_t r = 0; r + 1 < answer_from.size(); ++r) {
    // This walks one rank's answers: read the size, copy that many bytes, then record the new end.
    for (std::uint64_t at = answer_from[r]; at < answer_from[r + 1];) {
      std::uint64_t size = 0;
      std::copy(in.data() + at, in.data() + at + sizeof size, reinterpret_cast<char*>(&size));
      at += sizeof size;
      names[r].bytes.insert(names[r].bytes.end(), in.data() + at, in.data() + at + size);
      names[r].ends.push_back(names[r].bytes.size());
      at += size;
    }
  }
  return names;
}

// This rank's "c2n" lines, in two parts: its kept communities (labels below
// node_count), then its pieces; each line the members' names in stored
// order, each followed by a blank.
std::vector<std::string> c2n_parts(const DistributedGraph& graph, const CommunityMap& owned) {
  std::vector<std::vector<std::uint32_t>> ids = per_rank(graph);
  for (std::size_t c = 0; c < owned.size(); ++c) {
    for (const NodeId* m = owned.members_begin(c); m != owned.members_end(c); ++m) {
      ids[static_cast<std::size_t>(graph.owner_of(*m))].push_back(*m);
    }
  }
  // Names come back per owning rank in the order they were asked, which is member order over all
  // communities.
  const std::vector<Names> names = names_of(graph, ids);
  // next[r] counts how many of rank r's answered names have been taken so far, and both passes
  // share it.
  std::vector<std::uint64_t> next(names.size(), 0);
  std::vector<std::string> parts(2);
  for (int piece_part = 0; piece_part < 2; ++piece_part) {
    parts[static_cast<std::size_t>(piece_part)] = format_with([&](auto& sink) {
      for (std::size_t c = 0; c < owned.size(); ++c) {
        // Pass 0 keeps labels below node_count and pass 1 keeps the rest.
        if ((owned.label(c) >= graph.node_count) != (piece_part == 1)) continue;
        for (const NodeId* m = owned.members_begin(c); m != owned.members_end(c); ++m) {
          const std::size_t r = static_cast<std::size_t>(graph.owner_of(*m));
          const std::uint64_t k = next[r]++;
          // Name k spans from ends[k-1], or from 0 for the first name, up to ends[k].
          const std::uint64_t begin = k == 0 ? 0 : names[r].ends[k - 1];
          sink.append(std::string_view(names[r].bytes.data() + begin, names[r].ends[k] - begin));
          sink.append_char(' ');
        }
        sink.append_char('\n');
      }
    });
  }
  return parts;
}

bool any_name_with_blanks(const DistributedGraph& graph) {
  bool mine = false;
  // Both a blank and a tab count.
  for (const std::string& name : graph.names) mine = mine || name.find_first_of(" \t") != std::string::npos;
  // Every rank has to take part in this reduction, even though only rank 0 reports.
  return any_rank(mine, graph.comm);
}

}  // namespace

bool write_results(const DistributedGraph& graph, const CommunityMap& owned, const char* n2c_path,
                   const char* c2n_path) {
  // The collective check comes before the rank test, so every rank joins it. Testing the rank
  // first would leave rank 0 alone in the reduction.
  if ((n2c_path || c2n_path) && any_name_with_blanks(graph) && graph.rank == 0) {
    report_error_line(messages::names_with_blanks_warning());
  }
  bool written = true;
  // `&& written` is placed last, so c2n is still written after n2c fails. The same paths on all
  // ranks keep the collectives matched.
  if (n2c_path) written = stream_file(graph, n2c_path, {n2c_part(graph, owned)}) && written;
  if (c2n_path) written = stream_file(graph, c2n_path, c2n_parts(graph, owned)) && written;
  return written;
}
