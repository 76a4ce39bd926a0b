#include "input_stream.h"

#include <isa-l/igzip_lib.h>
#include <fcntl.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace {

constexpr std::size_t kCompressedBlock = std::size_t{1} << 20;
constexpr std::size_t kDecodedBlock = std::size_t{1} << 20;
// Decoded blocks waiting for the parser: enough to ride out its pauses
// (resolving names, growing the buffer), little enough to hold no more than
// a few megabytes.
constexpr std::size_t kBlocksAhead = 4;

const char* const kTruncated = "the compressed data ends too early";

// The descriptor's bytes for a decoder: first those read to tell the format.
// It reads a duplicate of the descriptor, its own to close, so a decoding
// thread that outlives the reader never reads a number reused meanwhile.
class CompressedBytes {
 public:
  CompressedBytes(int fd, const std::string& prefix, std::shared_ptr<std::atomic<std::uint64_t>> counted)
      : fd_(::fcntl(fd, F_DUPFD_CLOEXEC, 0)), buffer_(kCompressedBlock), counted_(std::move(counted)) {
    std::memcpy(buffer_.data(), prefix.data(), prefix.size());
    held_ = prefix.size();
  }
  ~CompressedBytes() {
    if (fd_ >= 0) ::close(fd_);
  }
  CompressedBytes(CompressedBytes&& other) noexcept
      : fd_(other.fd_), buffer_(std::move(other.buffer_)), held_(other.held_), counted_(std::move(other.counted_)) {
    other.fd_ = -1;
  }
  CompressedBytes& operator=(CompressedBytes&&) = delete;
  // The next stretch of input, empty at its end; false on a read error.
  bool next(const std::uint8_t*& data, std::size_t& size, std::string& reason) {
    if (held_ > 0) {
      data = buffer_.data();
      size = held_;
      held_ = 0;
      return true;
    }
    if (fd_ < 0) {
      reason = "no descriptor left to read it";
      return false;
    }
    for (;;) {
      const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        reason = std::strerror(errno);
        return false;
      }
      counted_->fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
      data = buffer_.data();
      size = static_cast<std::size_t>(got);
      return true;
    }
  }

 private:
  int fd_;
  std::vector<std::uint8_t> buffer_;
  std::size_t held_ = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> counted_;
};

const char* isal_reason(int code) {
  switch (code) {
    case ISAL_INVALID_BLOCK: return "invalid deflate block";
    case ISAL_INVALID_SYMBOL: return "invalid deflate code";
    case ISAL_INVALID_LOOKBACK: return "invalid back-reference distance";
    case ISAL_INVALID_WRAPPER: return "invalid gzip header";
    case ISAL_UNSUPPORTED_METHOD: return "unsupported compression method";
    case ISAL_INCORRECT_CHECKSUM: return "checksum mismatch";
    case ISAL_NEED_DICT: return "a preset dictionary is needed";
    default: return "corrupt gzip data";
  }
}

// gzip with ISA-L's inflate, member after member, as pigz and bgzip write
// them; each member's checksum is verified.
class GzipDecoder : public Decoder {
 public:
  explicit GzipDecoder(CompressedBytes input) : input_(std::move(input)) { start_member(); }

  std::ptrdiff_t decode(char* out, std::size_t room) override {
    state_.next_out = reinterpret_cast<std::uint8_t*>(out);
    state_.avail_out = static_cast<std::uint32_t>(std::min<std::size_t>(room, UINT32_MAX));
    const std::uint32_t wanted = state_.avail_out;
    while (state_.avail_out > 0 && !finished_) {
      if (state_.avail_in == 0 && !input_ended_ && !refill()) return -1;
      if (member_done_) {
        if (state_.avail_in == 0) {
          finished_ = true;  // the input ended right after a member
          break;
        }
        start_member();
      }
      const std::uint32_t out_before = state_.avail_out, in_before = state_.avail_in;
      const int code = isal_inflate(&state_);
      if (code < 0) {
        reason_ = isal_reason(code);
        return -1;
      }
      if (state_.block_state == ISAL_BLOCK_FINISH) {
        member_done_ = true;
      } else if (state_.avail_out == out_before && state_.avail_in == in_before) {
        // No progress: all input is in and the member is still open.
        reason_ = input_ended_ ? kTruncated : "corrupt gzip data";
        return -1;
      }
    }
    return static_cast<std::ptrdiff_t>(wanted - state_.avail_out);
  }

 private:
  bool refill() {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    if (!input_.next(data, size, reason_)) return false;
    input_ended_ = size == 0;
    state_.next_in = const_cast<std::uint8_t*>(data);
    state_.avail_in = static_cast<std::uint32_t>(size);
    return true;
  }
  // A fresh state for the next member; initialising clears the buffers too.
  void start_member() {
    std::uint8_t* const next_in = state_.next_in;
    const std::uint32_t avail_in = state_.avail_in;
    std::uint8_t* const next_out = state_.next_out;
    const std::uint32_t avail_out = state_.avail_out;
    isal_inflate_init(&state_);
    state_.crc_flag = ISAL_GZIP;
    state_.next_in = next_in;
    state_.avail_in = avail_in;
    state_.next_out = next_out;
    state_.avail_out = avail_out;
    member_done_ = false;
  }

  CompressedBytes input_;
  inflate_state state_{};
  bool input_ended_ = false;
  bool member_done_ = false;
  bool finished_ = false;
};

// zstd, frame after frame, with the library's streaming decoder.
class ZstdDecoder : public Decoder {
 public:
  explicit ZstdDecoder(CompressedBytes input) : input_(std::move(input)), stream_(ZSTD_createDStream()) {
    if (stream_ == nullptr) throw std::bad_alloc();
  }
  ~ZstdDecoder() override { ZSTD_freeDStream(stream_); }

  std::ptrdiff_t decode(char* out, std::size_t room) override {
    ZSTD_outBuffer output{out, room, 0};
    while (output.pos < output.size && !finished_) {
      if (in_.pos == in_.size && !input_ended_) {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        if (!input_.next(data, size, reason_)) return -1;
        input_ended_ = size == 0;
        in_ = {data, size, 0};
      }
      const std::size_t out_before = output.pos, in_before = in_.pos;
      const std::size_t hint = ZSTD_decompressStream(stream_, &output, &in_);
      if (ZSTD_isError(hint)) {
        reason_ = ZSTD_getErrorName(hint);
        return -1;
      }
      const bool progressed = output.pos != out_before || in_.pos != in_before;
      if (progressed) frame_open_ = hint != 0;
      if (!progressed) {
        // No progress: all input is in, and a frame may still be open.
        if (!input_ended_ || frame_open_) {
          reason_ = input_ended_ ? kTruncated : "corrupt zstd data";
          return -1;
        }
        finished_ = true;
      }
    }
    return static_cast<std::ptrdiff_t>(output.pos);
  }

 private:
  CompressedBytes input_;
  ZSTD_DStream* stream_;
  ZSTD_inBuffer in_{nullptr, 0, 0};
  bool input_ended_ = false;
  bool frame_open_ = false;
  bool finished_ = false;
};

InputFormat format_of(const std::string& first) {
  auto starts_with = [&first](std::initializer_list<unsigned char> magic) {
    return first.size() >= magic.size() &&
           std::equal(magic.begin(), magic.end(), first.begin(),
                      [](unsigned char m, char c) { return m == static_cast<unsigned char>(c); });
  };
  if (starts_with({0x1f, 0x8b})) return InputFormat::gzip;
  if (starts_with({0x28, 0xb5, 0x2f, 0xfd})) return InputFormat::zstd;
  return InputFormat::plain;
}

}  // namespace

// Decoded blocks handed from the decoding thread to the reader.
struct InputStream::Decoding {
  explicit Decoding(std::unique_ptr<Decoder> d) : decoder(std::move(d)) {}
  void run();

  std::unique_ptr<Decoder> decoder;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::vector<char>> ready;
  std::vector<std::vector<char>> spare;
  bool done = false;      // the decoder reached the end or failed
  bool failed = false;
  bool stopping = false;  // the reader gave up: the thread should end
};

void InputStream::Decoding::run() {
  for (;;) {
    std::vector<char> block;
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [this] { return stopping || ready.size() < kBlocksAhead; });
      if (stopping) return;
      if (!spare.empty()) {
        block = std::move(spare.back());
        spare.pop_back();
      }
    }
    block.resize(kDecodedBlock);
    const std::ptrdiff_t got = decoder->decode(block.data(), block.size());
    std::lock_guard<std::mutex> lock(mutex);
    if (got > 0) {
      block.resize(static_cast<std::size_t>(got));
      ready.push_back(std::move(block));
    } else {
      done = true;
      failed = got < 0;
    }
    changed.notify_all();
    if (done) return;
  }
}

std::string decompression_libraries() {
  // ISA-L tells no version of its own.
  return std::string("ISA-L igzip (gzip), zstd ") + ZSTD_versionString();
}

InputStream::InputStream(int fd, bool detect_compression)
    : fd_(fd), detect_compression_(detect_compression),
      raw_bytes_read_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

InputStream::~InputStream() {
  if (!worker_.joinable()) return;
  bool done;
  {
    std::lock_guard<std::mutex> lock(decoding_->mutex);
    decoding_->stopping = true;
    done = decoding_->done;
  }
  decoding_->changed.notify_all();
  // A thread still decoding may be waiting on a pipe that stays open: let it
  // end by itself, holding its share of the state.
  if (done) {
    worker_.join();
  } else {
    worker_.detach();
  }
}

// Reads the first bytes, enough to tell the format (fewer only when the input
// is shorter), and starts the decoder when it is compressed.
bool InputStream::start() {
  started_ = true;
  constexpr std::size_t kMagicBytes = 4;
  char first[kMagicBytes];
  std::size_t have = 0;
  while (have < (detect_compression_ ? kMagicBytes : 1)) {
    const ssize_t got = ::read(fd_, first + have, kMagicBytes - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      failed_at_start_ = have == 0;
      reason_ = std::strerror(errno);
      return false;
    }
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  *raw_bytes_read_ += have;
  prefix_.assign(first, have);
  format_ = detect_compression_ ? format_of(prefix_) : InputFormat::plain;
  if (format_ == InputFormat::plain) return true;

  CompressedBytes input(fd_, prefix_, raw_bytes_read_);
  prefix_.clear();
  std::unique_ptr<Decoder> decoder;
  if (format_ == InputFormat::gzip) {
    decoder = std::make_unique<GzipDecoder>(std::move(input));
  } else {
    decoder = std::make_unique<ZstdDecoder>(std::move(input));
  }
  decoding_ = std::make_shared<Decoding>(std::move(decoder));
  try {
    worker_ = std::thread([decoding = decoding_] { decoding->run(); });
  } catch (const std::system_error&) {
    // No thread to spare (a process limit): decode on this one instead.
  }
  return true;
}

std::ptrdiff_t InputStream::read(char* to, std::size_t room) {
  if (!started_ && !start()) return -1;
  if (prefix_taken_ < prefix_.size()) {
    const std::size_t n = std::min(room, prefix_.size() - prefix_taken_);
    std::memcpy(to, prefix_.data() + prefix_taken_, n);
    prefix_taken_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }
  if (decoding_) return read_decoded(to, room);
  for (;;) {
    const ssize_t got = ::read(fd_, to, room);
    if (got < 0 && errno == EINTR) continue;
    if (got > 0) *raw_bytes_read_ += static_cast<std::uint64_t>(got);
    if (got < 0) reason_ = std::strerror(errno);
    return got;
  }
}

std::ptrdiff_t InputStream::read_decoded(char* to, std::size_t room) {
  Decoding& d = *decoding_;
  if (!worker_.joinable()) {
    const std::ptrdiff_t got = d.decoder->decode(to, room);
    if (got < 0) reason_ = d.decoder->reason();
    return got;
  }
  if (current_taken_ == current_.size()) {
    std::unique_lock<std::mutex> lock(d.mutex);
    if (current_.capacity() > 0) d.spare.push_back(std::move(current_));
    current_.clear();
    current_taken_ = 0;
    d.changed.wait(lock, [&d] { return !d.ready.empty() || d.done; });
    if (d.ready.empty()) {
      if (!d.failed) return 0;
      reason_ = d.decoder->reason();
      return -1;
    }
    current_ = std::move(d.ready.front());
    d.ready.pop_front();
    d.changed.notify_all();
  }
  const std::size_t n = std::min(room, current_.size() - current_taken_);
  std::memcpy(to, current_.data() + current_taken_, n);
  current_taken_ += n;
  return static_cast<std::ptrdiff_t>(n);
}

bool InputStream::drain() {
  std::vector<char> scratch(kDecodedBlock);
  for (;;) {
    const std::ptrdiff_t got = read(scratch.data(), scratch.size());
    if (got <= 0) return got == 0;
  }
}
