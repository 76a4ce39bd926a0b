/*
 * Splits the input among the ranks as runs of whole lines. Rank 0 opens the input, then broadcasts
 * its kind and size: failed, plain file or stream. For a plain file, each rank takes a byte range
 * moved forward to line starts, and walk_lines and count_lines later read it in place. A stream is
 * read by rank 0 alone, which deals blocks of lines round-robin with rising indexes and ends with
 * a message to each rank. sum_before_each_segment turns per-segment counts into offsets in input
 * order. share_input and sum_before_each_segment are collective.
 */
#include "mpi/input_share.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "input_stream.h"
#include "mpi/collectives.h"

namespace {

// The kind is carried as 64 bits so it fits the two-word broadcast.
enum class InputKind : std::uint64_t { plain_file, stream, failed };

ReadOutcome failure_of(ReadError error, int code) { return {error, 0, std::strerror(code), {}}; }

}  // namespace

// This repeats after short reads and retries on EINTR.
bool read_at(int fd, char* to, std::uint64_t bytes, std::uint64_t at) {
  while (bytes > 0) {
    const ssize_t got = ::pread(fd, to, bytes, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // Setting EIO gives callers a reason when the file ends before the bytes do.
      if (got == 0) errno = EIO;  // the file shrank under us
      return false;
    }
    to += got;
    at += static_cast<std::uint64_t>(got);
    bytes -= static_cast<std::uint64_t>(got);
  }
  return true;
}

namespace {

// Where the first line that starts at or after `at` starts (`size` if none).
bool line_start_at(int fd, std::uint64_t at, std::uint64_t size, std::uint64_t& start) {
  if (at == 0 || at >= size) {
    start = std::min(at, size);
    return true;
  }
  std::vector<char> block(std::size_t{1} << 16);
  // Scanning starts one byte early so a line end at at-1 puts the start exactly at `at`. In
  // "ab\ncd", both at=2 and at=3 give 3.
  for (std::uint64_t from = at - 1; from < size; from += block.size()) {
    const std::uint64_t n = std::min<std::uint64_t>(block.size(), size - from);
    if (!read_at(fd, block.data(), n, from)) return false;
    const void* end = std::memchr(block.data(), '\n', n);
    if (end) {
      start = from + static_cast<std::uint64_t>(static_cast<const char*>(end) - block.data()) + 1;
      return true;
    }
  }
  // With no further line end, the tail belongs to an earlier range and this range is empty.
  start = size;
  return true;
}

// Rank 0 tells how the input is to be read: a regular file whose first
// bytes show no compression is read by every rank in parallel.
InputKind kind_of(int fd, const ReadOptions& options, std::uint64_t& size) {
  struct stat info {};
  // Pipes and other non-regular inputs can only be read from the front.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return InputKind::stream;
  size = static_cast<std::uint64_t>(info.st_size);
  if (!options.detect_compression) return InputKind::plain_file;
  unsigned char first[4] = {};
  const std::uint64_t n = std::min<std::uint64_t>(sizeof first, size);
  if (!read_at(fd, reinterpret_cast<char*>(first), n, 0)) return InputKind::stream;  // let the stream fail
  const bool gzip = n >= 2 && first[0] == 0x1f && first[1] == 0x8b;
  const bool zstd = n >= 4 && first[0] == 0x28 && first[1] == 0xb5 && first[2] == 0x2f && first[3] == 0xfd;
  return gzip || zstd ? InputKind::stream : InputKind::plain_file;
}

void read_my_range(const char* path, int fd, std::uint64_t size, MPI_Comm comm, InputShare& share) {
  int rank = 0, ranks = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &ranks);
  // Rank 0 reuses the descriptor it already opened, and the other ranks open the path themselves.
  if (fd < 0) fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    share.failure = failure_of(ReadError::cannot_open, errno);
    return;
  }
  share.file = OwnedFd(fd);
  // The 128-bit product keeps size*r from overflowing. For example, size 10 with 3 ranks cuts at
  // 0, 3, 6 and 10.
  const auto cut = [&](int r) { return static_cast<std::uint64_t>(static_cast<unsigned __int128>(size) * r / ranks); };
  Segment segment;
  segment.index = static_cast<std::uint64_t>(rank);
  segment.fd = fd;
  // One rank's end and the next rank's begin come from the same cut, so the ranges abut and do not
  // overlap.
  if (!line_start_at(fd, cut(rank), size, segment.begin) || !line_start_at(fd, cut(rank + 1), size, segment.end)) {
    share.failure = failure_of(ReadError::cannot_read, errno);
    segment.end = segment.begin;
  }
  // This keeps the range non-negative after a failure.
  segment.end = std::max(segment.begin, segment.end);
  share.segments.push_back(std::move(segment));
}

constexpr int kSegmentTag = 1, kPieceTag = 2, kEndTag = 3;
constexpr std::uint64_t kPieceBytes = std::uint64_t{1} << 30;

void send_segment(Segment&& segment, int to, MPI_Comm comm, InputShare& mine) {
  // Rank 0's own blocks stay local without any message.
  if (to == 0) {
    mine.segments.push_back(std::move(segment));
    return;
  }
  const std::uint64_t head[2] = {segment.index, segment.text.size()};
  MPI_Send(head, 2, MPI_UINT64_T, to, kSegmentTag, comm);
  // Pieces stay under 1 GiB so each count fits an int.
  for (std::uint64_t done = 0; done < head[1]; done += kPieceBytes) {
    const int n = static_cast<int>(std::min(kPieceBytes, head[1] - done));
    MPI_Send(segment.text.data() + done, n, MPI_BYTE, to, kPieceTag, comm);
  }
}

// Rank 0: reads the stream and deals out whole lines in blocks, the k-th
// block to rank k mod ranks. Bytes after the last line end are the last line,
// unless reading failed: then they were never a line.
void deal_stream(int fd, const ReadOptions& options, const ShareTuning& tuning, MPI_Comm comm, InputShare& share) {
  int ranks = 1;
  MPI_Comm_size(comm, &ranks);
  InputStream input(fd, options.detect_compression);
  // A block size of 0 is treated as 1.
  const std::size_t block = std::max<std::size_t>(tuning.stream_block, 1);
  std::string held;
  std::uint64_t next = 0;
  auto deal = [&](std::size_t bytes) {
    Segment segment{next, held.substr(0, bytes)};
    held.erase(0, bytes);
    send_segment(std::move(segment), static_cast<int>(next % static_cast<std::uint64_t>(ranks)), comm, share);
    ++next;
  };
  std::vector<char> buffer(std::max<std::size_t>(block, 1 << 16));
  for (;;) {
    const std::ptrdiff_t got = input.read(buffer.data(), buffer.size());
    if (got < 0) {
      share.failure = ReadOutcome{input.failed_at_start() ? ReadError::cannot_open : ReadError::cannot_read, 0,
                                  input.reason(), {}};
      // After a failure, the unfinished trailing line is dropped.
      held.erase(held.rfind('\n') == std::string::npos ? 0 : held.rfind('\n') + 1);
      break;
    }
    if (got == 0) break;
    held.append(buffer.data(), static_cast<std::size_t>(got));
    // Lines are dealt only once `block` bytes are held, cut after the last line end. For example,
    // with block 16 and 20 bytes held whose last '\n' is at 17, 18 bytes go out and 2 stay.
    const std::size_t last_end = held.size() >= block ? held.rfind('\n') : std::string::npos;
    if (last_end != std::string::npos) deal(last_end + 1);
  }
  if (!held.empty()) deal(held.size());
  // This ends each receiver's loop, carrying the count of blocks dealt.
  for (int r = 1; r < ranks; ++r) MPI_Send(&next, 1, MPI_UINT64_T, r, kEndTag, comm);
}

void receive_stream(MPI_Comm comm, InputShare& share) {
  for (;;) {
    MPI_Status status;
    // Probing first shows from the tag whether a segment or the end is coming.
    MPI_Probe(0, MPI_ANY_TAG, comm, &status);
    if (status.MPI_TAG == kEndTag) {
      std::uint64_t count = 0;
      // The end message is received so that it is consumed.
      MPI_Recv(&count, 1, MPI_UINT64_T, 0, kEndTag, comm, MPI_STATUS_IGNORE);
      return;
    }
    std::uint64_t head[2] = {};
    MPI_Recv(head, 2, MPI_UINT64_T, 0, kSegmentTag, comm, MPI_STATUS_IGNORE);
    Segment segment{head[0], std::string(head[1], '\0')};
    for (std::uint64_t done = 0; done < head[1]; done += kPieceBytes) {
      const int n = static_cast<int>(std::min(kPieceBytes, head[1] - done));
      MPI_Recv(segment.text.data() + done, n, MPI_BYTE, 0, kPieceTag, comm, MPI_STATUS_IGNORE);
    }
    share.segments.push_back(std::move(segment));
  }
}

}  // namespace

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  // Self-assignment is guarded, and the old descriptor is closed before taking the new one.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

std::uint64_t count_lines(const Segment& segment, bool& failed) {
  if (segment.fd < 0) {
    const std::string& text = segment.text;
    // A last line without a line end counts as well.
    return static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')) + (!text.empty() && text.back() != '\n');
  }
  std::vector<char> block(std::size_t{1} << 20);
  std::uint64_t lines = 0;
  // `last` starts as '\n', so an empty range counts 0.
  char last = '\n';
  for (std::uint64_t at = segment.begin; at < segment.end; at += block.size()) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), segment.end - at));
    if (!read_at(segment.fd, block.data(), n, at)) {
      failed = true;
      // On failure, the lines counted so far are returned with `failed` set.
      return lines;
    }
    lines += static_cast<std::uint64_t>(std::count(block.data(), block.data() + n, '\n'));
    last = block[n - 1];
  }
  return lines + (last != '\n');
}

InputShare share_input(const char* path, const ReadOptions& options, MPI_Comm comm, const ShareTuning& tuning) {
  int rank = 0;
  MPI_Comm_rank(comm, &rank);
  InputShare share;
  const bool standard_input = path != nullptr && std::strcmp(path, "-") == 0;
  int fd = -1;
  // The other ranks' values are overwritten by the broadcast.
  std::uint64_t how[2] = {static_cast<std::uint64_t>(InputKind::stream), 0};  // kind, size
  if (rank == 0) {
    // errno is preset so a null path is reported as ENOENT.
    errno = ENOENT;  // what an absent path is told as
    fd = standard_input ? STDIN_FILENO : path ? ::open(path, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) {
      share.failure = failure_of(ReadError::cannot_open, errno);
      how[0] = static_cast<std::uint64_t>(InputKind::failed);
    } else if (!standard_input && !tuning.stream_every_input) {
      how[0] = static_cast<std::uint64_t>(kind_of(fd, options, how[1]));
    }
  }
  MPI_Bcast(how, 2, MPI_UINT64_T, 0, comm);
  switch (static_cast<InputKind>(how[0])) {
    case InputKind::failed: break;
    case InputKind::plain_file: read_my_range(path, fd, how[1], comm, share); break;
    case InputKind::stream:
      if (rank == 0) {
        deal_stream(fd, options, tuning, comm, share);
        // A plain file's descriptor now belongs to share.file, and standard input stays open.
        if (!standard_input) ::close(fd);
      } else {
        receive_stream(comm, share);
      }
      break;
  }
  return share;
}

std::vector<std::uint64_t> sum_before_each_segment(MPI_Comm comm, const std::vector<Segment>& segments,
                                                   const std::vector<std::uint64_t>& values, std::uint64_t& total) {
  std::vector<std::uint64_t> mine;
  // Values are flattened as (index, value) pairs.
  for (std::size_t s = 0; s < segments.size(); ++s) mine.insert(mine.end(), {segments[s].index, values[s]});
  const std::vector<std::uint64_t> all = collectives::gather_all(comm, mine);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> by_index;
  for (std::size_t k = 0; k + 1 < all.size(); k += 2) by_index.emplace_back(all[k], all[k + 1]);
  // Sorting by index puts the segments in input order. For example, indexes 0,1,2 with counts
  // 5,3,4 give starts 0,5,8 and total 12.
  std::sort(by_index.begin(), by_index.end());
  std::vector<std::uint64_t> starts;
  total = 0;
  for (const auto& [index, count] : by_index) {
    starts.push_back(total);
    total += count;
  }
  std::vector<std::uint64_t> result;
  for (const Segment& segment : segments) {
    // Indexes are unique, so lower_bound finds this segment's own entry.
    const auto at = std::lower_bound(by_index.begin(), by_index.end(), std::make_pair(segment.index, std::uint64_t{0}));
    result.push_back(starts[static_cast<std::size_t>(at - by_index.begin())]);
  }
  return result;
}
