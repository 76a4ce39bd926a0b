// The distributed reader against the one-process reader, run under mpirun
// with any number of ranks: for every case each rank compares its slice (ids,
// neighbour lists, names) with the same slice of the one-process graph, and
// rank 0 compares the warnings and the error message. Prints one line per
// difference and exits with 1 if there is one.
//
//   mpi_reader_check TEST_DATA_DIR
//
// It also checks the exchange of lists sent in many small pieces.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <mpi.h>

#include "graph_unweighted.h"
#include "mpi/collectives.h"
#include "mpi/distributed_reader.h"
#include "random_graphs.h"
#include "mpi/shared_folder.h"
#include "test_files.h"

namespace {

struct Case {
  std::string name;
  std::string path;
  ReadOptions options;
  DistributedReadTuning tuning;
  // The too-many-names error the one-process reader would give with as few
  // ids as tuning.most_ids: its line, or 0 to expect what it does give.
  std::uint64_t too_many_line = 0;
};

struct Expected {
  Graph graph;
  ReadOutcome outcome;
  std::string warnings;
};

Expected read_one_process(const Case& c) {
  Expected e;
  std::ostringstream warnings;
  const int fd = ::open(c.path.c_str(), O_RDONLY | O_CLOEXEC);
  e.outcome = fd < 0 ? ReadOutcome{ReadError::cannot_open, 0, "No such file or directory", {}}
                     : read_edge_list(fd, e.graph, warnings, {}, c.options);
  if (fd >= 0) ::close(fd);
  e.warnings = warnings.str();
  return e;
}

// Differences in this rank's slice, one line each.
std::vector<std::string> slice_differences(const Graph& expected, const DistributedGraph& got) {
  std::vector<std::string> out;
  const auto p = static_cast<std::size_t>(got.ranks);
  if (got.node_count != expected.node_count) out.push_back("node count " + std::to_string(got.node_count));
  if (got.edge_count != expected.edge_count) out.push_back("edge count " + std::to_string(got.edge_count));
  if (got.owned_begin.size() != p + 1 || got.owned_begin[0] != 0 || got.owned_begin[p] != expected.node_count ||
      !std::is_sorted(got.owned_begin.begin(), got.owned_begin.end())) {
    out.push_back("owned ranges");
    return out;
  }
  const NodeId first = got.first_owned(), end = got.end_owned();
  if (got.offsets.size() != end - first + std::size_t{1} || got.names.size() != end - first) {
    out.push_back("slice sizes");
    return out;
  }
  for (NodeId v = first; v < end && out.size() < 5; ++v) {
    const NeighbourRange want = expected.adjacency[v];
    const NodeId* have = got.targets.data() + got.offsets[v - first];
    const std::size_t degree = got.offsets[v - first + 1] - got.offsets[v - first];
    if (degree != want.size() || !std::equal(want.begin(), want.end(), have)) {
      out.push_back("neighbours of " + std::to_string(v));
    }
    if (got.names[v - first] != expected.id_to_name[v]) out.push_back("name of " + std::to_string(v));
    if (got.owner_of(v) != got.rank) out.push_back("owner of " + std::to_string(v));
  }
  return out;
}

// Runs one case on every rank; false (after printing why) when it differs.
bool check(const Case& c, MPI_Comm comm) {
  const int rank = rank_of(comm);
  const Expected expected = read_one_process(c);
  std::ostringstream warnings;
  const DistributedRead got = read_distributed_outcome(c.path.c_str(), c.options, comm, warnings, c.tuning);
  std::vector<std::string> differences;
  const bool should_fail = expected.outcome.error != ReadError::none;
  if (warnings.str() != (rank == 0 ? expected.warnings : "")) differences.push_back("warnings " + warnings.str());
  if (c.too_many_line != 0) {
    const std::string want = read_error_message({ReadError::too_many_nodes, c.too_many_line, {}, {}}, c.path);
    if (!got.failed || (rank == 0 && got.message != want)) differences.push_back("no error " + want);
  } else if (got.failed != should_fail) {
    differences.push_back(got.failed ? "failed" : "did not fail");
  }
  if (rank == 0 && got.failed && c.too_many_line == 0 && got.message != read_error_message(expected.outcome, c.path)) {
    differences.push_back("message " + got.message + " instead of " + read_error_message(expected.outcome, c.path));
  }
  if (!got.failed && !should_fail) {
    for (std::string& d : slice_differences(expected.graph, got.graph)) differences.push_back(std::move(d));
  }
  for (const std::string& d : differences) std::cerr << "rank " << rank << ", " << c.name << ": " << d << '\n';
  int bad = differences.empty() ? 0 : 1, any = 0;
  MPI_Allreduce(&bad, &any, 1, MPI_INT, MPI_MAX, comm);
  return any == 0;
}

// Edge lists of random names: numbers, or words of 1 to 30 letters, so that
// names cut across the ranks' byte ranges; blanks, tabs or commas, CRLF now
// and then, repeats, self loops and comment-like lines.
std::string random_edges(random_graphs::Rng& rng, std::uint64_t lines, bool words, bool comma) {
  using random_graphs::below;
  const std::uint64_t pool = 1 + below(rng, 3 * lines + 1);
  auto name = [&]() {
    const std::uint64_t k = below(rng, pool);
    if (!words) return std::to_string(k);
    random_graphs::Rng named(k);
    std::string w(1 + below(named, 30), 'a');
    for (char& ch : w) ch = static_cast<char>('a' + below(named, 26));
    return w;
  };
  std::string text;
  for (std::uint64_t i = 0; i < lines; ++i) {
    if (random_graphs::chance(rng, 0.03)) text += "# a comment, b\n";
    const std::string a = name();
    text += a + (comma ? "," : random_graphs::chance(rng, 0.5) ? " " : "\t \t") +
            (random_graphs::chance(rng, 0.05) ? a : name());
    text += random_graphs::chance(rng, 0.1) ? "\r\n" : "\n";
  }
  return text;
}

// Names that are numbers, numbers written another way (leading zeros, 20
// digits) and words, mixed: numbers are found by value and the others by
// hash, and the ids still follow first appearance across both.
std::string mixed_names(random_graphs::Rng& rng, std::uint64_t lines) {
  using random_graphs::below;
  auto name = [&]() {
    const std::uint64_t k = below(rng, 200);
    switch (below(rng, 4)) {
      case 0: return "0" + std::to_string(k);
      case 1: return "1234567890123456789" + std::to_string(k % 10);
      case 2: return "n" + std::to_string(k);
      default: return std::to_string(k);
    }
  };
  std::string text;
  for (std::uint64_t i = 0; i < lines; ++i) text += name() + " " + name() + "\n";
  return text;
}

ReadOptions options_from(const std::string& words) {
  ReadOptions options;
  std::istringstream in(words);
  for (std::string w; in >> w;) {
    if (w == "-twofields") options.two_fields = true;
    if (w == "-comment") in >> options.comment_chars.emplace();
    if (w == "-header") in >> options.header_lines;
  }
  return options;
}

// The messy-input fixtures with their options.
void add_messy_cases(const std::string& data, std::vector<Case>& cases) {
  std::ifstream table(data + "/messy/cases.tsv");
  for (std::string line; std::getline(table, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::istringstream cut(line);
    for (std::string f; std::getline(cut, f, '\t');) fields.push_back(f);
    Case c{"messy: " + fields[0], data + "/messy/" + fields[1], options_from(fields[2] == "-" ? "" : fields[2]), {}};
    cases.push_back(c);
  }
}

// Texts with a small thing to get right at a rank boundary or alone.
std::vector<std::pair<std::string, std::string>> small_texts() {
  return {
      {"empty file", ""},
      {"one line, more ranks than lines", "a b\n"},
      {"two lines without a last line end", "a b\nb c"},
      {"a last line end of CR only", "a,b\nb,c\r"},
      {"a line longer than a rank's range", std::string(5000, 'x') + " y\ny z\nz x\n"},
      {"long lines only", std::string(3000, 'p') + "," + std::string(3000, 'q') + "\n" + std::string(3000, 'q') +
                              ",r\n"},
      {"only self loops", "x x\ny y\n"},
      {"an error on the last line", "a b\nb c\nc d\nd e\ne f\nf g\ng\n"},
      {"an error on the first line", "a\nb c\nc d\nd e\ne f\nf g\n"},
      {"a blank last line", "a,b\nb,c\nc,d\nd,e\ne,f\n\n"},
      {"a warning after an error", "a b\nb c\nc\nd e f\n"},
      {"a warning late", "a b\nb c\nc d\nd e\ne f\nf g\ng h i\nh i j\n"},
      {"comments first", "# one\n# two\n% three\na b\n"},
      {"a comment-like first line", "#a,b\nb,c\n"},
      {"blank lines only", "\n \n\t\n"},
  };
}

// The cases, their texts written into `dir` when `write` (by one rank).
std::vector<Case> cases_in(const std::string& dir, const std::string& data, bool write) {
  std::vector<Case> cases;
  auto add = [&](const std::string& name, const std::string& text, const ReadOptions& options = {}) {
    const std::string path = dir + "/case" + std::to_string(cases.size()) + ".txt";
    if (write) std::ofstream(path, std::ios::binary) << text;
    cases.push_back({name, path, options, {}});
  };
  random_graphs::Rng rng(27);
  for (int i = 0; i < 12; ++i) {
    add("random " + std::to_string(i), random_edges(rng, random_graphs::below(rng, 3000), i % 2 == 1, i % 3 == 0));
  }
  add("mixed names", mixed_names(rng, 1500));
  for (int i = 0; i < 4; ++i) {
    add("names by hash only " + std::to_string(i), random_edges(rng, random_graphs::below(rng, 3000), false, i % 2 == 0));
    cases.back().tuning.numeric_names = false;
  }
  for (const auto& [name, text] : small_texts()) {
    add(name, text);
    add(name + ", -twofields -comment #%", text, options_from("-twofields -comment #%"));
    add(name + ", -header 2", text, options_from("-header 2"));
  }
  // Six names where five ids are all there are: the sixth's line, unless an
  // error comes before it.
  const std::pair<const char*, std::uint64_t> too_many[] = {
      {"a b\nc d\ne f\ng h\n", 3}, {"a b\nc d\nb c\ne f\ng\n", 4}, {"a b\nc d\ne\nf g\n", 0},
      {"a b\nb a\nc d\nd c\ne e\ne a\nf g\n", 7}, {"a b\nc d\ne a\nf\n", 0}};
  for (const auto& [text, line] : too_many) {
    add(std::string("too many names: ") + text, text);
    cases.back().tuning.most_ids = 5;
    cases.back().too_many_line = line;
  }
  add_messy_cases(data, cases);
  for (const char* road : {"road.txt.gz", "road.zst", "road_members.gz", "road_corrupt.gz", "road_truncated.zst",
                           "road_crlf.txt", "road_snap.txt", "road_blank.txt"}) {
    cases.push_back({std::string("fixture ") + road, data + "/" + road, {}, {}});
  }
  cases.push_back({"no such file", dir + "/absent.txt", {}, {}});
  cases.push_back({"a directory", dir, {}, {}});
  // Everything once more as one rank reads and hands out compressed input,
  // in blocks small enough that each rank gets several.
  const std::size_t read_directly = cases.size();
  for (std::size_t k = 0; k < read_directly; ++k) {
    Case c = cases[k];
    c.name += ", handed out";
    c.tuning.share.stream_every_input = true;
    c.tuning.share.stream_block = 1 + k % 97;
    cases.push_back(c);
  }
  return cases;
}

// --read PATH: read_distributed itself, which ends the process on failure;
// on success rank 0 prints the counts.
int read_only(const char* path, MPI_Comm comm) {
  const DistributedGraph graph = read_distributed(path, ReadOptions{}, comm);
  if (rank_of(comm) == 0) std::cout << graph.node_count << " nodes, " << graph.edge_count << " edges\n";
  MPI_Finalize();
  return 0;
}

// The exchange of lists in pieces of a few bytes, as lists past MPI's int
// counts go: rank s sends rank d (s + 2d) % 5 * 97 values (some none), each
// telling sender, receiver and place, and every value arrives in order.
bool check_exchange_in_pieces(MPI_Comm comm) {
  int rank = 0, ranks = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &ranks);
  const auto value = [](int s, int d, std::size_t i) { return std::uint64_t(s) << 48 | std::uint64_t(d) << 32 | i; };
  const auto count = [](int s, int d) { return static_cast<std::size_t>((s + 2 * d) % 5 * 97); };
  std::vector<std::vector<std::uint64_t>> out(static_cast<std::size_t>(ranks));
  for (int d = 0; d < ranks; ++d) {
    for (std::size_t i = 0; i < count(rank, d); ++i) out[static_cast<std::size_t>(d)].push_back(value(rank, d, i));
  }
  collectives::set_piece_bytes(24);  // three values, and never a whole list
  std::vector<std::uint64_t> from;
  const std::vector<std::uint64_t> in = collectives::exchange_lists(out, comm, &from);
  collectives::set_piece_bytes(std::uint64_t{1} << 30);
  bool same = from.size() == static_cast<std::size_t>(ranks) + 1 && from.back() == in.size();
  for (int s = 0; same && s < ranks; ++s) {
    same = from[static_cast<std::size_t>(s) + 1] - from[static_cast<std::size_t>(s)] == count(s, rank);
    for (std::size_t i = 0; same && i < count(s, rank); ++i) same = in[from[static_cast<std::size_t>(s)] + i] == value(s, rank, i);
  }
  if (!same) std::cout << "rank " << rank << ": the exchange in pieces lost or moved values\n";
  return !collectives::any_rank(!same, comm);
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  const MPI_Comm comm = MPI_COMM_WORLD;
  if (argc == 3 && std::string(argv[1]) == "--read") return read_only(argv[2], comm);
  if (argc != 2) {
    std::cerr << "usage: mpi_reader_check TEST_DATA_DIR | --read PATH\n";
    MPI_Abort(comm, 2);
  }
  // One folder for all ranks: rank 0's, written before the others read.
  std::unique_ptr<TempDir> dir;
  const std::string path = shared_folder(comm, dir);
  const std::vector<Case> cases = cases_in(path, argv[1], dir != nullptr);
  MPI_Barrier(comm);
  int failures = 0;
  for (const Case& c : cases) failures += check(c, comm) ? 0 : 1;
  failures += check_exchange_in_pieces(comm) ? 0 : 1;
  if (rank_of(comm) == 0) std::cout << cases.size() - failures << " of " << cases.size() << " cases agree\n";
  dir.reset();
  MPI_Finalize();
  return failures == 0 ? 0 : 1;
}
