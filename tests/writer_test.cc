// The two result layouts and saveResult's reports, through direct calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "test_files.h"

#include "community_map.h"
#include "graph_unweighted.h"
#include "name_index.h"
#include "result_writer.h"
#include "vanso_unweighted.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

using Members = std::vector<NodeId>;
using Communities = std::vector<std::pair<Label, Members>>;

CommunityMap community_map(const Communities& communities) {
  CommunityMap coms;
  for (const auto& [label, members] : communities) coms.add(label, members.begin(), members.end());
  return coms;
}

NameTable name_table(const std::vector<std::string>& names) {
  NameTable table;
  for (const std::string& name : names) table.push_back(name);
  return table;
}

// Sends file descriptor 2 to a file while alive, so what saveResult reports
// can be compared; restored however the test ends.
class StderrCapture {
 public:
  explicit StderrCapture(std::string path) : path_(std::move(path)) {
    std::cerr.flush();
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (saved_ < 0 || fd < 0) std::abort();
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrCapture() { restore(); }
  std::string text() {
    restore();
    return read_file(path_);
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::cerr.flush();
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

TEST(Layouts, BothLayoutsOfSmallMaps) {
  struct Case {
    const char* name;
    std::vector<std::string> names;
    Communities coms;
    std::string c2n;
    std::string n2c;
  };
  const Case cases[] = {
      // Node y is in no community: it still gets an n2c line, its name alone.
      {"labels 1 and 3 over x, y, z, w", {"x", "y", "z", "w"}, {{1, {0, 2}}, {3, {2, 3}}},
       "x z \nz w \n", "x 1\ny\nz 1 3\nw 3\n"},
      {"no community", {"x", "y", "z"}, {}, "", "x\ny\nz\n"},
      {"split piece keeps traversal order", {"a", "b", "c", "d"}, {{4, {0, 3, 1}}, {5, {2}}},
       "a d b \nc \n", "a 4\nb 4\nc 5\nd 4\n"},
      {"labels are not renumbered", {"a", "b"}, {{0, {0}}, {4294967295u, {0, 1}}},
       "a \na b \n", "a 0 4294967295\nb 4294967295\n"},
      // Names are the reader's exact bytes: blanks, commas, CR and NUL too.
      {"names written byte for byte",
       {"a b", "c,d", "e\r", "f\0g"s},
       {{0, {1, 0}}, {2, {2, 3}}},
       "c,d a b \ne\r f\0g \n"s, "a b 0\nc,d 0\ne\r 2\nf\0g 2\n"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommunityMap coms = community_map(c.coms);
    const NameTable names = name_table(c.names);
    EXPECT_EQ(format_c2n(coms, names), c.c2n);
    EXPECT_EQ(format_n2c(coms, names, static_cast<std::uint32_t>(c.names.size())), c.n2c);
  }
}

// Output larger than the writer's buffer, with one name larger than the
// buffer itself: bytes stay in order across every flush, in memory and in a file.
TEST(Layouts, OutputBeyondTheWriteBuffer) {
  const std::string huge(3u << 20, 'h');
  std::vector<std::string> names = {huge};
  for (int i = 0; i < 8000; ++i) names.push_back("node-" + std::to_string(i) + std::string(200, 'n'));
  // Communities of two neighbours each; the huge name sits in the middle one.
  Communities communities;
  std::string c2n;
  std::vector<std::string> lines(names);
  const NodeId middle = 4001;
  for (NodeId v = 1; v + 1 < names.size(); v += 2) {
    const Label label = 10 * v;
    Members members = {v, v + 1};
    if (v == middle) members = {v, 0, v + 1};
    communities.push_back({label, members});
    for (NodeId m : members) {
      c2n += names[m] + " ";
      lines[m] += " " + std::to_string(label);
    }
    c2n += "\n";
  }
  std::string n2c;
  for (const std::string& line : lines) n2c += line + "\n";

  const CommunityMap coms = community_map(communities);
  const NameTable table = name_table(names);
  const auto count = static_cast<std::uint32_t>(names.size());
  // EXPECT_TRUE: a failure message with megabytes of text helps nobody.
  EXPECT_TRUE(format_c2n(coms, table) == c2n);
  EXPECT_TRUE(format_n2c(coms, table, count) == n2c);
  TempDir tmp;
  ASSERT_EQ(write_result_file(tmp / "r.c2n", "c2n", coms, table, count), WriteStatus::ok);
  ASSERT_EQ(write_result_file(tmp / "r.n2c", "n2c", coms, table, count), WriteStatus::ok);
  EXPECT_TRUE(read_file(tmp / "r.c2n") == c2n);
  EXPECT_TRUE(read_file(tmp / "r.n2c") == n2c);
}

// saveResult over a graph read from "x,y\nz,w\n" (ids x 0, y 1, z 2, w 3)
// holding the communities 1: [0, 2] and 3: [2, 3].
TEST(SaveResult, ReportsAndFileContents) {
  struct Case {
    const char* name;
    std::string path;  // "{tmp}/" is replaced by the test directory
    std::string type;
    std::optional<std::string> earlier;  // content at the path before the call
    bool ok;
    std::string err;
    std::optional<std::string> after;  // content afterwards; nullopt: no file
  };
  const std::string wrong_type = "Please give the correct file type, c2n or n2c, please!\n";
  const Case cases[] = {
      {"c2n", "{tmp}/r", "c2n", std::nullopt, true, "", "x z \nz w \n"},
      {"n2c over an earlier file", "{tmp}/r", "n2c", "earlier\n", true, "",
       "x 1\ny\nz 1 3\nw 3\n"},
      {"empty path", "", "c2n", std::nullopt, false, "Cannot open file : No such file or directory.\n", std::nullopt},
      {"upper-case type", "{tmp}/r", "C2N", std::nullopt, false, wrong_type, ""},
      {"empty type", "{tmp}/r", "", std::nullopt, false, wrong_type, ""},
      {"type with a trailing blank", "{tmp}/r", "n2c ", "earlier\n", false, wrong_type, ""},
      {"missing directory", "{tmp}/none/r", "c2n", std::nullopt, false,
       "Cannot open file {tmp}/none/r: No such file or directory.\n", std::nullopt},
      {"directory", "{tmp}/d", "c2n", std::nullopt, false, "Cannot open file {tmp}/d: Is a directory.\n",
       std::nullopt},
      {"device without room", "/dev/full", "n2c", std::nullopt, false,
       "Cannot write file /dev/full.\n", std::nullopt},
  };
  Graph graph;
  std::ostringstream warnings;
  ASSERT_EQ(read_edge_list(std::string_view("x,y\nz,w\n"), graph, warnings).error,
            ReadError::none);
  Algorithm algorithm(&graph);
  algorithm.coms = community_map({{1, {0, 2}}, {3, {2, 3}}});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    auto expand = [&](std::string text) {
      for (std::size_t at; (at = text.find("{tmp}")) != std::string::npos;) {
        text.replace(at, 5, tmp.path());
      }
      return text;
    };
    fs::create_directory(tmp / "d");
    const std::string path = expand(c.path);
    if (c.earlier) std::ofstream(path, std::ios::binary) << *c.earlier;

    bool ok;
    std::string err;
    {
      StderrCapture capture(tmp / "stderr");
      ok = algorithm.saveResult(path, c.type);
      err = capture.text();
    }
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(err, expand(c.err));
    if (path.rfind(tmp.path(), 0) == 0) {
      if (c.after) {
        EXPECT_EQ(read_file(path), *c.after);
      } else {
        EXPECT_FALSE(fs::exists(path) && fs::is_regular_file(path));
      }
      // Only what the case made: the directory d, the capture, and the result.
      std::size_t entries = 0;
      for (const auto& entry : fs::directory_iterator(tmp.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "d" || name == "stderr" || tmp / name == path) << name;
        ++entries;
      }
      EXPECT_EQ(entries, 2u + (c.after ? 1u : 0u));
    }
  }
}

// Running out of memory while a result replaces an earlier one removes the
// temporary file and keeps the earlier file; the report names the phase.
TEST(SaveResult, OutOfMemoryKeepsTheEarlierFile) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address sanitizer reserves more address space than any limit here";
#endif
  TempDir tmp;
  std::ofstream(tmp / "r.n2c", std::ios::binary) << "earlier\n";
  RunOptions options;
  options.binary = VANSO_WRITE_UNDER_MEMORY_LIMIT;
  const RunResult r = run_program({tmp / "r.n2c"}, options);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Out of memory during writing.\n");
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(tmp.path())) entries.push_back(entry.path().filename());
  EXPECT_EQ(entries, std::vector<std::string>{"r.n2c"});
  EXPECT_EQ(read_file(tmp / "r.n2c"), "earlier\n");
}

}  // namespace
