// vanso-mpi against vanso, byte for byte: both result files, both streams
// and the exit status, with 1 to 4 ranks on one machine (oversubscribed),
// on the goldens, a seeded sample of every family of random graphs, several
// thresholds and thread counts, and the failures.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "random_graphs.h"
#include "test_files.h"

using namespace random_graphs;

namespace {

const std::string kData = VANSO_TEST_DATA;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Writes the graph as an edge list, ids as names, in edge order.
void write_edges(const EdgeListGraph& g, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  for (const auto& [a, b] : g.edges) out << a << ' ' << b << '\n';
}

struct Outcome {
  RunResult run;
  std::string n2c, c2n;
};

// Runs vanso (ranks 0) or vanso-mpi under mpirun with that many ranks; the
// words {dir} in `args` become the run's own folder, so that the two runs'
// files and messages name the same paths.
Outcome run(int ranks, std::vector<std::string> args, const TempDir& dir) {
  std::filesystem::remove(dir / "out.n2c");
  std::filesystem::remove(dir / "out.c2n");
  RunOptions options;
  options.cwd = dir.path();
  std::vector<std::string> words;
  if (ranks == 0) {
    options.binary = VANSO_BINARY;
  } else {
    // --quiet: mpirun adds no lines of its own when a rank exits with 1.
    options.binary = VANSO_MPIEXEC;
    words = {"--quiet", "--oversubscribe", "-np", std::to_string(ranks)};
    if (::geteuid() == 0) words.push_back("--allow-run-as-root");
    words.push_back(VANSO_MPI_BINARY);
  }
  words.insert(words.end(), args.begin(), args.end());
  Outcome outcome;
  outcome.run = run_program(words, options);
  outcome.n2c = read_file(dir / "out.n2c");
  outcome.c2n = read_file(dir / "out.c2n");
  return outcome;
}

// Every rank count gives what vanso gives; `what` names the case.
void expect_same_as_vanso(const std::vector<std::string>& args, const TempDir& dir, const std::string& what,
                          int most_ranks = 4) {
  const Outcome one = run(0, args, dir);
  for (int ranks = 1; ranks <= most_ranks; ++ranks) {
    const Outcome many = run(ranks, args, dir);
    SCOPED_TRACE(what + " with " + std::to_string(ranks) + " ranks");
    EXPECT_EQ(many.run.exit_code, one.run.exit_code);
    EXPECT_EQ(many.run.out, one.run.out);
    EXPECT_EQ(many.run.err, one.run.err);
    EXPECT_TRUE(many.n2c == one.n2c) << "n2c differs";
    EXPECT_TRUE(many.c2n == one.c2n) << "c2n differs";
  }
}

const std::vector<std::string> kBothOutputs = {"-on2c", "out.n2c", "-oc2n", "out.c2n"};

std::vector<std::string> with_outputs(std::vector<std::string> args) {
  args.insert(args.end(), kBothOutputs.begin(), kBothOutputs.end());
  return args;
}

TEST(MpiRun, Goldens) {
  TempDir dir;
  for (const char* graph : {"/../../examples/karate.txt", "/road.txt", "/road_crlf.txt"}) {
    for (const char* threads : {"1", "2"}) {
      expect_same_as_vanso(with_outputs({"-t", threads, "-i", kData + graph}), dir,
                           std::string(graph) + " -t " + threads);
    }
  }
  // And the golden files themselves, through vanso-mpi alone.
  const Outcome karate = run(3, with_outputs({"-i", kData + "/../../examples/karate.txt"}), dir);
  EXPECT_EQ(karate.n2c, read_file(std::string(VANSO_TEST_EXPECTED) + "/karate.n2c"));
  EXPECT_EQ(karate.c2n, read_file(std::string(VANSO_TEST_EXPECTED) + "/karate.c2n"));
}

struct Family {
  const char* name;
  std::uint64_t seed;
  std::function<EdgeListGraph(Rng&)> make;
};
// Test listings show the family's name, not its bytes.
void PrintTo(const Family& family, std::ostream* out) { *out << family.name; }

std::uint32_t size_between(Rng& rng, std::uint32_t low, std::uint32_t high) {
  return static_cast<std::uint32_t>(between(rng, low, high));
}

// The differential test's families, a few graphs each; shuffled ids spread
// every community over the ranks.
const Family kFamilies[] = {
    {"erdos_renyi", 2000, [](Rng& rng) { return erdos_renyi(rng, size_between(rng, 2, 150), 1.0 + 7.0 * unit(rng)); }},
    {"planted_communities", 3000,
     [](Rng& rng) {
       const std::uint32_t n = size_between(rng, 15, 250);
       return shuffled_ids(rng, planted_communities(rng, n, size_between(rng, 2, n / 5 + 2), 8, 0.85, n / 6));
     }},
    {"shapes", 4000,
     [](Rng& rng) {
       return shuffled_ids(rng, disjoint_union({star(size_between(rng, 0, 30)), path(size_between(rng, 1, 30)),
                                                cycle(size_between(rng, 3, 30)), complete(size_between(rng, 1, 12)),
                                                complete_bipartite(size_between(rng, 1, 6), size_between(rng, 1, 6))}));
     }},
    {"power_law", 11000,
     [](Rng& rng) { return shuffled_ids(rng, power_law(rng, size_between(rng, 20, 300), 2.1 + 0.6 * unit(rng), 4.0)); }},
    {"hubs_with_cliques", 11001,
     [](Rng& rng) {
       return shuffled_ids(rng, hubs_with_cliques(rng, size_between(rng, 1, 4), size_between(rng, 1, 30), 6));
     }},
    // Hubs carrying many labels, each with leaves of its own: the leaves are
    // twins with long runs, held as ghosts by the ranks of their hubs, so
    // their runs travel once per message and stay shared there.
    {"hubs_with_leaves", 11003,
     [](Rng& rng) {
       const std::uint32_t hubs = size_between(rng, 1, 3);
       EdgeListGraph g = hubs_with_cliques(rng, hubs, size_between(rng, 12, 30), 5);
       for (std::uint32_t h = 0; h < hubs; ++h) {
         for (std::uint32_t leaf = size_between(rng, 10, 60); leaf > 0; --leaf) g.edges.push_back({h, g.node_count++});
       }
       return shuffled_ids(rng, g);
     }},
    {"star_with_leaf_edges", 11002,
     [](Rng& rng) { return star_with_leaf_edges(rng, size_between(rng, 2, 120), size_between(rng, 0, 40)); }},
    {"copied_neighbours", 12000,
     [](Rng& rng) {
       return shuffled_ids(rng, with_copied_neighbours(rng, power_law(rng, size_between(rng, 10, 150), 2.1, 3.0),
                                                       size_between(rng, 1, 60)));
     }},
    {"messy", 9000,
     [](Rng& rng) {
       EdgeListGraph g = with_isolated_nodes(rng, planted_communities(rng, 60, 6, 8, 0.9, 5), 3);
       return shuffled_ids(rng, with_messy_edges(rng, g, 5));
     }},
    // Bipartite parts swap labels each iteration, long paths and even cycles
    // settle late: many iterations of few changes, where the staleness test
    // and the ghosts' moves decide what is computed.
    {"period_two_tails", 13000,
     [](Rng& rng) {
       std::vector<EdgeListGraph> parts;
       for (int i = 0; i < 8; ++i) {
         parts.push_back(complete_bipartite(size_between(rng, 1, 6), size_between(rng, 1, 6)));
         parts.push_back(path(size_between(rng, 20, 80)));
         parts.push_back(cycle(2 * size_between(rng, 5, 30)));
       }
       return shuffled_ids(rng, disjoint_union(parts));
     }},
    {"large", 10000,
     [](Rng& rng) {
       const std::uint32_t n = size_between(rng, 4200, 5000);
       return shuffled_ids(rng, planted_communities(rng, n, n / 8, 10, 0.85, n / 10));
     }},
};

class MpiFamilies : public ::testing::TestWithParam<Family> {};

TEST_P(MpiFamilies, SameBytesAsVanso) {
  const Family& family = GetParam();
  TempDir dir;
  for (std::uint64_t i = 0; i < 2; ++i) {
    Rng rng(family.seed + i);
    write_edges(family.make(rng), dir / "in.txt");
    const char* p = i == 0 ? "0.7" : (unit(rng) < 0.5 ? "0.5" : "0.9");
    const char* threads = i == 0 ? "1" : "2";
    expect_same_as_vanso(with_outputs({"-t", threads, "-p", p, "-i", "in.txt"}), dir,
                         std::string(family.name) + " graph " + std::to_string(i) + " p " + p);
  }
}

INSTANTIATE_TEST_SUITE_P(Families, MpiFamilies, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<Family>& info) { return std::string(info.param.name); });

// Thresholds at and beyond the range's ends: nothing dropped, ties only,
// everything dropped (no community at all).
TEST(MpiRun, ThresholdsAtTheEdges) {
  TempDir dir;
  Rng rng(77);
  write_edges(shuffled_ids(rng, planted_communities(rng, 120, 12, 8, 0.9, 10)), dir / "in.txt");
  for (const char* p : {"0", "-0.25", "1", "1.5"}) {
    expect_same_as_vanso(with_outputs({"-p", p, "-i", "in.txt"}), dir, std::string("p ") + p, 3);
  }
}

// The failures: the one-process message on rank 0 only, and status 1 (2 for
// a usage error) on every rank, without a hang or a file left behind.
TEST(MpiRun, Failures) {
  TempDir dir;
  {
    std::ofstream bad(dir / "bad.txt");
    bad << "a,b\nb,c\nc\n";
    std::ofstream good(dir / "good.txt");
    good << "a b\nb c\nc a\nc d\n";
  }
  std::filesystem::create_directory(dir / "locked");
  const std::vector<std::vector<std::string>> cases = {
      with_outputs({"-i", "missing.txt"}),
      with_outputs({"-i", "bad.txt"}),
      {"-i", "good.txt", "-on2c", "no/such/folder/out.n2c"},
      {"-i", "good.txt"},
      {"-i", "good.txt", "-x"},
      {"-i", "good.txt", "-p", "abc"},
      {},
  };
  for (const auto& args : cases) {
    std::string shown;
    for (const std::string& word : args) shown += word + " ";
    expect_same_as_vanso(args, dir, shown, 3);
  }
}

// A rank that runs out of memory (here by the test hook, as detection
// starts) stops every rank: the one-process message, whichever rank it was,
// status 1, no result file, and no rank left waiting.
TEST(MpiRun, OutOfMemoryOnAnyRank) {
  TempDir dir;
  for (const auto& [ranks, failing] : std::vector<std::pair<int, int>>{{1, 0}, {3, 0}, {3, 2}}) {
    SCOPED_TRACE("rank " + std::to_string(failing) + " of " + std::to_string(ranks));
    ::setenv("VANSO_MPI_OUT_OF_MEMORY_ON_RANK", std::to_string(failing).c_str(), 1);
    const Outcome outcome = run(ranks, with_outputs({"-i", kData + "/../../examples/karate.txt"}), dir);
    ::unsetenv("VANSO_MPI_OUT_OF_MEMORY_ON_RANK");
    EXPECT_EQ(outcome.run.exit_code, 1);
    EXPECT_EQ(outcome.run.err, "Out of memory during detection.\n");
    EXPECT_EQ(outcome.n2c, "<missing>");
    EXPECT_EQ(outcome.c2n, "<missing>");
  }
}

TEST(MpiRun, OutputsOnlyVansoWrites) {
  TempDir dir;
  {
    std::ofstream good(dir / "good.txt");
    good << "a b\nb c\nc a\n";
  }
  for (const char* option : {"-osoft", "-ogexf", "-ographml", "-orecord"}) {
    const Outcome outcome = run(2, {"-i", "good.txt", option, "x.out"}, dir);
    EXPECT_EQ(outcome.run.exit_code, 2) << option;
    EXPECT_NE(outcome.run.err.find(std::string(option) + " is not supported by vanso-mpi"), std::string::npos)
        << outcome.run.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "x.out"));
  }
}

}  // namespace
