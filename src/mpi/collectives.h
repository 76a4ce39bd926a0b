// Moving values between the ranks, for every phase: sums and minima of
// 64-bit counts, and all-to-all exchanges of arrays or lists of any size
// (MPI's own counts are int, so large parcels go in pieces). Values travel
// as bytes, so any trivially copyable type goes.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include <mpi.h>

namespace collectives {

std::uint64_t sum(MPI_Comm comm, std::uint64_t value);
std::uint64_t min(MPI_Comm comm, std::uint64_t value);
std::uint64_t max(MPI_Comm comm, std::uint64_t value);
// The sum over the ranks before this one (0 on rank 0).
std::uint64_t sum_before(MPI_Comm comm, std::uint64_t value);
// Element-wise minimum of equally long arrays, in place.
void min_each(MPI_Comm comm, std::vector<std::uint64_t>& values);
// Every rank's values, one after the other in rank order.
std::vector<std::uint64_t> gather_all(MPI_Comm comm, const std::vector<std::uint64_t>& mine);

// The largest message the exchanges send (1 GiB); tests lower it to send
// small parcels in many pieces.
void set_piece_bytes(std::uint64_t bytes);

// Bytes this rank has sent to other ranks so far, for the figures.
std::uint64_t& bytes_sent_to_others();

// What goes to one rank: `bytes` bytes from `data`.
struct Parcel {
  const char* data = nullptr;
  std::uint64_t bytes = 0;
};

// Sends parcels[d] to rank d. What every rank sent here goes, rank by rank,
// into the room that `room(room_owner, total bytes)` gives; `from` (if given)
// receives the offsets of each sender's part, ranks + 1 of them. The parcels
// are sent from where they lie, with no copy.
void exchange_parcels(MPI_Comm comm, const std::vector<Parcel>& parcels, char* (*room)(void*, std::uint64_t),
                      void* room_owner, std::vector<std::uint64_t>* from);

// Sends bytes [to[d], to[d + 1]) of `data` to rank d, as exchange_parcels.
void exchange_bytes(MPI_Comm comm, const char* data, const std::vector<std::uint64_t>& to, char* (*room)(void*, std::uint64_t),
                    void* room_owner, std::vector<std::uint64_t>* from);

// Room for `bytes` bytes at the end of a vector of T, which it grows.
template <class T>
char* room_in(void* owner, std::uint64_t bytes) {
  auto& out = *static_cast<std::vector<T>*>(owner);
  out.resize(bytes / sizeof(T));
  return reinterpret_cast<char*>(out.data());
}

template <class T>
void offsets_in_items(std::vector<std::uint64_t>* from) {
  if (!from) return;
  for (std::uint64_t& offset : *from) offset /= sizeof(T);
}

// The same for arrays of plain values: elements [to[d], to[d + 1]) go to d.
template <class T>
std::vector<T> exchange(MPI_Comm comm, const std::vector<T>& data, const std::vector<std::uint64_t>& to,
                        std::vector<std::uint64_t>* from = nullptr) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::vector<std::uint64_t> byte_to(to.size());
  for (std::size_t d = 0; d < to.size(); ++d) byte_to[d] = to[d] * sizeof(T);
  std::vector<T> received;
  exchange_bytes(comm, reinterpret_cast<const char*>(data.data()), byte_to, room_in<T>, &received, from);
  offsets_in_items<T>(from);
  return received;
}

// Sends out[r] to rank r; returns what every rank sent here, rank 0's list
// first. `from` (when given) gets where each rank's part starts, size ranks + 1.
template <class T>
std::vector<T> exchange_lists(const std::vector<std::vector<T>>& out, MPI_Comm comm,
                              std::vector<std::uint64_t>* from = nullptr) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::vector<Parcel> parcels(out.size());
  for (std::size_t r = 0; r < out.size(); ++r) {
    parcels[r] = {reinterpret_cast<const char*>(out[r].data()), out[r].size() * sizeof(T)};
  }
  std::vector<T> received;
  exchange_parcels(comm, parcels, room_in<T>, &received, from);
  offsets_in_items<T>(from);
  return received;
}

// The same, taking the lists: what was sent is freed before the caller
// goes on, and with one rank its own list comes back with no copy.
template <class T>
std::vector<T> exchange_lists(std::vector<std::vector<T>>&& out, MPI_Comm comm,
                              std::vector<std::uint64_t>* from = nullptr) {
  if (out.size() == 1) {
    if (from) *from = {0, out[0].size()};
    std::vector<T> mine = std::move(out[0]);
    std::vector<std::vector<T>>().swap(out);
    return mine;
  }
  std::vector<T> received = exchange_lists(static_cast<const std::vector<std::vector<T>>&>(out), comm, from);
  std::vector<std::vector<T>>().swap(out);
  return received;
}

// One message of any length from one rank to another, for the rough cores'
// token: its length in bytes goes first as a 64-bit number, then the bytes
// in pieces, all under `tag` (MPI keeps a sender's messages of one tag in
// order). A turn's marks can outgrow MPI's int counts on a large graph.
void send_bytes(const void* data, std::uint64_t bytes, int dest, int tag, MPI_Comm comm);
void receive_bytes(int source, int tag, MPI_Comm comm, char* (*room)(void*, std::uint64_t), void* room_owner);

template <class T>
void send_whole(const std::vector<T>& values, int dest, int tag, MPI_Comm comm) {
  static_assert(std::is_trivially_copyable_v<T>);
  send_bytes(values.data(), values.size() * sizeof(T), dest, tag, comm);
}

// What send_whole sent from `source` with `tag`.
template <class T>
std::vector<T> receive_whole(int source, int tag, MPI_Comm comm) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::vector<T> values;
  receive_bytes(source, tag, comm, room_in<T>, &values);
  return values;
}

bool any_rank(bool mine, MPI_Comm comm);

// Items bound for ranks, laid out rank by rank in one array: count each
// item's rank first (count), then place every item (place) in the same order.
template <class T>
class Outbox {
 public:
  explicit Outbox(int ranks) : to_(static_cast<std::size_t>(ranks) + 1, 0) {}
  void count(int rank, std::uint64_t items = 1) { to_[static_cast<std::size_t>(rank) + 1] += items; }
  // After the counts, before the first place().
  void open() {
    for (std::size_t d = 1; d < to_.size(); ++d) to_[d] += to_[d - 1];
    cursor_.assign(to_.begin(), to_.end() - 1);
    items_.resize(to_.back());
  }
  void place(int rank, const T& item) { items_[cursor_[static_cast<std::size_t>(rank)]++] = item; }
  T* room(int rank, std::uint64_t items) {
    T* at = items_.data() + cursor_[static_cast<std::size_t>(rank)];
    cursor_[static_cast<std::size_t>(rank)] += items;
    return at;
  }
  std::vector<T> send(MPI_Comm comm, std::vector<std::uint64_t>* from = nullptr) {
    if (to_.size() == 2) {  // one rank: nothing to send, and no copy to make
      if (from) *from = to_;
      return std::move(items_);
    }
    std::vector<T> received = exchange(comm, items_, to_, from);
    std::vector<T>().swap(items_);
    return received;
  }

 private:
  std::vector<std::uint64_t> to_;
  std::vector<std::uint64_t> cursor_;
  std::vector<T> items_;
};

// Bytes a value takes in a byte parcel, and putting it there / taking it out.
template <class T>
void put(char*& at, const T& value) {
  std::memcpy(at, &value, sizeof(T));
  at += sizeof(T);
}
template <class T>
T take(const char*& at) {
  T value;
  std::memcpy(&value, at, sizeof(T));
  at += sizeof(T);
  return value;
}

}  // namespace collectives
