#include "mpi/name_ids.h"

#include <algorithm>
#include <utility>

#include "mpi/collectives.h"

using collectives::Outbox;

int name_owner(std::uint64_t hash, int ranks) {
  // The low half: the name index's slots are chosen by the high one.
  return static_cast<int>(((hash & 0xFFFFFFFFu) * static_cast<std::uint64_t>(ranks)) >> 32);
}

namespace {

struct Context {
  MPI_Comm comm;
  int ranks;
  std::vector<int> owner;  // by local id
};

// What a hash owner keeps of the names sent to it.
struct OwnedNames {
  NameTable names;
  NameIndex index;
  std::vector<std::uint64_t> first_line;  // by owned name
  std::vector<NodeId> of_request;         // the owned name of each request received, in order
  std::vector<std::uint64_t> request_line;  // and the line it came with
  std::vector<std::uint64_t> from;        // requests per sender: offsets, ranks + 1
};

// Round 1: every local name, with the line it first stands on here, to its owner.
OwnedNames send_names(const Context& c, const LocalRead& read) {
  const std::size_t count = read.name_line.size();
  Outbox<char> box(c.ranks);
  for (std::size_t i = 0; i < count; ++i) box.count(c.owner[i], 12 + read.names[static_cast<NodeId>(i)].size());
  box.open();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view name = read.names[static_cast<NodeId>(i)];
    char* at = box.room(c.owner[i], 12 + name.size());
    collectives::put(at, read.name_line[i]);
    collectives::put(at, static_cast<std::uint32_t>(name.size()));
    std::memcpy(at, name.data(), name.size());
  }
  std::vector<std::uint64_t> byte_from;
  const std::vector<char> received = box.send(c.comm, &byte_from);
  OwnedNames owned;
  owned.from.assign(1, 0);
  for (std::size_t s = 0; s + 1 < byte_from.size(); ++s) {
    for (const char* at = received.data() + byte_from[s]; at < received.data() + byte_from[s + 1];) {
      const auto line = collectives::take<std::uint64_t>(at);
      const auto size = collectives::take<std::uint32_t>(at);
      const std::string_view name(at, size);
      at += size;
      const NodeId id = *owned.index.find_or_insert(name, hash_name(name), owned.names);
      if (id == owned.first_line.size()) owned.first_line.push_back(line);
      owned.first_line[id] = std::min(owned.first_line[id], line);
      owned.of_request.push_back(id);
      owned.request_line.push_back(line);
    }
    owned.from.push_back(owned.of_request.size());
  }
  return owned;
}

// Sends `values[k]` for request k back to the rank that made it, and returns
// what this rank's own requests got, by local id.
template <class T>
std::vector<T> answer(const Context& c, const OwnedNames& owned, const std::vector<T>& values) {
  const std::vector<T> answers = collectives::exchange(c.comm, values, owned.from);
  // Answers come owner by owner, each in the order of the requests made to it.
  std::vector<std::uint64_t> cursor(static_cast<std::size_t>(c.ranks) + 1, 0);
  for (const int o : c.owner) ++cursor[static_cast<std::size_t>(o) + 1];
  for (std::size_t d = 1; d < cursor.size(); ++d) cursor[d] += cursor[d - 1];
  std::vector<T> mine(c.owner.size());
  for (std::size_t i = 0; i < c.owner.size(); ++i) mine[i] = answers[cursor[static_cast<std::size_t>(c.owner[i])]++];
  return mine;
}

// Round 3 and 4: the first appearances' ids to the owners, and every name's id back.
std::vector<NodeId> spread_ids(const Context& c, const OwnedNames& owned, const std::vector<std::uint8_t>& won,
                               const NameIds& ids) {
  Outbox<NodeId> box(c.ranks);
  for (std::size_t i = 0; i < c.owner.size(); ++i) {
    if (ids.first_here[i]) box.count(c.owner[i]);
  }
  box.open();
  for (std::size_t i = 0; i < c.owner.size(); ++i) {
    if (ids.first_here[i]) box.place(c.owner[i], ids.global[i]);
  }
  const std::vector<NodeId> firsts = box.send(c.comm);
  // A sender's ids come in the order of its requests that won.
  std::vector<NodeId> of_owned(owned.first_line.size());
  std::size_t next = 0;
  for (std::size_t k = 0; k < owned.of_request.size(); ++k) {
    if (won[k]) of_owned[owned.of_request[k]] = firsts[next++];
  }
  std::vector<NodeId> of_request(owned.of_request.size());
  for (std::size_t k = 0; k < of_request.size(); ++k) of_request[k] = of_owned[owned.of_request[k]];
  return answer(c, owned, of_request);
}

// Numbers this rank's first appearances; sets node_count and too_many_line.
void number_first_appearances(const Context& c, const LocalRead& read, const std::vector<Segment>& segments,
                              std::uint64_t most_ids, NameIds& ids) {
  const std::size_t count = read.name_line.size();
  std::vector<std::uint64_t> firsts(segments.size(), 0);
  for (std::size_t i = 0; i < count; ++i) firsts[read.name_segment[i]] += ids.first_here[i];
  std::vector<std::uint64_t> next = sum_before_each_segment(c.comm, segments, firsts, ids.node_count);
  std::uint64_t too_many_line = kNoLine;
  std::vector<std::uint64_t> global(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    if (!ids.first_here[i]) continue;
    global[i] = next[read.name_segment[i]]++;
    if (global[i] == most_ids) too_many_line = read.name_line[i];
  }
  ids.too_many_line = collectives::min(c.comm, too_many_line);
  if (ids.too_many_line != kNoLine) return;
  ids.global.assign(global.begin(), global.end());
}

}  // namespace

NameIds number_names(MPI_Comm comm, const LocalRead& read, const std::vector<Segment>& segments,
                     std::uint64_t most_ids) {
  Context c{comm, 1, {}};
  MPI_Comm_size(comm, &c.ranks);
  const std::size_t count = read.name_line.size();
  c.owner.resize(count);
  for (std::size_t i = 0; i < count; ++i) c.owner[i] = name_owner(hash_name(read.names[static_cast<NodeId>(i)]), c.ranks);
  const OwnedNames owned = send_names(c, read);
  // The one request whose line is the name's first: each line is one rank's.
  std::vector<std::uint8_t> won(owned.of_request.size());
  for (std::size_t k = 0; k < won.size(); ++k) won[k] = owned.request_line[k] == owned.first_line[owned.of_request[k]];
  NameIds ids;
  const std::vector<std::uint8_t> first_here = answer(c, owned, won);
  ids.first_here.assign(first_here.begin(), first_here.end());
  number_first_appearances(c, read, segments, most_ids, ids);
  if (ids.too_many_line == kNoLine) ids.global = spread_ids(c, owned, won, ids);
  return ids;
}
