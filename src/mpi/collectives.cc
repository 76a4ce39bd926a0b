/*
 * Wraps MPI reductions and transfers of 64-bit counts and of byte buffers of any length. The
 * all-to-all path first trades parcel sizes with MPI_Alltoall. It then asks the caller's room
 * callback for one buffer that holds every incoming part in rank order, posts nonblocking
 * piece-sized receives and sends, and waits for all of them. send_bytes and receive_bytes pair up
 * the same way, sending the length first. The piece size and the sent-byte counter are
 * process-wide state shared by every call.
 */
#include "mpi/collectives.h"

#include <algorithm>
#include <utility>

namespace collectives {

namespace {

// Collective: every rank must call it with the same op, and each rank gets the combined value.
std::uint64_t reduce(MPI_Comm comm, std::uint64_t value, MPI_Op op) {
  std::uint64_t result = 0;
  MPI_Allreduce(&value, &result, 1, MPI_UINT64_T, op, comm);
  return result;
}

// A message carries at most this many bytes, well inside MPI's int counts.
std::uint64_t piece_bytes = std::uint64_t{1} << 30;
// The pieces' own tag, apart from the rough cores' and the writer's messages.
constexpr int kPieceTag = 41;

// Posts the pieces of `bytes` bytes at `at` to or from `peer`.
void post_pieces(bool sending, char* at, std::uint64_t bytes, int peer, MPI_Comm comm,
                 std::vector<MPI_Request>& requests) {
  // Zero bytes post nothing. With piece_bytes 4 and 10 bytes, pieces of 4, 4 and 2 bytes go at
  // offsets 0, 4 and 8. Both ranks must use the same piece_bytes so that each receive matches its
  // send, in order, under kPieceTag.
  for (std::uint64_t done = 0; done < bytes; done += piece_bytes) {
    const int n = static_cast<int>(std::min(piece_bytes, bytes - done));
    requests.emplace_back();
    if (sending) {
      MPI_Isend(at + done, n, MPI_BYTE, peer, kPieceTag, comm, &requests.back());
    } else {
      MPI_Irecv(at + done, n, MPI_BYTE, peer, kPieceTag, comm, &requests.back());
    }
  }
}

}  // namespace

// Clamped to at least 1, since a piece size of 0 would make the piece loops never advance.
void set_piece_bytes(std::uint64_t bytes) { piece_bytes = std::max<std::uint64_t>(bytes, 1); }

std::uint64_t sum(MPI_Comm comm, std::uint64_t value) { return reduce(comm, value, MPI_SUM); }
std::uint64_t min(MPI_Comm comm, std::uint64_t value) { return reduce(comm, value, MPI_MIN); }
std::uint64_t max(MPI_Comm comm, std::uint64_t value) { return reduce(comm, value, MPI_MAX); }

// Example: values 5, 2 and 7 on ranks 0, 1 and 2 give 0, 5 and 7.
std::uint64_t sum_before(MPI_Comm comm, std::uint64_t value) {
  std::uint64_t result = 0;
  MPI_Exscan(&value, &result, 1, MPI_UINT64_T, MPI_SUM, comm);
  int rank = 0;
  MPI_Comm_rank(comm, &rank);
  return rank == 0 ? 0 : result;  // MPI leaves rank 0's undefined
}

void min_each(MPI_Comm comm, std::vector<std::uint64_t>& values) {
  // Every rank must pass a vector of the same length, which is sent as one int count.
  MPI_Allreduce(MPI_IN_PLACE, values.data(), static_cast<int>(values.size()), MPI_UINT64_T, MPI_MIN, comm);
}

std::vector<std::uint64_t> gather_all(MPI_Comm comm, const std::vector<std::uint64_t>& mine) {
  int ranks = 1;
  MPI_Comm_size(comm, &ranks);
  int count = static_cast<int>(mine.size());
  // Counts are gathered first so that each rank can size the result and place each part at the
  // running sum of the earlier counts: counts 2, 0 and 3 give starts 0, 2 and 2, and 5 values in
  // all.
  std::vector<int> counts(static_cast<std::size_t>(ranks)), starts(static_cast<std::size_t>(ranks), 0);
  MPI_Allgather(&count, 1, MPI_INT, counts.data(), 1, MPI_INT, comm);
  for (int r = 1; r < ranks; ++r) starts[r] = starts[r - 1] + counts[r - 1];
  std::vector<std::uint64_t> all(static_cast<std::size_t>(starts.back() + counts.back()));
  MPI_Allgatherv(mine.data(), count, MPI_UINT64_T, all.data(), counts.data(), starts.data(), MPI_UINT64_T, comm);
  return all;
}

std::uint64_t& bytes_sent_to_others() {
  // A function-local static: it starts at 0 on first use, is shared by every exchange in the
  // process, and is returned by reference so that callers can read or set it.
  static std::uint64_t bytes = 0;
  return bytes;
}

bool any_rank(bool mine, MPI_Comm comm) {
  int in = mine ? 1 : 0, out = 0;
  // Logical OR across ranks: true on every rank when at least one rank passed true.
  MPI_Allreduce(&in, &out, 1, MPI_INT, MPI_LOR, comm);
  return out != 0;
}

void exchange_parcels(MPI_Comm comm, const std::vector<Parcel>& parcels, char* (*room)(void*, std::uint64_t),
                      void* room_owner, std::vector<std::uint64_t>* from) {
  int ranks = 1, rank = 0;
  MPI_Comm_size(comm, &ranks);
  MPI_Comm_rank(comm, &rank);
  const auto p = static_cast<std::size_t>(ranks);
  std::vector<std::uint64_t> sizes(p), incoming(p);
  for (std::size_t d = 0; d < p; ++d) sizes[d] = parcels[d].bytes;
  // Each rank learns how many bytes every peer will send it before any data moves, so the room is
  // sized once.
  MPI_Alltoall(sizes.data(), 1, MPI_UINT64_T, incoming.data(), 1, MPI_UINT64_T, comm);
  std::vector<std::uint64_t> offsets(p + 1, 0);
  // Part s starts at the sum of the sizes from the ranks before s: incoming sizes 3, 0 and 5 give
  // offsets 0, 3, 3 and 8.
  for (std::size_t s = 0; s < p; ++s) offsets[s + 1] = offsets[s] + incoming[s];
  char* into = room(room_owner, offsets[p]);
  std::vector<MPI_Request> requests;
  for (std::size_t peer = 0; peer < p; ++peer) {
    if (static_cast<int>(peer) == rank) {
      // The rank's own parcel is copied directly and is not counted as sent to others.
      if (sizes[peer] > 0) std::memcpy(into + offsets[peer], parcels[peer].data, sizes[peer]);
      continue;
    }
    bytes_sent_to_others() += sizes[peer];
    // Every request stays pending until MPI_Waitall, so the parcels' data and the room must stay
    // valid until then.
    post_pieces(false, into + offsets[peer], incoming[peer], static_cast<int>(peer), comm, requests);
    post_pieces(true, const_cast<char*>(parcels[peer].data), sizes[peer], static_cast<int>(peer), comm, requests);
  }
  MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
  // The offsets are in bytes, ranks + 1 of them; the typed wrappers divide them into items.
  if (from) *from = std::move(offsets);
}

void send_bytes(const void* data, std::uint64_t bytes, int dest, int tag, MPI_Comm comm) {
  // The length travels in its own message so that receive_bytes can size the room before the
  // pieces arrive. MPI_Send may block until the receiver takes the message with the same tag.
  MPI_Send(&bytes, 1, MPI_UINT64_T, dest, tag, comm);
  const char* at = static_cast<const char*>(data);
  for (std::uint64_t done = 0; done < bytes; done += piece_bytes) {
    const int n = static_cast<int>(std::min(piece_bytes, bytes - done));
    MPI_Send(at + done, n, MPI_BYTE, dest, tag, comm);
  }
  bytes_sent_to_others() += bytes;
}

void receive_bytes(int source, int tag, MPI_Comm comm, char* (*room)(void*, std::uint64_t), void* room_owner) {
  std::uint64_t bytes = 0;
  MPI_Recv(&bytes, 1, MPI_UINT64_T, source, tag, comm, MPI_STATUS_IGNORE);
  char* into = room(room_owner, bytes);
  // The piece loop must match the sender's, so both ranks need the same piece_bytes.
  for (std::uint64_t done = 0; done < bytes; done += piece_bytes) {
    const int n = static_cast<int>(std::min(piece_bytes, bytes - done));
    MPI_Recv(into + done, n, MPI_BYTE, source, tag, comm, MPI_STATUS_IGNORE);
  }
}

void exchange_bytes(MPI_Comm comm, const char* data, const std::vector<std::uint64_t>& to,
                    char* (*room)(void*, std::uint64_t), void* room_owner, std::vector<std::uint64_t>* from) {
  // `to` holds ranks + 1 ascending byte bounds, and each parcel points into `data` without a copy.
  std::vector<Parcel> parcels(to.size() - 1);
  for (std::size_t d = 0; d < parcels.size(); ++d) parcels[d] = {data + to[d], to[d + 1] - to[d]};
  exchange_parcels(comm, parcels, room, room_owner, from);
}

}  // namespace collectives
