// The bytes of an edge list as the parser sees them: decompressed when they
// come compressed. gzip (every member of a multi-member file) and zstd are
// told by their first bytes, whatever the file is called, and are
// decompressed as a stream in a thread of their own, so the parser works on
// one block while the next is decompressed and the whole input is never held
// at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

enum class InputFormat { plain, gzip, zstd };

// The decompression libraries and their versions, for -version.
std::string decompression_libraries();

// Turns compressed bytes into plain ones, block by block.
class Decoder {
 public:
  virtual ~Decoder() = default;
  // Fills `out` with up to `room` decompressed bytes and returns how many:
  // fewer than `room` only at the end of the data, 0 once it is over, -1 on
  // corrupt or truncated data (reason() then says why).
  virtual std::ptrdiff_t decode(char* out, std::size_t room) = 0;
  const std::string& reason() const { return reason_; }

 protected:
  std::string reason_;
};

class InputStream {
 public:
  // Reads `fd`, which stays open and owned by the caller. `detect_compression`
  // false takes every byte as it is.
  explicit InputStream(int fd, bool detect_compression = true);
  ~InputStream();
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  // Up to `room` bytes into `to`: the count, 0 at the end, -1 on failure.
  std::ptrdiff_t read(char* to, std::size_t room);

  // Reads to the end without keeping anything; false when that fails. After
  // a data error in compressed input this tells whether the data was corrupt,
  // which would have caused it: a damaged block can decode to plausible bytes
  // that only the checksum at the end of the member shows to be wrong.
  bool drain();

  // After a failure: whether it came before any byte could be read (the
  // input could not be opened, in effect), and why it failed.
  bool failed_at_start() const { return failed_at_start_; }
  const std::string& reason() const { return reason_; }
  InputFormat format() const { return format_; }
  // Bytes taken from the descriptor so far (compressed ones, if it is).
  std::uint64_t raw_bytes_read() const { return raw_bytes_read_->load(std::memory_order_relaxed); }

 private:
  struct Decoding;
  bool start();
  std::ptrdiff_t read_decoded(char* to, std::size_t room);

  int fd_;
  bool detect_compression_;
  bool started_ = false;
  InputFormat format_ = InputFormat::plain;
  std::string prefix_;  // bytes read to tell the format, not yet handed out
  std::size_t prefix_taken_ = 0;
  bool failed_at_start_ = false;
  std::string reason_;
  std::shared_ptr<std::atomic<std::uint64_t>> raw_bytes_read_;
  // Shared with the decoding thread, which may outlive the stream when the
  // reader stops early while the thread waits on a slow pipe.
  std::shared_ptr<Decoding> decoding_;
  std::thread worker_;
  std::vector<char> current_;  // the block being handed out
  std::size_t current_taken_ = 0;
};
