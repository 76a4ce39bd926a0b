// Each rank's share of the input's bytes, cut at line ends. A plain regular
// file is read in parallel: rank r takes the lines whose first byte lies in
// the r-th of `ranks` equal byte ranges. Compressed input and standard input
// can only be read from the front, so rank 0 reads (and decompresses) them
// and hands the lines out in blocks, one rank after another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <mpi.h>

#include "graph_unweighted.h"  // ReadOptions, ReadOutcome

// A run of whole lines; `index` orders the segments of all ranks as the
// lines stand in the input. Lines handed out are held in `text`; a rank's
// range of a plain file is read where it stands, a block at a time.
struct Segment {
  std::uint64_t index = 0;
  std::string text;
  int fd = -1;  // when set, the lines are bytes [begin, end) of this file
  std::uint64_t begin = 0, end = 0;
};

// A descriptor closed with the share that reads it.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  ~OwnedFd();
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

struct InputShare {
  std::vector<Segment> segments;  // in input order
  OwnedFd file;                   // what file segments read
  // Opening or reading failed on this rank (cannot_open, cannot_read): the
  // input is not to be read, whatever the lines say.
  std::optional<ReadOutcome> failure;
};

struct ShareTuning {
  std::size_t stream_block = std::size_t{16} << 20;  // bytes of whole lines per block handed out
  bool stream_every_input = false;  // tests: a plain file too is read by rank 0 and handed out
};

// Collective: every rank of `comm` calls it with the same arguments.
InputShare share_input(const char* path, const ReadOptions& options, MPI_Comm comm, const ShareTuning& tuning = {});

// Collective: for each of this rank's segments, the sum of `values` (one per
// segment) over the segments of all ranks before it in input order; `total`
// gets the sum over all.
std::vector<std::uint64_t> sum_before_each_segment(MPI_Comm comm, const std::vector<Segment>& segments,
                                                   const std::vector<std::uint64_t>& values, std::uint64_t& total);

// Calls visit(text, number) for each line of `text` (without its line end),
// counting `number` up from its value; false when visit stopped it.
template <class Visit>
bool for_each_line(std::string_view text, std::uint64_t& number, Visit visit) {
  for (std::size_t start = 0; start < text.size(); ++number) {
    const std::size_t end = text.find('\n', start);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end;
    std::size_t length = stop - start;
    if (end != std::string_view::npos && length > 0 && text[end - 1] == '\r') --length;
    if (!visit(text.substr(start, length), number)) return false;
    start = stop + 1;
  }
  return true;
}

// Reads `bytes` bytes at `at` of `fd`; false (errno set) when that fails.
bool read_at(int fd, char* to, std::uint64_t bytes, std::uint64_t at);

enum class Walk { done, stopped, failed };

// Calls visit(text, number) for each line of the segment, numbered from
// `first`, and before_move() whenever the bytes under the lines visited so
// far are about to change, and at the end (views of them are valid until
// then). A file segment whose reading fails gives Walk::failed, errno set.
template <class Visit, class BeforeMove>
Walk walk_lines(const Segment& segment, std::uint64_t first, Visit visit, BeforeMove before_move) {
  std::uint64_t number = first;
  if (segment.fd < 0) {
    const bool done = for_each_line(segment.text, number, visit);
    before_move();
    return done ? Walk::done : Walk::stopped;
  }
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  std::string buffer;
  for (std::uint64_t at = segment.begin; at < segment.end;) {
    const std::size_t held = buffer.size();
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, segment.end - at));
    buffer.resize(held + n);
    if (!read_at(segment.fd, buffer.data() + held, n, at)) return Walk::failed;
    at += n;
    const std::size_t last_end = at == segment.end ? buffer.size() - 1 : buffer.rfind('\n');
    if (last_end == std::string::npos || last_end < held) continue;  // a line longer than the block
    const bool going = for_each_line(std::string_view(buffer.data(), last_end + 1), number, visit);
    before_move();
    if (!going) return Walk::stopped;
    buffer.erase(0, last_end + 1);
  }
  return Walk::done;
}

// The segment's lines (a last one without a line end counts).
std::uint64_t count_lines(const Segment& segment, bool& failed);
