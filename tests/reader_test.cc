// The edge-list reader: modes, name cutting, ids by first appearance, the
// cleaned adjacency, its errors and its one warning.
#include <fcntl.h>
#include <omp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <sys/wait.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graph_unweighted.h"
#include "random_graphs.h"
#include "read_in_memory.h"
#include "reference_reader.h"

namespace {

// Checks the edge-list reader against expected results, and reports a mismatch as a failed gtest
// expectation. Most tests pass input text to read_text, or through a pipe to read_edge_list. They
// compare the resulting Graph with hand-written tables, a reference reader, a set-based model, or
// the graph_from_edges and graph_from_numbered_edges builders. names_of and lists_of turn a Graph
// into plain vectors so gtest can compare and print them. One test limits the OpenMP thread count
// and restores it afterwards.
std::vector<std::string> names_of(const Graph& g) {
  std::vector<std::string> out;
  for (NodeId v = 0; v < g.id_to_name.size(); ++v) out.emplace_back(g.id_to_name[v]);
  return out;
}

// Each node's neighbours are copied in the order the graph stores them, so a comparison also
// checks that order; every expected list here is ascending.
std::vector<std::vector<NodeId>> lists_of(const Graph& g) {
  std::vector<std::vector<NodeId>> out;
  for (NodeId v = 0; v < g.adjacency.size(); ++v) {
    out.emplace_back(g.adjacency[v].begin(), g.adjacency[v].end());
  }
  return out;
}

using Names = std::vector<std::string>;
using Lists = std::vector<std::vector<NodeId>>;

// names is indexed by id, lists by id as well, and warnings is the exact text the reader writes,
// or empty.
struct GoodInput {
  const char* name;
  std::string text;
  Names names;
  Lists lists;
  std::uint64_t edge_count;
  std::string warnings;
};

// Worked example for the repeat case: w, u and v get ids 0, 1 and 2 in order of first appearance.
// "v,u" repeats "u,v", so the result is lists {1},{0,2},{1} with 2 edges. A name seen only in a
// self loop gets no id. The first line fixes the separator mode: "x y" has no comma, so the later
// "u,v" is a single name.
const std::vector<GoodInput> kGoodInputs = {
  {"comma mode path", "u,v\nv,w\n", {"u", "v", "w"}, {{1}, {0, 2}, {1}}, 2, ""},
  {"repeat in either direction is one edge", "w,u\nu,v\nv,u\n", {"w", "u", "v"},
   {{1}, {0, 2}, {1}}, 2, ""},
  {"only self loops", "x,x\n", {}, {}, 0, ""},
  {"second name keeps further commas", "u,v,w\n", {"u", "v,w"}, {{1}, {0}}, 1,
   "!!!Data warning, line 1 may be a weighted format data\n!!!Hint: -twofields reads only the first two fields of each line\n"},
  {"blanks around comma belong to names", "u, v\nu,v\n", {"u", " v", "v"}, {{1, 2}, {0}, {0}},
   2, ""},
  {"tabs and blanks separate in blank mode", "u\t\t v\n", {"u", "v"}, {{1}, {0}}, 1, ""},
  {"trailing blank stays in second name", "u v \n", {"u", "v "}, {{1}, {0}}, 1,
   "!!!Data warning, line 1  may be a weighted format data\n!!!Hint: -twofields reads only the first two fields of each line\n"},
  {"comma inside a blank-mode name", "x y\nu,v w\n", {"x", "y", "u,v", "w"},
   {{1}, {0}, {3}, {2}}, 2, ""},
  {"CRLF line ends read like LF", "u,v\r\nv,w\r\n", {"u", "v", "w"}, {{1}, {0, 2}, {1}}, 2,
   ""},
  {"CRLF in blank mode", "u v\r\nv w\r\n", {"u", "v", "w"}, {{1}, {0, 2}, {1}}, 2, ""},
  {"carriage return elsewhere stays", "u\r,v\n", {"u\r", "v"}, {{1}, {0}}, 1, ""},
  {"last line without newline", "a,b\nb,c", {"a", "b", "c"}, {{1}, {0, 2}, {1}}, 2, ""},
  {"only the first warning", "a,b,1\nc,d,2\n", {"a", "b,1", "c", "d,2"},
   {{1}, {0}, {3}, {2}}, 2, "!!!Data warning, line 1 may be a weighted format data\n!!!Hint: -twofields reads only the first two fields of each line\n"},
  {"warning line counts self loops", "a,a\nb,c,1\n", {"b", "c,1"}, {{1}, {0}}, 1,
   "!!!Data warning, line 2 may be a weighted format data\n!!!Hint: -twofields reads only the first two fields of each line\n"},
  {"NUL bytes are name bytes", std::string("a\0b,c\n", 6), {std::string("a\0b", 3), "c"},
   {{1}, {0}}, 1, ""},
};

// ASSERT_EQ inside the loop returns from the whole test, so an unexpected error skips the cases
// after it.
TEST(Reader, AcceptedInputsGiveNamesListsAndWarnings) {
  for (const GoodInput& c : kGoodInputs) {
    SCOPED_TRACE(c.name);
    Read r = read_text(c.text);
    ASSERT_EQ(r.outcome.error, ReadError::none);
    EXPECT_EQ(names_of(r.graph), c.names);
    EXPECT_EQ(lists_of(r.graph), c.lists);
    // The node count must equal the number of distinct names that got ids.
    EXPECT_EQ(r.graph.node_count, c.names.size());
    EXPECT_EQ(r.graph.edge_count, c.edge_count);
    EXPECT_EQ(r.warnings, c.warnings);
  }
}

// message is compared with read_error_message's output for the file name "in.txt".
struct BadInput {
  const char* name;
  std::string text;
  const char* message;
};

const std::vector<BadInput> kBadInputs = {
  {"empty input", "", "Data error, line 1 lack split symbol"},
  {"empty first line picks blank mode", "\nu v\n", "Data error, line 1 lack first node\nHint: -twofields skips blank lines"},
  {"no comma", "x,x\ny\n", "Data error, line 2 lack split symbol"},
  {"comma first", ",v\n", "Data error, line 1 lack first node"},
  {"comma last", "u,\n", "Data error, line 1 lack second node"},
  {"only a comma", ",\n", "Data error, line 1 lack first node"},
  {"blank mode line without separator", "u v\nx,y\n", "Data error, line 2 lack split symbol"},
  {"blank mode leading blank", "u v\n v w\n", "Data error, line 2 lack first node"},
  {"blank mode only separators after name", "u v\nw \t\n",
   "Data error, line 2 lack second node"},
  {"empty last line in comma mode", "a,b\nb,c\nc,d\n\n", "Data error, line 4 lack split symbol\nHint: -twofields skips blank lines"},
  {"empty last line in blank mode", "a b\nb c\nc d\n\n", "Data error, line 4 lack first node\nHint: -twofields skips blank lines"},
  {"CRLF empty line", "a,b\r\n\r\n", "Data error, line 2 lack split symbol\nHint: -twofields skips blank lines"},
  {"a line of blanks is blank too", "a b\n \t\n", "Data error, line 2 lack first node\nHint: -twofields skips blank lines"},
};

// The error check comes first, so a message is only compared for a read that really failed.
TEST(Reader, ErrorsNameTheirPhysicalLine) {
  for (const BadInput& c : kBadInputs) {
    SCOPED_TRACE(c.name);
    Read r = read_text(c.text);
    ASSERT_NE(r.outcome.error, ReadError::none);
    EXPECT_EQ(read_error_message(r.outcome, "in.txt"), c.message);
  }
}

// -twofields and -header: what they read, and the errors left to them, with
// physical line numbers.
TEST(Reader, TwoFieldsAndHeaderLines) {
  // names and edge_count are checked only when message is empty; a non-empty message means the
  // read must stop with that text.
  struct Case {
    const char* name;
    std::string text;
    bool two_fields;
    std::uint64_t header;
    Names names;  // when it reads
    std::uint64_t edge_count;
    std::string message;  // when it stops
  };
  const Case cases[] = {
      {"a third column", "1 2 0.5\n2 3 0.5\n3 1 0.5\n", true, 0, {"1", "2", "3"}, 3, ""},
      {"attribute dictionaries", "a b {}\nb c {'weight': 1}\n", true, 0, {"a", "b", "c"}, 2, ""},
      {"comma mode", "a,b,1\nb,c,2,x\n", true, 0, {"a", "b", "c"}, 2, ""},
      {"blanks at the end", "1 2 \n2 3\t\r\n", true, 0, {"1", "2", "3"}, 2, ""},
      {"blank lines anywhere", "\n \na,b\n\n\t\nb,c\n\n", true, 0, {"a", "b", "c"}, 2, ""},
      {"a header line", "source,target\na,b\nb,c\n", false, 1, {"a", "b", "c"}, 2, ""},
      {"the header chooses no separator", "id_1 id_2\na,b\n", false, 1, {"a", "b"}, 1, ""},
      {"both", "node_1,node_2,w\n\n1,2,0.1\n", true, 1, {"1", "2"}, 1, ""},
      {"one field", "a b\nc \n", true, 0, {}, 0, "Data error, line 2 lack split symbol"},
      {"an empty second field", "a,,b\n", true, 0, {}, 0, "Data error, line 1 lack second node"},
      {"a leading blank", "a b\n c d\n", true, 0, {}, 0, "Data error, line 2 lack first node"},
      {"blank lines alone", "\n \n", true, 0, {}, 0, "Data error, line 3 lack split symbol"},
      {"lines keep their numbers", "h\n\na b\nc\n", true, 1, {}, 0, "Data error, line 4 lack split symbol"},
      {"a header longer than the input", "a b\n", false, 5, {}, 0, "Data error, line 2 lack split symbol"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadOptions options;
    options.two_fields = c.two_fields;
    options.header_lines = c.header;
    // {} leaves the tuning at its defaults.
    const Read r = read_text(c.text, {}, options);
    // No case may warn, not even one with a third column.
    EXPECT_EQ(r.warnings, "");
    // Error cases skip the graph checks because the graph is not expected to hold anything useful.
    if (!c.message.empty()) {
      EXPECT_EQ(read_error_message(r.outcome, "in.txt"), c.message);
      continue;
    }
    ASSERT_EQ(r.outcome.error, ReadError::none) << read_error_message(r.outcome, "in.txt");
    EXPECT_EQ(names_of(r.graph), c.names);
    EXPECT_EQ(r.graph.edge_count, c.edge_count);
  }
}

// Writes `text` to a pipe in small pieces from a child, so lines straddle
// reads and the reader must carry partial lines over.
ReadOutcome read_through_pipe(const std::string& text, Graph& graph, std::string& warnings) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // The child writes the text in pieces of at most 7 bytes. A 10-byte text, for example, goes as 7
  // bytes and then 3, so lines straddle reads.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    for (std::size_t at = 0; at < text.size(); at += 7) {
      const std::size_t n = std::min<std::size_t>(7, text.size() - at);
      // On a short write the child leaves with status 1. _exit skips atexit handlers and gtest
      // teardown in the forked copy.
      if (::write(fds[1], text.data() + at, n) != static_cast<ssize_t>(n)) ::_exit(1);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent closes its write end before reading. Without that, its own copy would keep the pipe
  // open and the reader would never see end of file.
  std::ostringstream w;
  // The parent reads while the child writes, so a text larger than the pipe buffer does not block
  // the child forever.
  const ReadOutcome outcome = read_edge_list(fds[0], graph, w);
  ::close(fds[0]);
  // waitpid reaps the child, so no zombie process remains.
  int status = 0;
  ::waitpid(child, &status, 0);
  warnings = w.str();
  return outcome;
}

TEST(Reader, StreamAndTextReadersAgree) {
  // Long names and many lines cross the reader's block boundaries.
  std::string text;
  // The name is 3 << 20 = 3,145,728 bytes. It comes first, so it gets id 0, which is checked
  // below. Its line has no comma, so blank mode is chosen.
  const std::string long_name(3 << 20, 'n');
  text += long_name + " a\n";
  for (int i = 0; i < 50000; ++i) {
    // Tab separators and CRLF ends are used. i % 977 and i % 131 repeat names, so many of the
    // 50,000 lines are duplicate edges.
    text += "node" + std::to_string(i % 977) + "\t" + std::to_string(i % 131) + "x\r\n";
  }
  // The last line has no newline.
  text += "tail end";
  Read from_text = read_text(text);
  Graph from_pipe;
  std::string warnings;
  const ReadOutcome outcome = read_through_pipe(text, from_pipe, warnings);
  ASSERT_EQ(outcome.error, ReadError::none);
  ASSERT_EQ(from_text.outcome.error, ReadError::none);
  EXPECT_EQ(names_of(from_pipe), names_of(from_text.graph));
  EXPECT_EQ(lists_of(from_pipe), lists_of(from_text.graph));
  EXPECT_EQ(from_pipe.edge_count, from_text.graph.edge_count);
  EXPECT_EQ(from_pipe.id_to_name[0], long_name);
  EXPECT_EQ(warnings, "");
}

TEST(Reader, StreamErrorsMatchTextErrors) {
  // Only the error kind and line are compared, not the message text.
  for (const std::string text : {"", "a,b\n\n", "a b\n b\n"}) {
    SCOPED_TRACE(text);
    Graph g;
    std::string warnings;
    const ReadOutcome piped = read_through_pipe(text, g, warnings);
    const Read direct = read_text(text);
    EXPECT_EQ(piped.error, direct.outcome.error);
    EXPECT_EQ(piped.line, direct.outcome.line);
  }
}

// Edge lists that are mostly well-formed: names from a small pool (some with
// a '\r' or a NUL inside), every kind of separator, now and then a third
// field, a malformed line, CRLF ends, and a last line with or without its end.
std::string random_edge_list(random_graphs::Rng& rng) {
  using random_graphs::below;
  using random_graphs::chance;
  // "b c" and "x,y" contain separator characters, so the same name can split differently depending
  // on the mode the first line picks.
  static const std::vector<std::string> kNames = {"a", "b", "c", "ab", "a\r", std::string("\0", 1),
                                                  "b c", "x,y", "long_name_0123456789"};
  // ",," and ", " keep a comma or blank inside the second name in comma mode.
  static const char* const kSeparators[] = {",", " ", "\t", " \t ", ", ", ",,"};
  static const char* const kMalformed[] = {"", ",", "a", " a", "a,", "a ", "\t\t", "\r"};
  static const char* const kCommentLike[] = {"#", "%", "# a b", "%a,b", "#\r"};
  std::string text;
  const std::uint64_t lines = below(rng, 12);
  for (std::uint64_t i = 0; i < lines; ++i) {
    if (chance(rng, 0.1)) {
      text += kCommentLike[below(rng, std::size(kCommentLike))];
    } else if (chance(rng, 0.04)) {
      text += kMalformed[below(rng, std::size(kMalformed))];
    } else {
      const char* separator = kSeparators[below(rng, std::size(kSeparators))];
      text += kNames[below(rng, kNames.size())] + separator + kNames[below(rng, kNames.size())];
      if (chance(rng, 0.1)) text += std::string(separator) + "1";
      if (chance(rng, 0.1)) text += chance(rng, 0.5) ? " " : "\t\r";
    }
    // Every line but the last gets an end, while the last one gets it only sometimes, so both
    // forms of last line occur.
    if (i + 1 < lines || chance(rng, 0.7)) text += chance(rng, 0.3) ? "\r\n" : "\n";
  }
  return text;
}

// Every way in reads like the reference reader: the text reader, and the
// descriptor reader with blocks so small that lines straddle reads and the
// buffer has to grow, as well as with its usual block; and both with edge
// chunks so small that the lists are built on several threads; with the
// reader's speed-ups and without them.
TEST(Reader, EveryPathAgreesWithReference) {
  // Two lanes take the paths of many; more threads only add waiting, on a
  // loaded machine, to thousands of tiny reads.
  const int threads_before = omp_get_max_threads();
  // No ASSERT in this test can return early, so the restore at the end always runs.
  omp_set_num_threads(std::min(threads_before, 2));
  // Builds a tuning that differs from the default only in block size and edge chunk.
  auto tuning = [](std::size_t block_size, std::size_t edge_chunk) {
    ReadTuning t;
    t.block_size = block_size;
    t.edge_chunk = edge_chunk;
    return t;
  };
  const ReadTuning usual;
  // A copy of the plain tuning with tiny blocks and chunks, so the plain path also sees straddled
  // lines.
  ReadTuning plain_small = ReadTuning::plain();
  plain_small.block_size = 3;
  plain_small.edge_chunk = 2;
  // Eight tunings, from 1-byte blocks up to the usual settings.
  const ReadTuning tunings[] = {tuning(1, 1), tuning(2, usual.edge_chunk), tuning(3, 2),
                                tuning(16, usual.edge_chunk), tuning(usual.block_size, 2), usual,
                                ReadTuning::plain(), plain_small};
  std::vector<std::string> texts;
  for (const GoodInput& c : kGoodInputs) texts.push_back(c.text);
  for (const BadInput& c : kBadInputs) texts.push_back(c.text);
  // Names of 70 and 45 bytes exceed every small block, so the buffer must grow. The text ends in a
  // bare '\r' with no '\n'.
  texts.push_back(std::string(70, 'n') + " " + std::string(45, 'm') + "\r\nn m\r");
  // A fixed seed makes the 200 random texts the same on each run.
  random_graphs::Rng rng(2718);
  for (int i = 0; i < 200; ++i) texts.push_back(random_edge_list(rng));
  // No comment option, one character, two, and none at all; two fields and
  // header lines alone and together with comments.
  const ReadOptions option_sets[] = {read_options(std::nullopt, false, 0), read_options("#", false, 0),
                                     read_options("#%", false, 0),          read_options("", false, 0),
                                     read_options(std::nullopt, true, 1),   read_options("#", true, 2)};
  // There are 15 good, 13 bad, 1 long and 200 random texts, 229 in all. Times 6 option sets, 8
  // tunings and 2 readers, that comes to 21,984 reads.
  for (const std::string& text : texts) {
    for (const ReadOptions& options : option_sets) {
      SCOPED_TRACE(::testing::PrintToString(text) + (options.comment_chars ? " comments " + *options.comment_chars : "") +
                   (options.two_fields ? " two fields" : "") + " header " + std::to_string(options.header_lines));
      // The reference result depends only on the text and options, so it is computed once and
      // reused for all tunings.
      const ReferenceRead expected = reference_read(text, options);
      for (const ReadTuning& t : tunings) {
        SCOPED_TRACE("block " + std::to_string(t.block_size) + ", edge chunk " +
                     std::to_string(t.edge_chunk));
        const Read direct = read_text(text, t, options);
        // An empty difference string means the graph, outcome and warnings all agree with the
        // reference.
        EXPECT_EQ(reference_difference(expected, direct.graph, direct.outcome, direct.warnings), "")
            << "text reader";
        const Read through_fd = read_through_memfd(text, t, options);
        EXPECT_EQ(reference_difference(expected, through_fd.graph, through_fd.outcome,
                                       through_fd.warnings),
                  "")
            << "descriptor reader";
      }
    }
  }
  omp_set_num_threads(threads_before);
}

TEST(Reader, UnreadableDescriptorIsCannotOpen) {
  // Opening a directory read-only succeeds; the read is what fails, and the reader reports that as
  // cannot_open with the system's error text.
  const int fd = ::open("/", O_RDONLY);  // reading a directory fails
  ASSERT_GE(fd, 0);
  Graph g;
  std::ostringstream warnings;
  const ReadOutcome outcome = read_edge_list(fd, g, warnings);
  ::close(fd);
  EXPECT_EQ(outcome.error, ReadError::cannot_open);
  EXPECT_EQ(read_error_message(outcome, "dir"), "Cannot open file dir: Is a directory.");
}

// Random edge lists: the CSR invariants hold and match a plain set-based build.
TEST(Reader, AdjacencyMatchesSetModel) {
  random_graphs::Rng rng(12345);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // The pool of names is kept small (at most 60) so that repeats and self loops are common.
    const std::uint64_t names = 1 + random_graphs::below(rng, 60);
    std::string text;
    std::vector<std::string> order;
    std::map<std::string, NodeId> ids;
    std::vector<std::set<NodeId>> model;
    const int lines = static_cast<int>(random_graphs::below(rng, 200)) + 1;
    for (int i = 0; i < lines; ++i) {
      const std::string a = "n" + std::to_string(random_graphs::below(rng, names));
      const std::string b = "n" + std::to_string(random_graphs::below(rng, names));
      text += a + "," + b + "\n";
      // Self loops are skipped before any id is given, matching the reader, which gives no id to a
      // name seen only in self loops.
      if (a == b) continue;
      for (const std::string& name : {a, b}) {
        // emplace inserts only new names, so a name's id is the count of earlier names. For
        // example, "n3,n1" then "n1,n5" gives n3→0, n1→1 and n5→2.
        if (ids.emplace(name, static_cast<NodeId>(order.size())).second) {
          order.push_back(name);
          model.emplace_back();
        }
      }
      // Sets drop repeats in both directions and keep each list ascending, which is the order the
      // reader must produce.
      model[ids[a]].insert(ids[b]);
      model[ids[b]].insert(ids[a]);
    }
    Read r = read_text(text);
    ASSERT_EQ(r.outcome.error, ReadError::none);
    EXPECT_EQ(names_of(r.graph), order);
    Lists expected;
    // Each edge lies in two sets, so ends counts it twice and is halved below.
    std::uint64_t ends = 0;
    for (const auto& s : model) {
      expected.emplace_back(s.begin(), s.end());
      ends += s.size();
    }
    EXPECT_EQ(lists_of(r.graph), expected);
    EXPECT_EQ(r.graph.edge_count, ends / 2);
  }
}

// Random lines past a million edges, where the reader builds its lists on
// several threads, and their id pairs numbered independently of the reader.
struct LargeInput {
  // Space-separated lines of decimal names, so the reader runs in blank mode.
  std::string text;
  std::uint32_t node_count = 0;
  // One pair per non-self-loop line in line order, repeats included.
  std::vector<std::pair<NodeId, NodeId>> pairs;
};

LargeInput large_input() {
  random_graphs::Rng rng(99);
  LargeInput input;
  std::map<std::uint32_t, NodeId> ids;  // name number -> id by first appearance
  // The new id is ids.size() taken before the insert; for a name already present, emplace returns
  // the existing entry and its old id.
  auto id_of = [&ids](std::uint32_t name) {
    return ids.emplace(name, static_cast<NodeId>(ids.size())).first->second;
  };
  // 1.2 million lines over 60,000 names. Self loops are rare and are skipped as the reader skips
  // them.
  for (int i = 0; i < 1200000; ++i) {
    const auto a = static_cast<std::uint32_t>(random_graphs::below(rng, 60000));
    const auto b = static_cast<std::uint32_t>(random_graphs::below(rng, 60000));
    input.text += std::to_string(a) + " " + std::to_string(b) + "\n";
    if (a == b) continue;
    const NodeId ia = id_of(a);
    const NodeId ib = id_of(b);
    input.pairs.push_back({ia, ib});
  }
  input.node_count = static_cast<std::uint32_t>(ids.size());
  return input;
}

// The lists must be those of a plain one-thread build of the same id pairs.
TEST(Reader, LargeInputMatchesPlainBuild) {
  // Each large test builds its own copy of the input.
  const LargeInput input = large_input();
  const auto& pairs = input.pairs;
  Read r = read_text(input.text);
  ASSERT_EQ(r.outcome.error, ReadError::none);
  // graph_from_edges drops self pairs and repeats, as the last test shows, so the repeats in pairs
  // do no harm.
  const Graph plain = graph_from_edges(input.node_count, pairs);
  EXPECT_EQ(r.graph.node_count, plain.node_count);
  EXPECT_EQ(r.graph.edge_count, plain.edge_count);
  // The CSR arrays are compared directly, which is stricter than comparing the lists.
  EXPECT_EQ(r.graph.adjacency.offsets, plain.adjacency.offsets);
  EXPECT_EQ(r.graph.adjacency.targets, plain.adjacency.targets);
}

// The ids the reader hands out for the lines, and the graph those ids build
// without the reader: the very graph the reader built.
TEST(Reader, EdgeEndsAreTheLinesIdsAndBuildTheSameGraph) {
  const LargeInput input = large_input();
  std::vector<NodeId> ends;
  ReadOptions options;
  // The reader appends two ids per edge line it keeps, in line order. The comparison below
  // requires exactly the pairs that large_input numbered.
  options.edge_ends = &ends;
  Read r = read_text(input.text, {}, options);
  ASSERT_EQ(r.outcome.error, ReadError::none);
  std::vector<NodeId> expected;
  for (const auto& [a, b] : input.pairs) expected.insert(expected.end(), {a, b});
  ASSERT_EQ(ends, expected);
  // Builds the graph from the flat id list alone, with no names.
  const Graph numbered = graph_from_numbered_edges(input.node_count, ends);
  EXPECT_EQ(numbered.node_count, r.graph.node_count);
  EXPECT_EQ(numbered.edge_count, r.graph.edge_count);
  EXPECT_EQ(numbered.adjacency.offsets, r.graph.adjacency.offsets);
  EXPECT_EQ(numbered.adjacency.targets, r.graph.adjacency.targets);
}

// A node that only ever ends edges of its own has no id and no list.
TEST(GraphFromNumberedEdges, SmallGraphAsTheReaderReadsIt) {
  std::vector<NodeId> ends;
  ReadOptions options;
  options.edge_ends = &ends;
  // Trace: "a a" is skipped, "b a" gives b→0 and a→1, "c c" is skipped, "b c" gives c→2, and "c b"
  // gives 2,0. "c b" repeats "b c", so there are 2 edges.
  const Read r = read_text("a a\nb a\nc c\nb c\nc b\n", {}, options);
  ASSERT_EQ(ends, (std::vector<NodeId>{0, 1, 0, 2, 2, 0}));
  const Graph g = graph_from_numbered_edges(3, ends);
  EXPECT_EQ(lists_of(g), lists_of(r.graph));
  EXPECT_EQ(lists_of(g), (Lists{{1, 2}, {0}, {0}}));
  EXPECT_EQ(g.edge_count, 2u);
}

TEST(GraphFromEdges, IgnoresSelfPairsAndRepeats) {
  // 4 nodes: {0,1} and {1,0} make one edge, {2,2} is dropped but node 2 keeps an empty list, and
  // {3,1} is the second edge. Names default to the decimal id, so node 3 is "3".
  const Graph g = graph_from_edges(4, {{0, 1}, {1, 0}, {2, 2}, {3, 1}});
  EXPECT_EQ(lists_of(g), (Lists{{1}, {0, 3}, {}, {1}}));
  EXPECT_EQ(g.edge_count, 2u);
  EXPECT_EQ(g.node_count, 4u);
  EXPECT_EQ(g.id_to_name[3], "3");
}

}  // namespace
