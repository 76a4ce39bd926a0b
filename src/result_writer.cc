// The two result layouts, written through a large buffer; the file itself
// is replaced atomically (atomic_file).
#include "result_writer.h"

#include <vector>

#include "atomic_file.h"
#include "output_sink.h"

namespace {

// One line per community, in the map's order: each member's name followed by a blank, so a
// non-empty line ends in a blank before its newline and an empty community gives an empty line.
template <class Sink>
void write_c2n(const CommunityMap& coms, const NameTable& names, Sink& sink) {
  for (std::size_t c = 0; c < coms.size(); ++c) {
    for (const NodeId* m = coms.members_begin(c); m != coms.members_end(c); ++m) {
      sink.append(names[*m]);
      sink.append_char(' ');
    }
    sink.append_char('\n');
  }
}

// One pass over the memberships builds every node's label list, ascending
// because communities are walked in ascending label order.
template <class Sink>
void write_n2c(const CommunityMap& coms, const NameTable& names, std::uint32_t node_count,
               Sink& sink) {
  // A counting sort of the memberships by node: the first pass counts each node's memberships into
  // begin[v + 1], and the prefix sum turns the counts into offsets, so node v's labels lie in
  // [begin[v], begin[v + 1]). With node 0 in two communities and node 1 in one, the counts 0, 2, 1
  // become 0, 2, 3.
  std::vector<std::uint64_t> begin(std::size_t{node_count} + 1, 0);
  for (std::size_t c = 0; c < coms.size(); ++c) {
    for (const NodeId* m = coms.members_begin(c); m != coms.members_end(c); ++m) ++begin[*m + 1];
  }
  for (std::size_t v = 0; v < node_count; ++v) begin[v + 1] += begin[v];
  std::vector<Label> node_labels(begin[node_count]);
  // A write cursor per node, starting at its offset; after the second pass cursor[v] has reached
  // begin[v + 1].
  std::vector<std::uint64_t> cursor(begin.begin(), begin.end() - 1);
  for (std::size_t c = 0; c < coms.size(); ++c) {
    for (const NodeId* m = coms.members_begin(c); m != coms.members_end(c); ++m) {
      node_labels[cursor[*m]++] = coms.label(c);
    }
  }
  // Every node gets a line, and a node in no community gets just its name; here the blank comes
  // before each label, so lines carry no trailing blank.
  for (std::size_t v = 0; v < node_count; ++v) {
    sink.append(names[static_cast<NodeId>(v)]);
    for (std::uint64_t e = begin[v]; e < begin[v + 1]; ++e) {
      sink.append_char(' ');
      sink.append_number(node_labels[e]);
    }
    sink.append_char('\n');
  }
}

enum class Layout { c2n, n2c, unknown };

Layout layout_of(const std::string& type) {
  if (type == "c2n") return Layout::c2n;
  if (type == "n2c") return Layout::n2c;
  return Layout::unknown;
}

// Writes the layout to `fd`; false when any write failed.
bool write_layout(int fd, Layout layout, const CommunityMap& coms, const NameTable& names,
                  std::uint32_t node_count) {
  return write_with(fd, [&](auto& sink) {
    if (layout == Layout::c2n) write_c2n(coms, names, sink);
    if (layout == Layout::n2c) write_n2c(coms, names, node_count, sink);
  });
}

}  // namespace

std::string format_c2n(const CommunityMap& coms, const NameTable& names) {
  return format_with([&](auto& sink) { write_c2n(coms, names, sink); });
}

std::string format_n2c(const CommunityMap& coms, const NameTable& names,
                       std::uint32_t node_count) {
  return format_with([&](auto& sink) { write_n2c(coms, names, node_count, sink); });
}

WriteStatus write_result_file(const std::string& path, const std::string& type,
                              const CommunityMap& coms, const NameTable& names,
                              std::uint32_t node_count) {
  const Layout layout = layout_of(type);
  // An unknown layout still creates (or empties) the file, and says so.
  const FileStatus status = write_file_atomically(path, [&](int fd) {
    // The || short-circuits: an unknown layout never calls write_layout and reports success, so
    // the file is replaced by an empty one.
    return layout == Layout::unknown || write_layout(fd, layout, coms, names, node_count);
  });
  // Failures to open or write come first; unknown_type is reported only once the empty file is in
  // place.
  switch (status) {
    case FileStatus::cannot_open: return WriteStatus::cannot_open;
    case FileStatus::cannot_write: return WriteStatus::cannot_write;
    case FileStatus::ok: break;
  }
  return layout == Layout::unknown ? WriteStatus::unknown_type : WriteStatus::ok;
}
