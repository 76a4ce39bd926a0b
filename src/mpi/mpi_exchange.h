// Moving plain values between the ranks: every rank hands each other rank a
// list, and gets back what each sent it, in rank order. Values travel as
// bytes, so any trivially copyable type goes.
#pragma once

#include <mpi.h>

#include <cstdint>
#include <type_traits>
#include <vector>

// Bytes this rank has sent to other ranks so far, for the figures.
inline std::uint64_t& bytes_sent_to_others() {
  static std::uint64_t bytes = 0;
  return bytes;
}

// Receives the next message from `source` with `tag`, whatever its length;
// `type` is the MPI type of T that the sender used.
template <class T>
std::vector<T> receive_whole(int source, int tag, MPI_Comm comm, MPI_Datatype type) {
  static_assert(std::is_trivially_copyable_v<T>);
  MPI_Status status;
  MPI_Probe(source, tag, comm, &status);
  int count = 0;
  MPI_Get_count(&status, type, &count);
  std::vector<T> values(static_cast<std::size_t>(count));
  MPI_Recv(values.data(), count, type, source, tag, comm, MPI_STATUS_IGNORE);
  return values;
}

// Sends out[r] to rank r; returns what every rank sent here, rank 0's list
// first. `from` (when given) gets where each rank's part starts, size ranks + 1.
template <class T>
std::vector<T> exchange_lists(const std::vector<std::vector<T>>& out, MPI_Comm comm,
                        std::vector<std::uint64_t>* from = nullptr) {
  static_assert(std::is_trivially_copyable_v<T>);
  int rank = 0, ranks = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &ranks);
  std::vector<long long> send_counts(ranks), receive_counts(ranks);
  for (int r = 0; r < ranks; ++r) send_counts[r] = static_cast<long long>(out[r].size());
  MPI_Alltoall(send_counts.data(), 1, MPI_LONG_LONG, receive_counts.data(), 1, MPI_LONG_LONG, comm);
  std::vector<T> flat_out;
  std::vector<int> send_bytes(ranks), send_at(ranks), receive_bytes(ranks), receive_at(ranks);
  std::size_t sent = 0, received = 0;
  for (int r = 0; r < ranks; ++r) {
    send_at[r] = static_cast<int>(sent * sizeof(T));
    send_bytes[r] = static_cast<int>(out[r].size() * sizeof(T));
    flat_out.insert(flat_out.end(), out[r].begin(), out[r].end());
    sent += out[r].size();
    if (r != rank) bytes_sent_to_others() += out[r].size() * sizeof(T);
    receive_at[r] = static_cast<int>(received * sizeof(T));
    receive_bytes[r] = static_cast<int>(receive_counts[r] * static_cast<long long>(sizeof(T)));
    received += static_cast<std::size_t>(receive_counts[r]);
  }
  std::vector<T> in(received);
  MPI_Alltoallv(flat_out.data(), send_bytes.data(), send_at.data(), MPI_BYTE, in.data(), receive_bytes.data(),
                receive_at.data(), MPI_BYTE, comm);
  if (from) {
    from->assign(1, 0);
    for (int r = 0; r < ranks; ++r) from->push_back(from->back() + static_cast<std::uint64_t>(receive_counts[r]));
  }
  return in;
}

// Gathers every rank's list on rank 0, in rank order (empty elsewhere).
template <class T>
std::vector<T> gather_to_first(const std::vector<T>& mine, MPI_Comm comm) {
  static_assert(std::is_trivially_copyable_v<T>);
  int rank = 0, ranks = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &ranks);
  int bytes = static_cast<int>(mine.size() * sizeof(T));
  std::vector<int> counts(ranks), at(ranks);
  MPI_Gather(&bytes, 1, MPI_INT, counts.data(), 1, MPI_INT, 0, comm);
  std::size_t total = 0;
  for (int r = 0; r < ranks; ++r) {
    at[r] = static_cast<int>(total);
    total += static_cast<std::size_t>(counts[r]);
  }
  std::vector<T> all(rank == 0 ? total / sizeof(T) : 0);
  if (rank != 0) bytes_sent_to_others() += mine.size() * sizeof(T);
  MPI_Gatherv(mine.data(), bytes, MPI_BYTE, all.data(), counts.data(), at.data(), MPI_BYTE, 0, comm);
  return all;
}

inline bool any_rank(bool mine, MPI_Comm comm) {
  int in = mine ? 1 : 0, out = 0;
  MPI_Allreduce(&in, &out, 1, MPI_INT, MPI_LOR, comm);
  return out != 0;
}
