// Cover comparison: the cover reader, every figure on small covers worked by
// hand, the reference vectors beside the repository, and vanso-compare as a
// user runs it.
#include <omp.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "cover.h"
#include "cover_agreement.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

const std::string kVectors = VANSO_COMPARE_VECTORS;
const std::string kData = VANSO_TEST_DATA;

// A cover as sets of names, whatever the ids and the member order.
using NameSets = std::vector<std::set<std::string>>;

NameSets name_sets(const Cover& cover, const NameTable& names) {
  NameSets out;
  for (CommunityId c = 0; c < cover.community_count(); ++c) {
    std::set<std::string> members;
    for (const NodeId v : cover[c]) members.emplace(names[v]);
    out.push_back(members);
  }
  return out;
}

CoverPair pair_of(const std::string& first, const std::string& second, CoverFormat format = CoverFormat::c2n) {
  CoverPair pair;
  const CoverReadResult result = cover_pair_from_texts(first, second, format, pair);
  EXPECT_TRUE(result.ok) << result.message;
  return pair;
}

Agreement agreement_of(const std::string& first, const std::string& second) {
  CompareOptions options;
  options.omega = true;
  return compare_covers(pair_of(first, second), options);
}

// ---------------------------------------------------------------- reading

TEST(CoverReader, CutsLinesAtBlanksTabsAndCarriageReturns) {
  // A blank line, a line of separators, a repeated name, a CRLF line end, a
  // last line without '\n', names with bytes that are no separators.
  const CoverPair pair = pair_of(" a\tb  c \n\n \t\r\nc c d\r\n#1 x,y caf\xc3\xa9", "d\ne");
  EXPECT_EQ(name_sets(pair.first, pair.names),
            (NameSets{{"a", "b", "c"}, {"c", "d"}, {"#1", "x,y", "caf\xc3\xa9"}}));
  EXPECT_EQ(name_sets(pair.second, pair.names), (NameSets{{"d"}, {"e"}}));
  EXPECT_EQ(pair.node_count(), 8u);
  EXPECT_EQ(pair.first_node_count, 7u);
  EXPECT_EQ(pair.second_node_count, 2u);
  EXPECT_EQ(pair.nodes_in_both(), 1u);
}

TEST(CoverReader, KeepsRepeatedCommunitiesAndSortsMembers) {
  const CoverPair pair = pair_of("b a\na b\n", "z y x");
  ASSERT_EQ(pair.first.community_count(), 2u);
  ASSERT_EQ(pair.second.community_count(), 1u);
  for (const Cover* cover : {&pair.first, &pair.second}) {
    for (CommunityId c = 0; c < cover->community_count(); ++c) {
      const auto members = (*cover)[c];
      EXPECT_TRUE(std::is_sorted(members.begin(), members.end()));
    }
  }
  EXPECT_EQ(name_sets(pair.first, pair.names), (NameSets{{"a", "b"}, {"a", "b"}}));
}

// "n2c": communities in order of their labels' first appearance; a node
// alone on its line, as vanso writes a node in no community, is no node of
// the cover, so the figures match those of the same cover written as "c2n".
TEST(CoverReader, NodeToCommunitiesLayoutMatchesCommunityLayout) {
  const std::string n2c = "w 7 4\nx 4\nlonely\ny 9 7 7\nz\t9\n";
  const std::string c2n = "w y\nw x\ny z\n";
  const CoverPair from_n2c = pair_of(n2c, n2c, CoverFormat::n2c);
  EXPECT_EQ(name_sets(from_n2c.first, from_n2c.names), (NameSets{{"w", "y"}, {"w", "x"}, {"y", "z"}}));
  EXPECT_EQ(from_n2c.node_count(), 4u);

  const std::string truth = "w x y\nz y\n";
  const Agreement via_n2c = compare_covers(pair_of(n2c, "w 1\nx 1\ny 1 2\nz 2\n", CoverFormat::n2c), {true});
  const Agreement via_c2n = compare_covers(pair_of(c2n, truth), {true});
  EXPECT_EQ(agreement_figures(via_n2c), agreement_figures(via_c2n));
}

TEST(CoverReader, ListsReadLikeLines) {
  CoverPair pair;
  ASSERT_TRUE(cover_pair_from_lists({{"a", "b", "a"}, {}, {"c"}}, {{"c", "d"}}, pair).ok);
  EXPECT_EQ(name_sets(pair.first, pair.names), (NameSets{{"a", "b"}, {"c"}}));
  EXPECT_EQ(name_sets(pair.second, pair.names), (NameSets{{"c", "d"}}));
}

TEST(CoverReader, NulByteIsADataErrorNamingFileAndLine) {
  struct Case {
    const char* name;
    std::string first, second;
    CoverFormat format;
    const char* message;
  };
  const Case cases[] = {
      {"first file, c2n", std::string("a b\nc\0d\n", 8), "a", CoverFormat::c2n,
       "Data error in first, line 2: a NUL byte, so this is not a text cover."},
      {"second file, last line", "a", std::string("a\n\nb \0", 6), CoverFormat::c2n,
       "Data error in second, line 3: a NUL byte, so this is not a text cover."},
      {"n2c label", "a 1", std::string("a 1\nb \0\n", 8), CoverFormat::n2c,
       "Data error in second, line 2: a NUL byte, so this is not a text cover."},
      {"n2c name alone", std::string("\0", 1), "a 1", CoverFormat::n2c,
       "Data error in first, line 1: a NUL byte, so this is not a text cover."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoverPair pair;
    const CoverReadResult result = cover_pair_from_texts(c.first, c.second, c.format, pair);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, c.message);
  }
}

TEST(CoverReader, FilesPlainAndCompressedReadAlike) {
  // An edge list with commas, read as a cover: each line is one name.
  const std::string plain = kData + "/road.txt";
  CoverPair expected;
  ASSERT_TRUE(read_cover_pair(plain, plain, CoverFormat::c2n, expected).ok);
  ASSERT_EQ(expected.first.community_count(), 4u);
  for (const char* compressed : {"road.txt.gz", "road.zst", "road_members.gz"}) {
    SCOPED_TRACE(compressed);
    CoverPair pair;
    const CoverReadResult result = read_cover_pair(kData + "/" + compressed, plain, CoverFormat::c2n, pair);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(name_sets(pair.first, pair.names), name_sets(expected.first, expected.names));
  }
}

// Files of several read blocks: lines cut at block ends, and "n2c" names
// still waiting for their ids when the block moves on.
TEST(CoverReader, LargeFilesReadLikeTheirTexts) {
  std::string c2n, n2c;
  for (int v = 0; v < 150000; ++v) {
    const std::string name = "node" + std::to_string(v * 7919 % 150000);
    n2c += name + " L" + std::to_string(v % 1000) + (v % 3 == 0 ? " L" + std::to_string(v % 777) : "") + "\n";
    c2n += name + (v % 40 == 39 ? "\n" : "\t");
  }
  TempDir tmp;
  for (const auto& [text, format] : {std::make_pair(c2n, CoverFormat::c2n), std::make_pair(n2c, CoverFormat::n2c)}) {
    SCOPED_TRACE(format == CoverFormat::c2n ? "c2n" : "n2c");
    ASSERT_GT(text.size(), std::size_t{1} << 20);  // the read block
    std::ofstream(tmp / "cover", std::ios::binary) << text;
    CoverPair from_file, from_text;
    const CoverReadResult read = read_cover_pair(tmp / "cover", tmp / "cover", format, from_file);
    ASSERT_TRUE(read.ok) << read.message;
    ASSERT_TRUE(cover_pair_from_texts(text, text, format, from_text).ok);
    EXPECT_EQ(name_sets(from_file.first, from_file.names), name_sets(from_text.first, from_text.names));
    EXPECT_EQ(from_file.node_count(), 150000u);
  }
}

TEST(CoverReader, FileErrorsNameTheFile) {
  TempDir tmp;
  const std::string missing = tmp / "missing.cmty";
  const std::string plain = kData + "/road.txt";
  struct Case {
    std::string first, second, message;
  };
  const Case cases[] = {
      {missing, plain, "Cannot open file " + missing + ": No such file or directory."},
      {plain, missing, "Cannot open file " + missing + ": No such file or directory."},
      {plain, tmp.path(), "Cannot open file " + tmp.path() + ": Is a directory."},
      {kData + "/road_truncated.gz", plain,
       "Cannot read file " + kData + "/road_truncated.gz: the compressed data ends too early."},
      {plain, kData + "/road_corrupt.gz", "Cannot read file " + kData + "/road_corrupt.gz: checksum mismatch."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    CoverPair pair;
    const CoverReadResult result = read_cover_pair(c.first, c.second, CoverFormat::c2n, pair);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, c.message);
  }
}

// ---------------------------------------------------------------- figures

const double kNotWorked = std::nan("");

// Hand-worked covers, every figure. NMI only where its terms are easy to
// work: the reference vectors below hold it to the rest.
TEST(CoverFigures, HandWorkedCases) {
  struct Case {
    const char* name;
    const char* first;
    const char* second;
    double nmi_max, nmi_lfk, nmi_sum, f1_first, f1_second, omega;
  };
  const Case cases[] = {
      // The same overlapping cover: everything agrees.
      {"identical", "a b c\nc d e\ne f a\n", "e f a\na b c\nc d e\n", 1, 1, 1, 1, 1, 1},
      // No node in common (N = 8): nothing is shared. Omega: P = 28 pairs,
      // 2 held together in each cover, 24 apart in both:
      // (28·24 − (26·26 + 2·2)) / (28² − 680) = −8/104.
      {"disjoint", "a b\nc d\n", "e f\ng h\n", 0, 0, 0, 0, 0, -8.0 / 104},
      // A community of all six nodes has no entropy, so no NMI; each
      // community's best F1 is 2·1/(6+1); omega: every pair together in one
      // cover, apart in the other, so no agreement beyond chance.
      {"one against singletons", "a b c d e f", "a\nb\nc\nd\ne\nf\n", 0, 0, 0, 2.0 / 7, 2.0 / 7, 0},
      // Coverage differs: c only in the first, d only in the second (N = 4).
      // {a,b,c} against {a,b,d}: h(0/4) + h(2/4) = 0.5 is not more than
      // h(1/4) + h(1/4) = 1, so neither tells about the other: NMI 0.
      // F1 2·2/(3+3). Omega: ab together in both, cd apart in both, ac, bc,
      // ad, bd together in one only: (6·2 − (3·3 + 3·3)) / (36 − 18).
      {"partial coverage", "a b c", "a b d", 0, 0, 0, 2.0 / 3, 2.0 / 3, -1.0 / 3},
      // Best matches, not one per node: {a,b,c,d} is matched by {a,b} at
      // 2·2/(4+2); the second's communities by it at 4/6, 2/5 and 2/8. Omega
      // (N = 7, P = 21): the first holds 6 pairs, the second 7, ab in both,
      // 21 − 12 = 9 apart in both: (21·10 − (15·14 + 6·7)) / (21² − 252).
      {"best match each way", "a b c d", "a b\nc\nd e f g\n", kNotWorked, kNotWorked, kNotWorked, 2.0 / 3,
       (4.0 / 6 + 2.0 / 5 + 2.0 / 8) / 3, -42.0 / 189},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Agreement a = agreement_of(c.first, c.second);
    EXPECT_NEAR(a.f1_first, c.f1_first, 1e-12);
    EXPECT_NEAR(a.f1_second, c.f1_second, 1e-12);
    EXPECT_NEAR(a.f1_mean, (c.f1_first + c.f1_second) / 2, 1e-12);
    ASSERT_TRUE(a.omega.has_value());
    EXPECT_NEAR(*a.omega, c.omega, 1e-12);
    if (std::isnan(c.nmi_max)) continue;
    EXPECT_NEAR(a.nmi_max, c.nmi_max, 1e-12);
    EXPECT_NEAR(a.nmi_lfk, c.nmi_lfk, 1e-12);
    EXPECT_NEAR(a.nmi_sum, c.nmi_sum, 1e-12);
  }
}

// Covers of N = 6 whose every community finds itself in the other (H(X|X) =
// 0), where the three forms part. The halves have H_X = H(3) + H(3) = 6
// bits; a community of every node has none.
TEST(CoverFigures, NmiFormsPartWhereTheEntropiesDiffer) {
  // A half repeated: totals 12 and 18, nothing lost, so max = ½(30)/18 and
  // sum = ½(30)/15; LFK has no loss to count.
  const Agreement repeated = agreement_of("a b c\nd e f\n", "a b c\nd e f\na b c\n");
  EXPECT_NEAR(repeated.nmi_max, 15.0 / 18, 1e-12);
  EXPECT_NEAR(repeated.nmi_sum, 1.0, 1e-12);
  EXPECT_NEAR(repeated.nmi_lfk, 1.0, 1e-12);
  // The community of every node adds no entropy, but counts 1 in LFK's mean
  // over the second cover; its best F1 is 2·3/(6+3).
  const Agreement whole = agreement_of("a b c\nd e f\n", "a b c\nd e f\na b c d e f\n");
  EXPECT_NEAR(whole.nmi_max, 1.0, 1e-12);
  EXPECT_NEAR(whole.nmi_sum, 1.0, 1e-12);
  EXPECT_NEAR(whole.nmi_lfk, 1.0 - 0.5 * (1.0 / 3 + 0.0), 1e-12);
  EXPECT_NEAR(whole.f1_second, (1.0 + 1.0 + 6.0 / 9) / 3, 1e-12);
}

TEST(CoverFigures, EmptyCovers) {
  const Agreement one_empty = agreement_of("", "a b\n");
  EXPECT_EQ(one_empty.nmi_max, 0);
  EXPECT_EQ(one_empty.nmi_lfk, 0);
  EXPECT_EQ(one_empty.nmi_sum, 0);
  EXPECT_EQ(one_empty.f1_mean, 0);
  EXPECT_EQ(*one_empty.omega, 0);
  EXPECT_EQ(one_empty.first.communities, 0u);
  EXPECT_EQ(one_empty.first.mean_size(), 0);
  // No pair of nodes at all: nothing to disagree on.
  const Agreement both_empty = agreement_of("\n", "");
  EXPECT_EQ(both_empty.nmi_max, 0);
  EXPECT_EQ(*both_empty.omega, 1);
}

TEST(CoverFigures, CountsAndTheirOrder) {
  const Agreement a = agreement_of("a b c\nc d\n", "a b\nb x y z\n");
  const std::vector<std::pair<std::string, std::string>> expected_tail = {
      {"communities_first", "2"},       {"communities_second", "2"},
      {"nodes_first", "4"},             {"nodes_second", "5"},
      {"nodes_both", "2"},              {"mean_size_first", "2.5"},
      {"mean_size_second", "3"},        {"mean_memberships_first", "1.25"},
      {"mean_memberships_second", "1.2"},
  };
  const auto figures = agreement_figures(a);
  std::vector<std::string> names;
  for (const auto& figure : figures) names.push_back(figure.first);
  EXPECT_EQ(names, (std::vector<std::string>{"nmi_max", "nmi_lfk", "nmi_sum", "f1_first", "f1_second", "f1_mean",
                                             "omega", "communities_first", "communities_second", "nodes_first",
                                             "nodes_second", "nodes_both", "mean_size_first", "mean_size_second",
                                             "mean_memberships_first", "mean_memberships_second"}));
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>(figures.end() - 9, figures.end())), expected_tail);
}

// ---------------------------------------------------------------- reference vectors

struct VectorCase {
  std::string name, first, second;
  double nmi_max, nmi_lfk, nmi_sum, omega;
};

std::vector<VectorCase> vector_cases() {
  std::vector<VectorCase> cases;
  std::ifstream table(kVectors + "/expected.tsv");
  std::string line;
  std::getline(table, line);  // the header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    VectorCase c;
    if (fields >> c.name >> c.first >> c.second >> c.nmi_max >> c.nmi_lfk >> c.nmi_sum >> c.omega) {
      cases.push_back(c);
    }
  }
  return cases;
}

class ReferenceVectors : public ::testing::Test {
 protected:
  void SetUp() override {
    cases_ = vector_cases();
    ASSERT_FALSE(cases_.empty()) << "no case read from " << kVectors << "/expected.tsv";
  }
  static Agreement compare(const std::string& first, const std::string& second) {
    CoverPair pair;
    const CoverReadResult read = read_cover_pair(kVectors + "/" + first, kVectors + "/" + second, CoverFormat::c2n, pair);
    EXPECT_TRUE(read.ok) << read.message;
    return compare_covers(pair, {true});
  }
  std::vector<VectorCase> cases_;
};

TEST_F(ReferenceVectors, NmiAndOmegaAgreeToOneBillionth) {
  for (const VectorCase& c : cases_) {
    SCOPED_TRACE(c.name);
    const Agreement a = compare(c.first, c.second);
    EXPECT_NEAR(a.nmi_max, c.nmi_max, 1e-9);
    EXPECT_NEAR(a.nmi_lfk, c.nmi_lfk, 1e-9);
    EXPECT_NEAR(a.nmi_sum, c.nmi_sum, 1e-9);
    EXPECT_NEAR(*a.omega, c.omega, 1e-9);
  }
}

// Swapping the covers swaps the two F1 directions and the coverage, and
// changes no symmetric figure.
TEST_F(ReferenceVectors, SwappingTheCoversSwapsOnlyTheDirectedFigures) {
  for (const VectorCase& c : cases_) {
    SCOPED_TRACE(c.name);
    const Agreement ab = compare(c.first, c.second), ba = compare(c.second, c.first);
    EXPECT_NEAR(ab.nmi_max, ba.nmi_max, 1e-12);
    EXPECT_NEAR(ab.nmi_lfk, ba.nmi_lfk, 1e-12);
    EXPECT_NEAR(ab.nmi_sum, ba.nmi_sum, 1e-12);
    EXPECT_EQ(*ab.omega, *ba.omega);
    EXPECT_EQ(ab.f1_first, ba.f1_second);
    EXPECT_EQ(ab.f1_second, ba.f1_first);
    EXPECT_EQ(ab.first.nodes, ba.second.nodes);
    EXPECT_EQ(ab.nodes_both, ba.nodes_both);
  }
}

// The parallel loops join in community and node order: the same bits on
// one thread as on several.
TEST_F(ReferenceVectors, FiguresDoNotDependOnTheThreadCount) {
  const VectorCase& largest = cases_.back();
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  const auto alone = agreement_figures(compare(largest.first, largest.second));
  omp_set_num_threads(3);
  const auto shared = agreement_figures(compare(largest.first, largest.second));
  omp_set_num_threads(threads);
  EXPECT_EQ(alone, shared);
}

// ---------------------------------------------------------------- the program

// Runs vanso-compare with `args` in the folder `tmp`, its output to
// `stdout_path` when given; its standard input comes from `stdin_path`.
RunResult run_compare(const std::vector<std::string>& args, const TempDir& tmp, const std::string& stdin_path = "",
                      const std::string& stdout_path = "") {
  RunOptions options;
  options.binary = VANSO_COMPARE_BINARY;
  options.cwd = tmp.path();
  options.stdin_path = stdin_path.empty() ? "/dev/null" : stdin_path;
  options.stdout_path = stdout_path;
  return run_program(args, options);
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// The "partial coverage" case above, as the program prints it.
const char* const kPartialLines =
    "nmi_max 0\n"
    "nmi_lfk 0\n"
    "nmi_sum 0\n"
    "f1_first 0.666666666667\n"
    "f1_second 0.666666666667\n"
    "f1_mean 0.666666666667\n"
    "communities_first 1\n"
    "communities_second 1\n"
    "nodes_first 3\n"
    "nodes_second 3\n"
    "nodes_both 2\n"
    "mean_size_first 3\n"
    "mean_size_second 3\n"
    "mean_memberships_first 1\n"
    "mean_memberships_second 1\n";

TEST(CompareProgram, PrintsOneLinePerFigure) {
  TempDir tmp;
  write_file(tmp / "found", "a b c\n");
  write_file(tmp / "truth", "a b d\n");
  const RunResult plain = run_compare({tmp / "found", tmp / "truth"}, tmp);
  EXPECT_EQ(plain.exit_code, 0);
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(plain.out, kPartialLines);

  // Options anywhere; the truth from standard input; omega after f1_mean.
  const RunResult with_omega = run_compare({tmp / "found", "-omega", "-"}, tmp, tmp / "truth");
  EXPECT_EQ(with_omega.exit_code, 0);
  std::string expected = kPartialLines;
  expected.insert(expected.find("communities_first"), "omega -0.333333333333\n");
  EXPECT_EQ(with_omega.out, expected);
}

TEST(CompareProgram, JsonIsOneObject) {
  TempDir tmp;
  write_file(tmp / "found", "a b c\n");
  write_file(tmp / "truth", "a b d\n");
  const RunResult json = run_compare({"-json", "-omega", tmp / "found", tmp / "truth"}, tmp);
  EXPECT_EQ(json.exit_code, 0);
  EXPECT_EQ(json.out,
            "{\"nmi_max\": 0, \"nmi_lfk\": 0, \"nmi_sum\": 0, \"f1_first\": 0.666666666667, "
            "\"f1_second\": 0.666666666667, \"f1_mean\": 0.666666666667, \"omega\": -0.333333333333, "
            "\"communities_first\": 1, \"communities_second\": 1, \"nodes_first\": 3, \"nodes_second\": 3, "
            "\"nodes_both\": 2, \"mean_size_first\": 3, \"mean_size_second\": 3, \"mean_memberships_first\": 1, "
            "\"mean_memberships_second\": 1}\n");
}

TEST(CompareProgram, NodeToCommunityFiles) {
  TempDir tmp;
  write_file(tmp / "found.n2c", "a 0\nb 0\nc 0\nd\n");
  write_file(tmp / "truth.n2c", "a 5\nb 5\nd 5\n");
  const RunResult run = run_compare({"-format", "n2c", tmp / "found.n2c", tmp / "truth.n2c"}, tmp);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, kPartialLines);
}

// Each file in its own layout: vanso's n2c file against a c2n ground truth.
// Read in the wrong one, a file that shows the other's signs is warned of,
// naming the option for that file, and the figures come all the same.
TEST(CompareProgram, EachFileInItsOwnLayout) {
  TempDir tmp;
  write_file(tmp / "found.n2c", "a 0\nb 0\nc 0\nd 1\ne 1\nf 1\n");
  write_file(tmp / "truth.c2n", "a b c\nd e f\n");
  const RunResult same = run_compare({tmp / "truth.c2n", tmp / "truth.c2n"}, tmp);
  ASSERT_EQ(same.exit_code, 0);
  struct Case {
    std::vector<std::string> layout;
    std::string err;
  };
  const std::string looks = "!!!Warning: " + tmp / "found.n2c" + " is read as c2n but looks like n2c; -format1 n2c would read it so\n";
  const Case cases[] = {
      {{"-format1", "n2c"}, ""},
      {{"-format", "n2c", "-format2", "c2n"}, ""},
      {{}, looks},
      {{"-format1", "n2c", "-format", "c2n"}, looks},
      {{"-format", "n2c"}, "!!!Warning: " + tmp / "truth.c2n" + " is read as n2c but looks like c2n; -format2 c2n would read it so\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.layout));
    std::vector<std::string> args = c.layout;
    args.insert(args.end(), {tmp / "found.n2c", tmp / "truth.c2n"});
    const RunResult run = run_compare(args, tmp);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, c.err);
    if (c.err.empty()) {
      EXPECT_EQ(run.out, same.out);
    }
  }
  for (const char* word : {"-version", "--version"}) {
    const RunResult version = run_compare({word}, tmp);
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out.rfind("vanso-compare ", 0), 0u) << version.out;
    EXPECT_NE(version.out.find("\nbuilt with: "), std::string::npos) << version.out;
  }
}

TEST(CompareProgram, UsageErrorsExitWithTwo) {
  const std::string usage =
      "usage: vanso-compare [-format c2n|n2c] [-format1 c2n|n2c] [-format2 c2n|n2c]\n"
      "                     [-omega] [-json] [-h] [-version] FIRST SECOND\n";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{}, "two covers are needed, FIRST and SECOND"},
      {{"a"}, "two covers are needed, FIRST and SECOND"},
      {{"a", "b", "c"}, "two covers are needed, FIRST and SECOND"},
      {{"-x", "a", "b"}, "unknown option -x"},
      {{"a", "b", "-format"}, "missing value for -format"},
      {{"-format", "C2N", "a", "b"}, "invalid value for -format: C2N"},
      {{"a", "b", "-format2"}, "missing value for -format2"},
      {{"-format1", "cmty", "a", "b"}, "invalid value for -format1: cmty"},
      {{"-", "-"}, "standard input (-) can hold only one of the covers"},
  };
  TempDir tmp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const RunResult run = run_compare(c.args, tmp);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "vanso-compare: " + c.message + "\n" + usage);
  }
  const RunResult help = run_compare({"-h"}, tmp);
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out.rfind(usage, 0), 0u);
}

TEST(CompareProgram, InputErrorsExitWithOneAndPrintNoFigure) {
  TempDir tmp;
  write_file(tmp / "good", "a b\n");
  write_file(tmp / "binary", std::string("a b\n\0\n", 6));
  write_file(tmp / "-x", "a\n");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{tmp / "good", tmp / "none"}, "Cannot open file " + tmp / "none" + ": No such file or directory."},
      {{tmp / "binary", tmp / "good"}, "Data error in " + tmp / "binary" + ", line 2: a NUL byte, so this is not a text cover."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const RunResult run = run_compare(c.args, tmp);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.message + "\n");
  }
  // After "--" a word is a file, also one that starts with '-'.
  const RunResult dashed = run_compare({"--", "good", "-x"}, tmp);
  EXPECT_EQ(dashed.exit_code, 0);
  EXPECT_EQ(dashed.err, "");
  // A full standard output is a failure, not a silent loss.
  const RunResult full = run_compare({tmp / "good", tmp / "good"}, tmp, "", "/dev/full");
  EXPECT_EQ(full.exit_code, 1);
  EXPECT_EQ(full.err, "Cannot write the figures to standard output: No space left on device.\n");
}

}  // namespace
