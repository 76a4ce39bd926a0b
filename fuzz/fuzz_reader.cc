// The edge-list reader on arbitrary bytes, both ways in, against the
// reference reader: the same names, ids, neighbour lists, edge count,
// warnings and error. The first byte picks the reader's tuning: the block
// size of the descriptor reader, so that small inputs also have lines
// straddling reads and a buffer that has to grow, and the edge chunk, so that
// they also build their lists on several threads; its top bit asks for the
// line options, which the next byte chooses: a comment character (the byte
// after it) in its lowest bit, two fields in the next, up to three header
// lines in the two above, and in the next two the plain lookup of names
// that are numbers and the lists scattered rather than built in place. The
// rest is the input. Input
// that starts like gzip or zstd goes to the decompressors, which must fail
// cleanly or not at all; it is also read as plain bytes against the
// reference.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "fuzz_bytes.h"
#include "graph_unweighted.h"
#include "reference_reader.h"

namespace {

const std::size_t kBlocks[] = {ReadTuning().block_size, 1, 2, 3, 4, 5, 7, 8, 13, 16, 31, 64, 100, 256, 1000, 4096};
// Fuzz inputs never fill a chunk of the usual size; 4096 stands for it, as
// it takes the same one-chunk path without a large allocation per input.
constexpr std::size_t kEdgeChunks[] = {4096, 1, 2, 3, 5, 8, 17, 64};

void expect_same(const ReferenceRead& expected, const Graph& graph, const ReadOutcome& outcome,
                 const std::string& warnings, const std::string& which, const ReadTuning& tuning,
                 std::string_view text) {
  const std::string difference = reference_difference(expected, graph, outcome, warnings);
  if (!difference.empty()) {
    mismatch(which + " (block " + std::to_string(tuning.block_size) + ", edge chunk " +
             std::to_string(tuning.edge_chunk) + "): " + difference + "\ninput " + escaped(text));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzBytes in(data, size);
  const std::uint8_t choice = in.byte();
  ReadTuning tuning;
  tuning.block_size = kBlocks[choice % 16];
  tuning.edge_chunk = kEdgeChunks[choice / 16 % 8];
  ReadOptions options;
  if (choice & 128) {
    const std::uint8_t lines = in.byte();
    if (lines & 1) options.comment_chars = std::string(1, static_cast<char>(in.byte()));
    options.two_fields = (lines & 2) != 0;
    options.header_lines = (lines >> 2) & 3;
    tuning.numeric_names = (lines & 16) == 0;
    tuning.build_in_place = (lines & 32) == 0;
    tuning.quick_number_lines = (lines & 64) == 0;
    if (lines & 128) {
      const std::uint8_t lists = in.byte();
      tuning.compact_number_batches = (lists & 1) == 0;
      tuning.move_edge_pages = (lists & 2) == 0;
      tuning.fill_on_two_lanes = (lists & 4) == 0;
    }
  }
  const std::string_view text = in.rest();
  const ReferenceRead expected = reference_read(text, options);

  {
    Graph graph;
    std::ostringstream warnings;
    const ReadOutcome outcome = read_edge_list(text, graph, warnings, tuning, options);
    expect_same(expected, graph, outcome, warnings.str(), "text reader", tuning, text);
  }

  const int fd = ::memfd_create("edges", MFD_CLOEXEC);
  if (fd < 0) mismatch("no memory file");
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      ::lseek(fd, 0, SEEK_SET) != 0) {
    mismatch("cannot fill the memory file");
  }
  const bool compressed = (text.size() >= 2 && text.substr(0, 2) == "\x1f\x8b") ||
                          (text.size() >= 4 && text.substr(0, 4) == "\x28\xb5\x2f\xfd");
  if (compressed) {
    Graph graph;
    std::ostringstream warnings;
    const ReadOutcome outcome = read_edge_list(fd, graph, warnings, tuning, options);
    if (outcome.error == ReadError::cannot_read && outcome.reason.empty()) {
      mismatch("a decoder failed without a reason");
    }
    if (::lseek(fd, 0, SEEK_SET) != 0) mismatch("cannot rewind the memory file");
    options.detect_compression = false;
  }
  {
    Graph graph;
    std::ostringstream warnings;
    const ReadOutcome outcome = read_edge_list(fd, graph, warnings, tuning, options);
    expect_same(expected, graph, outcome, warnings.str(), "descriptor reader", tuning, text);
  }
  ::close(fd);
  return 0;
}
