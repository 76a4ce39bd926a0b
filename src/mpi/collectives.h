// The few collective steps the distributed reader is made of: sums and
// minima of 64-bit counts, and an all-to-all exchange of arrays of any size
// (MPI's own counts are int, so large parcels go in pieces).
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

// Sends bytes [to[d], to[d + 1]) of `data` to rank d and returns what every
// rank sent here, rank by rank; `from` (if given) receives the offsets of
// each sender's part, ranks + 1 of them.
void exchange_bytes(MPI_Comm comm, const char* data, const std::vector<std::uint64_t>& to, char* (*room)(void*, std::uint64_t),
                    void* room_owner, std::vector<std::uint64_t>* from);

// The same for arrays of plain values: elements [to[d], to[d + 1]) go to d.
template <class T>
std::vector<T> exchange(MPI_Comm comm, const std::vector<T>& data, const std::vector<std::uint64_t>& to,
                        std::vector<std::uint64_t>* from = nullptr) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::vector<std::uint64_t> byte_to(to.size());
  for (std::size_t d = 0; d < to.size(); ++d) byte_to[d] = to[d] * sizeof(T);
  std::vector<T> received;
  auto room = [](void* owner, std::uint64_t bytes) {
    auto& out = *static_cast<std::vector<T>*>(owner);
    out.resize(bytes / sizeof(T));
    return reinterpret_cast<char*>(out.data());
  };
  exchange_bytes(comm, reinterpret_cast<const char*>(data.data()), byte_to, room, &received, from);
  if (from) {
    for (std::uint64_t& offset : *from) offset /= sizeof(T);
  }
  return received;
}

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
