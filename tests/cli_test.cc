// End-to-end runs of the vanso binary: the command line, the console lines,
// the exit status, and the result files as a user finds them afterwards.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "random_graphs.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

const std::string kData = VANSO_TEST_DATA;
const std::string kExpected = VANSO_TEST_EXPECTED;

const std::string kUsage =
    "usage: vanso -i EDGES [-p P] [-on2c FILE] [-oc2n FILE] [-osoft FILE]\n"
    "             [-ogexf FILE] [-ographml FILE] [-orecord FILE] [-comment CHARS]\n"
    "             [-header N] [-twofields] [-t N] [-progress on|off] [-q]\n"
    "             [-h] [-version]\n";

// A run without a result file says so before it reads.
const std::string kNoOutput = "!!!Warning: no result file will be written; -on2c FILE, -oc2n FILE, -osoft FILE, -ogexf FILE, "
    "-ographml FILE or -orecord FILE would write one\n";
// The lines after a weighted-format warning and after an error on a blank line.
const std::string kExtraFieldsHint = "!!!Hint: -twofields reads only the first two fields of each line\n";
const std::string kBlankLineHint = "Hint: -twofields skips blank lines\n";

// The road graph (road.txt and its variants):
//
//   w---x
//    \ /
//     y---z
const std::string kRoadCounts =
    "number of nodes: 4\n"
    "number of edges: 4\n"
    "number of iterations of label propagation: 1\n";
const std::string kRoadN2c = "w 1 4\nx 0 4\ny 0 1\nz 5\n";
const std::string kRoadC2n = "x y \nw y \nw x \nz \n";

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << path;
}

// The edge list of a seeded planted graph, one "a b" line per edge, names
// with `prefix` before the id.
std::string planted_edge_list(std::uint64_t seed, std::uint32_t nodes, std::uint32_t groups,
                              std::uint32_t group_size, std::uint32_t noise, const std::string& prefix = "") {
  random_graphs::Rng rng(seed);
  const EdgeListGraph graph = random_graphs::planted_communities(rng, nodes, groups, group_size, 0.5, noise);
  std::string edges;
  for (const auto& [a, b] : graph.edges) {
    edges += prefix + std::to_string(a) + " " + prefix + std::to_string(b) + "\n";
  }
  return edges;
}

// Every entry of a directory, so a leftover temporary file or a file that
// should not exist shows up: regular files by content, links by target.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_symlink()) {
      out[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      out[name] = read_file(entry.path().string());
    } else if (entry.is_fifo()) {
      out[name] = "<fifo>";
    } else {
      out[name] = "<other>";
    }
  }
  return out;
}

// Replaces "{tmp}" and "{data}" so case tables can name per-test paths.
std::string expand(std::string text, const TempDir& tmp) {
  for (const auto& [key, value] :
       {std::pair<std::string, std::string>{"{tmp}", tmp.path()}, {"{data}", kData}}) {
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
      text.replace(at, key.size(), value);
      at += value.size();
    }
  }
  return text;
}

std::vector<std::string> expand_all(const std::vector<std::string>& words, const TempDir& tmp) {
  std::vector<std::string> out;
  for (const std::string& w : words) out.push_back(expand(w, tmp));
  return out;
}

// Runs vanso, or the program `options.binary` names, with `args`.
RunResult run(const std::vector<std::string>& args, RunOptions options = {}) {
  if (options.binary.empty()) options.binary = VANSO_BINARY;
  return run_program(args, options);
}

struct ConsoleCase {
  const char* name;
  std::vector<std::string> args;  // may use {tmp} and {data}
  std::string input;              // written to {tmp}/in.txt first
  std::string err;
  std::string out;
  int exit_code;
  std::map<std::string, std::string> files = {};  // left in {tmp} besides in.txt
};

// Runs each case in a fresh directory, also its working directory, and checks
// the console, the status and every file left in the directory.
void run_console_cases(const std::vector<ConsoleCase>& cases) {
  for (const ConsoleCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    write_file(tmp / "in.txt", c.input);
    RunOptions options;
    options.cwd = tmp.path();
    const RunResult r = run(expand_all(c.args, tmp), options);
    EXPECT_EQ(r.err, expand(c.err, tmp));
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exit_code, c.exit_code);
    auto expected = c.files;
    expected["in.txt"] = c.input;
    EXPECT_EQ(snapshot(tmp.path()), expected);
  }
}

// Usage errors: status 2, nothing on stdout, nothing written. The input is
// missing, so a run that opened it before judging the whole command line
// would report that instead.
TEST(CommandLine, UsageErrorsExitTwoAndWriteNothing) {
  const std::string input = "{tmp}/missing.txt";
  const std::vector<std::string> outs = {"-on2c", "{tmp}/out.n2c", "-oc2n", "{tmp}/out.c2n"};
  auto with_outputs = [&](std::vector<std::string> words) {
    words.insert(words.end(), outs.begin(), outs.end());
    return words;
  };
  auto bad = [](const std::string& what) { return "error parameter! " + what + "\n" + kUsage; };
  const std::vector<ConsoleCase> cases = {
      {"no words", {}, "", kUsage, "", 2},
      {"upper-case option", with_outputs({"-I", input}), "", bad("unknown option -I"), "", 2},
      {"equals-sign form", with_outputs({"-i=" + input}), "", bad("unknown option -i=" + input), "", 2},
      {"abbreviated option", {"-i", input, "-o", "{tmp}/out.c2n"}, "", bad("unknown option -o"), "", 2},
      {"stray word after a valid command line", with_outputs({"-i", input, "stray"}), "",
       bad("stray follows no option"), "", 2},
      {"unknown last word is not a missing value", {"-i", input, "-x"}, "", bad("unknown option -x"), "", 2},
      {"-header not a count", with_outputs({"-i", input, "-header", "-1"}), "",
       "invalid value for -header: -1\n" + kUsage, "", 2},
      {"-header without value", {"-i", input, "-header"}, "", "missing value for -header\n" + kUsage, "", 2},
      {"-twofields takes no value", with_outputs({"-i", input, "-twofields", "yes"}), "",
       bad("yes follows no option"), "", 2},
      {"-i without value", {"-i"}, "", "missing value for -i\n" + kUsage, "", 2},
      {"-p without value", {"-i", input, "-p"}, "", "missing value for -p\n" + kUsage,
       "", 2},
      {"-on2c without value", {"-i", input, "-oc2n", "{tmp}/out.c2n", "-on2c"}, "",
       "missing value for -on2c\n" + kUsage, "", 2},
      {"-oc2n without value", {"-i", input, "-on2c", "{tmp}/out.n2c", "-oc2n"}, "",
       "missing value for -oc2n\n" + kUsage, "", 2},
      {"-p trailing letters", with_outputs({"-i", input, "-p", "0.5abc"}), "",
       "invalid value for -p: 0.5abc\n" + kUsage, "", 2},
      {"-p not a number", with_outputs({"-i", input, "-p", "abc"}), "",
       "invalid value for -p: abc\n" + kUsage, "", 2},
      {"-p decimal comma", with_outputs({"-i", input, "-p", "0,5"}), "",
       "invalid value for -p: 0,5\n" + kUsage, "", 2},
      {"-p empty", with_outputs({"-i", input, "-p", ""}), "", "invalid value for -p: \n" + kUsage,
       "", 2},
      {"-p nan", with_outputs({"-i", input, "-p", "nan"}), "",
       "invalid value for -p: nan\n" + kUsage, "", 2},
      {"-p inf", with_outputs({"-i", input, "-p", "inf"}), "",
       "invalid value for -p: inf\n" + kUsage, "", 2},
      {"a bad -p is found before a missing -i", {"-p", "abc"}, "",
       "invalid value for -p: abc\n" + kUsage, "", 2},
      {"no -i, outputs only", outs, "", kUsage, "", 2},
      {"no -i, -p only", {"-p", "0.5"}, "", kUsage, "", 2},
  };
  run_console_cases(cases);
}

// The options beyond the first four: what each prints, where the console
// lines go, and their usage errors, which read like those of -p.
TEST(CommandLine, ThreadsQuietStandardOutputAndProgressOptions) {
  const std::string road = "w,x\nx,y\nw,y\ny,z\n";
  const std::string done = kRoadCounts + "Done.\n";
  const std::vector<std::string> in = {"-i", "in.txt"};
  auto with = [&](std::vector<std::string> words) {
    words.insert(words.begin(), in.begin(), in.end());
    return words;
  };
  const std::vector<ConsoleCase> cases = {
      {"one thread", with({"-t", "1", "-oc2n", "out"}), road, "", done, 0, {{"out", kRoadC2n}}},
      {"three threads, long form", with({"-threads", "3", "-oc2n", "out"}), road, "", done, 0,
       {{"out", kRoadC2n}}},
      {"a bad -t fails though a good one follows", with({"-t", "x", "-t", "2"}), road,
       "invalid value for -t: x\n" + kUsage, "", 2},
      {"-t 0", with({"-t", "0"}), road, "invalid value for -t: 0\n" + kUsage, "", 2},
      {"-t negative", with({"-t", "-1"}), road, "invalid value for -t: -1\n" + kUsage, "", 2},
      {"-t fraction", with({"-t", "1.5"}), road, "invalid value for -t: 1.5\n" + kUsage, "", 2},
      {"-t sign", with({"-t", "+2"}), road, "invalid value for -t: +2\n" + kUsage, "", 2},
      {"-t beyond int", with({"-threads", "4294967297"}), road,
       "invalid value for -threads: 4294967297\n" + kUsage, "", 2},
      {"-t empty", with({"-t", ""}), road, "invalid value for -t: \n" + kUsage, "", 2},
      {"-t without value", with({"-t"}), road, "missing value for -t\n" + kUsage, "", 2},
      {"quiet", with({"-q", "-on2c", "out"}), road, "", "", 0, {{"out", kRoadN2c}}},
      {"quiet keeps errors", {"-q", "-i", "in.txt"}, "w,x\nx\n",
       kNoOutput + "Data error, line 2 lack split symbol\n", "", 1},
      {"c2n to standard output", with({"-oc2n", "-"}), road, done, kRoadC2n, 0},
      {"both to standard output, n2c first", with({"-oc2n", "-", "-on2c", "-"}), road, done,
       kRoadN2c + kRoadC2n, 0},
      {"standard output and a file", with({"-on2c", "-", "-oc2n", "out"}), road, done, kRoadN2c,
       0, {{"out", kRoadC2n}}},
      {"quiet result stream", with({"-q", "-oc2n", "-"}), road, "", kRoadC2n, 0},
      {"./- is a file", with({"-oc2n", "./-"}), road, "", done, 0, {{"-", kRoadC2n}}},
      {"progress off", with({"-progress", "off"}), road, kNoOutput, done, 0},
      {"progress: bad value", with({"-progress", "yes"}), road,
       "invalid value for -progress: yes\n" + kUsage, "", 2},
      {"progress without value", with({"-progress"}), road,
       "missing value for -progress\n" + kUsage, "", 2},
  };
  run_console_cases(cases);
}

// Runs the binary with standard error on a new pseudo-terminal, standard
// output into `stdout_path`; returns what the terminal received.
std::string run_with_terminal_stderr(const std::vector<std::string>& args, const std::string& stdout_path,
                                     int& exit_code) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return "<no pty>";
  const std::string slave = ::ptsname(master);
  std::vector<std::string> words{VANSO_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    ::setsid();
    const int terminal = ::open(slave.c_str(), O_RDWR);
    const int out = ::open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (terminal < 0 || out < 0 || ::dup2(terminal, STDERR_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0) {
      ::_exit(127);
    }
    ::close(master);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  std::string received;
  for (char buffer[4096];;) {
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got > 0) {
      received.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;  // EIO once the child has closed the terminal
    }
  }
  ::close(master);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return received;
}

// On a terminal the status line shows each stage, rewrites itself, and is
// erased before the run ends; standard output keeps its bytes. -progress off
// silences it.
TEST(CommandLine, ProgressOnATerminal) {
  TempDir tmp;
  write_file(tmp / "in.txt", planted_edge_list(3, 3000, 60, 30, 2000));
  const RunResult plain = run({"-i", tmp / "in.txt", "-oc2n", tmp / "plain.c2n"});
  ASSERT_EQ(plain.exit_code, 0);

  int exit_code = -1;
  const std::string shown =
      run_with_terminal_stderr({"-i", tmp / "in.txt", "-oc2n", tmp / "out.c2n"}, tmp / "stdout", exit_code);
  EXPECT_EQ(exit_code, 0);
  EXPECT_EQ(read_file(tmp / "stdout"), plain.out);
  EXPECT_EQ(read_file(tmp / "out.c2n"), read_file(tmp / "plain.c2n"));
  for (const char* line : {"\rreading: ", "\riteration 1: ", " nodes recomputed, ", "\rremoving contained",
                           "\rsplitting disconnected"}) {
    EXPECT_NE(shown.find(line), std::string::npos) << line << " in " << shown;
  }
  const std::string erase = "\r\033[K";
  EXPECT_TRUE(shown.size() >= erase.size() && shown.compare(shown.size() - erase.size(), erase.size(), erase) == 0)
      << shown;

  EXPECT_EQ(run_with_terminal_stderr({"-i", tmp / "in.txt", "-progress", "off", "-oc2n", tmp / "out.c2n"},
                                     tmp / "stdout", exit_code),
            "");
  EXPECT_EQ(exit_code, 0);
}

// Comment lines: skipped only when asked for, never choosing the separator,
// and line numbers stay those of the file. Without the option a first line
// that looks like a comment gets a warning naming the option.
TEST(CommandLine, CommentLines) {
  const std::string road = kRoadCounts + "Done.\n";
  auto c2n_of = [](const std::string& input, std::vector<std::string> extra) {
    std::vector<std::string> words = {"-i", input, "-oc2n", "out"};
    words.insert(words.end(), extra.begin(), extra.end());
    return words;
  };
  const std::string comment_warning = "!!!Data warning, line 1 may be a comment line; -comment '#' would skip it\n";
  const std::vector<ConsoleCase> cases = {
      {"header lines skipped", c2n_of("{data}/road_snap.txt", {"-comment", "#"}), "", "", road, 0,
       {{"out", kRoadC2n}}},
      {"header lines read as edges, with a warning", {"-i", "{data}/road_snap.txt"}, "",
       kNoOutput + comment_warning + "!!!Data warning, line 1  may be a weighted format data\n" + kExtraFieldsHint,
       "number of nodes: 8\nnumber of edges: 7\nnumber of iterations of label propagation: 1\nDone.\n", 0},
      {"a comment does not choose the separator", c2n_of("in.txt", {"-comment", "%#"}),
       "% a,b\n#\nw x\nx y\nw y\ny z\n", "", road, 0, {{"out", kRoadC2n}}},
      {"comments among the edges", c2n_of("in.txt", {"-comment", "%"}), "w,x\n%1\nx,y\n%\r\nw,y\ny,z\n%",
       "", road, 0, {{"out", kRoadC2n}}},
      {"physical line numbers", c2n_of("in.txt", {"-comment", "#"}), "# h\nw,x\n#\nx\n",
       "Data error, line 4 lack split symbol\n", "", 1},
      {"comments alone are an empty input after them", c2n_of("in.txt", {"-comment", "#"}), "# a\n# b\n",
       "Data error, line 3 lack split symbol\n", "", 1},
      {"an empty line is no comment", c2n_of("in.txt", {"-comment", "#"}), "w,x\n\n",
       "Data error, line 2 lack split symbol\n" + kBlankLineHint, "", 1},
      {"% warns too", {"-i", "in.txt"}, "%x,y\n", kNoOutput + "!!!Data warning, line 1 may be a comment line; -comment '%' would skip it\n",
       "number of nodes: 2\nnumber of edges: 1\nnumber of iterations of label propagation: 1\nDone.\n", 0},
      {"only the first line is looked at", {"-i", "in.txt"}, "a,b\n#b,c\n", kNoOutput,
       "number of nodes: 4\nnumber of edges: 2\nnumber of iterations of label propagation: 1\nDone.\n", 0},
      {"an empty set skips nothing and silences the warning", {"-i", "in.txt", "-comment", ""}, "#a,b\n", kNoOutput,
       "number of nodes: 2\nnumber of edges: 1\nnumber of iterations of label propagation: 1\nDone.\n", 0},
      {"-comment without value", {"-i", "in.txt", "-comment"}, "", "missing value for -comment\n" + kUsage, "", 2},
  };
  run_console_cases(cases);
}

// Compressed input is told by its first bytes, whatever its name; damaged
// data is a read error with the reason, never a partial graph, even when the
// damage decodes to a data error first.
TEST(CommandLine, CompressedInput) {
  const std::string done = kRoadCounts + "Done.\n";
  auto c2n_of = [](const std::string& fixture) {
    return std::vector<std::string>{"-i", "{data}/" + fixture, "-oc2n", "out"};
  };
  const std::string ends_early = ": the compressed data ends too early.\n";
  const std::vector<ConsoleCase> cases = {
      {"gzip", c2n_of("road.txt.gz"), "", "", done, 0, {{"out", kRoadC2n}}},
      {"gzip members", c2n_of("road_members.gz"), "", "", done, 0, {{"out", kRoadC2n}}},
      {"gzip under a plain name", c2n_of("road_gzip_named.txt"), "", "", done, 0, {{"out", kRoadC2n}}},
      {"zstd", c2n_of("road.zst"), "", "", done, 0, {{"out", kRoadC2n}}},
      {"truncated gzip", c2n_of("road_truncated.gz"), "",
       "Cannot read file {data}/road_truncated.gz" + ends_early, "", 1},
      {"truncated zstd", c2n_of("road_truncated.zst"), "",
       "Cannot read file {data}/road_truncated.zst" + ends_early, "", 1},
      {"corrupt gzip that decodes to a data error", c2n_of("road_corrupt.gz"), "",
       "Cannot read file {data}/road_corrupt.gz: checksum mismatch.\n", "", 1},
      {"corrupt zstd", c2n_of("road_corrupt.zst"), "",
       "Cannot read file {data}/road_corrupt.zst: Restored data doesn't match checksum.\n", "", 1},
      {"the magic alone", {"-i", "in.txt"}, "\x1f\x8b", kNoOutput + "Cannot read file in.txt" + ends_early, "", 1},
      {"a plain line that starts like zstd", {"-i", "in.txt"}, "(\xb5/,b\n", kNoOutput,
       "number of nodes: 2\nnumber of edges: 1\nnumber of iterations of label propagation: 1\nDone.\n", 0},
  };
  run_console_cases(cases);

  RunOptions options;
  options.stdin_path = kData + "/road.zst";
  const RunResult r = run({"-i", "-", "-oc2n", "-"}, options);
  EXPECT_EQ(r.err, done);
  EXPECT_EQ(r.out, kRoadC2n);
}

// A compressed input of many blocks, as one member and as several, gives the
// bytes of the plain one; a data error in sound compressed data stays one.
TEST(CommandLine, LargeCompressedInputMatchesPlain) {
  if (std::system("command -v gzip >/dev/null 2>&1") != 0) GTEST_SKIP() << "no gzip command";
  TempDir tmp;
  const std::string edges = planted_edge_list(8, 40000, 800, 40, 40000, "node");
  const std::size_t edge_count = static_cast<std::size_t>(std::count(edges.begin(), edges.end(), '\n'));
  ASSERT_GT(edges.size(), std::size_t{3} << 20);  // several blocks of the reader and of the decoder
  write_file(tmp / "in.txt", edges);
  write_file(tmp / "half1", edges.substr(0, edges.size() / 2));
  write_file(tmp / "half2", edges.substr(edges.size() / 2));
  const std::string q = "'" + tmp.path() + "'/";
  ASSERT_EQ(std::system(("gzip -c " + q + "in.txt > " + q + "one.gz").c_str()), 0);
  ASSERT_EQ(std::system(("gzip -c " + q + "half1 > " + q + "two.gz && gzip -c " + q + "half2 >> " + q + "two.gz").c_str()), 0);
  const RunResult plain = run({"-i", tmp / "in.txt", "-on2c", tmp / "plain.n2c"});
  ASSERT_EQ(plain.exit_code, 0);
  for (const char* name : {"one.gz", "two.gz"}) {
    SCOPED_TRACE(name);
    const RunResult r = run({"-i", tmp / name, "-on2c", tmp / "out.n2c"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, plain.out);
    EXPECT_TRUE(read_file(tmp / "out.n2c") == read_file(tmp / "plain.n2c"));
  }
  write_file(tmp / "bad.txt", edges + "lonely\n" + edges);
  ASSERT_EQ(std::system(("gzip -c " + q + "bad.txt > " + q + "bad.gz").c_str()), 0);
  const RunResult bad = run({"-i", tmp / "bad.gz"});
  EXPECT_EQ(bad.err, kNoOutput + "Data error, line " + std::to_string(edge_count + 1) + " lack split symbol\n");
  EXPECT_EQ(bad.exit_code, 1);
}

// "-" reads the edge list from standard input, whatever it is.
TEST(CommandLine, DashReadsStandardInput) {
  RunOptions options;
  options.stdin_path = kData + "/road_snap.txt";
  const RunResult r = run({"-i", "-", "-comment", "#", "-oc2n", "-"}, options);
  EXPECT_EQ(r.err, kRoadCounts + "Done.\n");
  EXPECT_EQ(r.out, kRoadC2n);
  EXPECT_EQ(r.exit_code, 0);
}

// Help and version go to standard output with status 0, wherever they stand,
// and before anything is read; an unknown word before them still fails.
TEST(CommandLine, HelpAndVersion) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-h"}, {"-help"}, {"--help"}, {"-i", "missing", "-h"}}) {
    SCOPED_TRACE(args.back());
    const RunResult r = run(args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.rfind("usage: vanso -i EDGES", 0), 0u) << r.out;
    for (const char* option : {"-i ", "-p ", "-on2c ", "-oc2n ", "-comment ", "-header ", "-twofields ", "-t N",
                               "-threads N", "-progress ", "-q ", "--version"}) {
      EXPECT_NE(r.out.find(option), std::string::npos) << option;
    }
  }
  for (const char* word : {"-version", "--version"}) {
    const RunResult r = run({word});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.rfind("vanso ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nbuilt with: "), std::string::npos) << r.out;
  }
  const RunResult r = run({"-x", "-h"});
  EXPECT_EQ(r.err, "error parameter! unknown option -x\n" + kUsage);
  EXPECT_EQ(r.exit_code, 2);
}

// Input that cannot be read or is malformed: status 1, the message alone on
// stderr, nothing on stdout, and no result file created.
TEST(CommandLine, InputErrorsExitOneBeforeAnyOutput) {
  auto args = [](std::string input) {
    return std::vector<std::string>{"-i", input, "-oc2n", "{tmp}/out.c2n"};
  };
  const std::vector<ConsoleCase> cases = {
      {"missing file", args("{tmp}/missing.txt"), "",
       "Cannot open file {tmp}/missing.txt: No such file or directory.\n", "", 1},
      {"directory", args("{tmp}"), "", "Cannot open file {tmp}: Is a directory.\n", "", 1},
      {"empty path", args(""), "", "Cannot open file : No such file or directory.\n", "", 1},
      // A value is taken verbatim, even one that looks like an option.
      {"value that looks like an option", {"-i", "-p"}, "",
       kNoOutput + "Cannot open file -p: No such file or directory.\n", "", 1},
      {"the last -i wins", {"-i", "{data}/road.txt", "-i", "{tmp}/missing.txt"}, "",
       kNoOutput + "Cannot open file {tmp}/missing.txt: No such file or directory.\n", "", 1},
      {"empty file", args("in.txt"), "", "Data error, line 1 lack split symbol\n", "", 1},
      {"only a line end", args("in.txt"), "\n", "Data error, line 1 lack first node\n" + kBlankLineHint, "", 1},
      {"self-loop lines are counted", args("in.txt"), "x,x\ny\n",
       "Data error, line 2 lack split symbol\n", "", 1},
      {"empty last line, comma mode", args("in.txt"), "a,b\nb,c\nc,d\n\n",
       "Data error, line 4 lack split symbol\n" + kBlankLineHint, "", 1},
      {"empty last line, blank mode", args("in.txt"), "a b\nb c\nc d\n\n",
       "Data error, line 4 lack first node\n" + kBlankLineHint, "", 1},
      {"CRLF lines keep their numbers", args("in.txt"), "a,b\r\nb,b\r\n,c\r\n",
       "Data error, line 3 lack first node\n", "", 1},
      {"comma-mode line without second node", args("in.txt"), "a,b\nu,\n",
       "Data error, line 2 lack second node\n", "", 1},
      {"blank mode fixed by the first line", args("in.txt"), "u v\nx,y\n",
       "Data error, line 2 lack split symbol\n", "", 1},
      {"blank-mode line with only blanks after the name", args("in.txt"), "u v\nx \t\n",
       "Data error, line 2 lack second node\n", "", 1},
      {"warning, then an error", args("in.txt"), "a,b,1\nc\n",
       "!!!Data warning, line 1 may be a weighted format data\n" + kExtraFieldsHint +
           "Data error, line 2 lack split symbol\n",
       "", 1},
  };
  run_console_cases(cases);
}

TEST(CommandLine, SuccessfulRunsReportCountsThenDone) {
  const std::string road = "{data}/road.txt";
  const std::vector<ConsoleCase> cases = {
      {"road, no output file", {"-i", road}, "", kNoOutput, kRoadCounts + "Done.\n", 0},
      {"the last -i wins", {"-i", "{tmp}/missing.txt", "-i", road}, "", kNoOutput,
       kRoadCounts + "Done.\n", 0},
      {"-p plain decimal", {"-p", "0.5", "-i", road}, "", kNoOutput, kRoadCounts + "Done.\n", 0},
      {"-p with exponent", {"-i", road, "-p", "1e-1"}, "", kNoOutput, kRoadCounts + "Done.\n", 0},
      // A value is never read as an option: "-i" is the name of the output.
      {"output named like an option", {"-i", road, "-on2c", "-i"}, "", "",
       kRoadCounts + "Done.\n", 0, {{"-i", kRoadN2c}}},
      // The second name "b,1" is a node of its own; the run goes on.
      {"weighted-looking line warns once", {"-i", "in.txt"}, "a,b,1\nb,c,2\n",
       kNoOutput + "!!!Data warning, line 1 may be a weighted format data\n" + kExtraFieldsHint,
       "number of nodes: 4\nnumber of edges: 2\n"
       "number of iterations of label propagation: 1\nDone.\n",
       0},
      {"only self loops", {"-i", "in.txt", "-oc2n", "{tmp}/out.c2n"}, "x,x\ny,y\n", "",
       "number of nodes: 0\nnumber of edges: 0\n"
       "number of iterations of label propagation: 1\nDone.\n",
       0, {{"out.c2n", ""}}},
      {"karate", {"-i", "{data}/../../examples/karate.txt"}, "", kNoOutput,
       "number of nodes: 34\nnumber of edges: 78\n"
       "number of iterations of label propagation: 7\nDone.\n",
       0},
  };
  run_console_cases(cases);
}

// The road golden files are written by hand from the worked example; the
// karate ones were made once by the program and reviewed, as a regression guard.
TEST(ResultFiles, MatchGoldenFiles) {
  struct Case {
    const char* name;
    std::string input;
    std::string golden;
    std::string out;
  };
  const std::string karate_counts =
      "number of nodes: 34\nnumber of edges: 78\nnumber of iterations of label propagation: 7\n";
  const Case cases[] = {
      {"road", kData + "/road.txt", "road", kRoadCounts},
      {"road with CRLF line ends", kData + "/road_crlf.txt", "road", kRoadCounts},
      {"road in blank mode", kData + "/road_blank.txt", "road", kRoadCounts},
      {"karate", kData + "/../../examples/karate.txt", "karate", karate_counts},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const RunResult r =
        run({"-i", c.input, "-on2c", tmp / "out.n2c", "-oc2n", tmp / "out.c2n"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out + "Done.\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(snapshot(tmp.path()),
              (std::map<std::string, std::string>{
                  {"out.n2c", read_file(kExpected + "/" + c.golden + ".n2c")},
                  {"out.c2n", read_file(kExpected + "/" + c.golden + ".c2n")}}));
  }
  // The hand-written goldens themselves, so an accidental regeneration shows.
  EXPECT_EQ(read_file(kExpected + "/road.n2c"), kRoadN2c);
  EXPECT_EQ(read_file(kExpected + "/road.c2n"), kRoadC2n);
}

// -p reaches the run: above 1 every label is dropped, so no node has a
// community; the last -p given is the one used.
TEST(ResultFiles, ThresholdComesFromTheLastP) {
  struct Case {
    const char* name;
    std::vector<std::string> p_words;
    std::string n2c;
    std::string c2n;
  };
  const Case cases[] = {
      {"default", {}, kRoadN2c, kRoadC2n},
      {"p above 1", {"-p", "2"}, "w\nx\ny\nz\n", ""},
      {"later -p overrides", {"-p", "2", "-p", "0.7"}, kRoadN2c, kRoadC2n},
      {"later -p overrides the other way", {"-p", "0.7", "-p", "2"}, "w\nx\ny\nz\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    std::vector<std::string> args = {"-i", kData + "/road.txt", "-on2c", tmp / "out.n2c",
                                     "-oc2n", tmp / "out.c2n"};
    args.insert(args.end(), c.p_words.begin(), c.p_words.end());
    const RunResult r = run(args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(tmp / "out.n2c"), c.n2c);
    EXPECT_EQ(read_file(tmp / "out.c2n"), c.c2n);
  }
}

// A device target is written directly, so the result lands on stdout between
// the iterations line and "Done.", n2c before c2n.
TEST(ResultFiles, StdoutAsTarget) {
  const std::string road = kData + "/road.txt";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {"c2n", {"-i", road, "-oc2n", "/dev/stdout"}, kRoadCounts + kRoadC2n + "Done.\n"},
      {"n2c", {"-i", road, "-on2c", "/dev/stdout"}, kRoadCounts + kRoadN2c + "Done.\n"},
      {"both, n2c first whatever the order",
       {"-oc2n", "/dev/stdout", "-i", road, "-on2c", "/dev/stdout"},
       kRoadCounts + kRoadN2c + kRoadC2n + "Done.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = run(c.args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exit_code, 0);
  }
}

// A result sent to the process's own stdout shares it with the console lines,
// also when stdout is a regular file: it must not replace or truncate it.
TEST(ResultFiles, StdoutRedirectedToAFileKeepsEveryLine) {
  TempDir tmp;
  const std::string road = kData + "/road.txt";
  const std::string console = tmp / "console.txt";
  RunOptions options;
  options.stdout_path = console;
  for (const char* target : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    SCOPED_TRACE(target);
    const RunResult r = run({"-i", road, "-oc2n", target}, options);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(console), kRoadCounts + kRoadC2n + "Done.\n");
  }
}

// Every way a run can fail after a result file already exists: the earlier
// file stays byte for byte, no temporary file is left, the other output is
// still written, and "Done." is not printed.
TEST(ResultFiles, FailedRunsLeaveEarlierFilesAsTheyWere) {
  struct Case {
    const char* name;
    std::string input;  // {tmp}/in.txt
    std::vector<std::string> args;
    std::optional<rlim_t> file_size_limit;
    std::string err;
    std::string out;
    std::map<std::string, std::string> files_after;  // besides in.txt
  };
  const std::string earlier_n2c = "earlier n2c result\n";
  const std::string earlier_c2n = "earlier c2n result\n";
  const std::string road = "w,x\nx,y\nw,y\ny,z\n";
  const std::vector<std::string> both = {"-i", "{tmp}/in.txt", "-on2c", "{tmp}/out.n2c",
                                         "-oc2n", "{tmp}/out.c2n"};
  const std::vector<Case> cases = {
      {"data error in the input", "w,x\nx\n", both, std::nullopt,
       "Data error, line 2 lack split symbol\n", "",
       {{"out.n2c", earlier_n2c}, {"out.c2n", earlier_c2n}}},
      // 8 bytes fit neither layout, so both writes fail and both are reported.
      {"file size limit", road, both, rlim_t{8},
       "Cannot write file {tmp}/out.n2c.\nCannot write file {tmp}/out.c2n.\n", kRoadCounts,
       {{"out.n2c", earlier_n2c}, {"out.c2n", earlier_c2n}}},
      {"device without room", road,
       {"-i", "{tmp}/in.txt", "-oc2n", "/dev/full", "-on2c", "{tmp}/out.n2c"}, std::nullopt,
       "Cannot write file /dev/full.\n", kRoadCounts,
       {{"out.n2c", kRoadN2c}, {"out.c2n", earlier_c2n}}},
      // An output that cannot be opened is found before the input is read,
      // and every such output is named.
      {"n2c directory missing", road,
       {"-i", "{tmp}/in.txt", "-on2c", "{tmp}/none/out.n2c", "-oc2n", "{tmp}/out.c2n"},
       std::nullopt, "Cannot open file {tmp}/none/out.n2c: No such file or directory.\n", "",
       {{"out.n2c", earlier_n2c}, {"out.c2n", earlier_c2n}}},
      {"c2n directory missing", road,
       {"-i", "{tmp}/in.txt", "-on2c", "{tmp}/out.n2c", "-oc2n", "{tmp}/none/out.c2n"},
       std::nullopt, "Cannot open file {tmp}/none/out.c2n: No such file or directory.\n", "",
       {{"out.n2c", earlier_n2c}, {"out.c2n", earlier_c2n}}},
      {"target is a directory, and the input missing", road,
       {"-i", "{tmp}/missing.txt", "-on2c", "{tmp}", "-oc2n", "{tmp}/none/out.c2n"}, std::nullopt,
       "Cannot open file {tmp}: Is a directory.\nCannot open file {tmp}/none/out.c2n: No such file or directory.\n",
       "", {{"out.n2c", earlier_n2c}, {"out.c2n", earlier_c2n}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    write_file(tmp / "in.txt", c.input);
    write_file(tmp / "out.n2c", earlier_n2c);
    write_file(tmp / "out.c2n", earlier_c2n);
    RunOptions options;
    options.file_size_limit = c.file_size_limit;
    const RunResult r = run(expand_all(c.args, tmp), options);
    EXPECT_EQ(r.err, expand(c.err, tmp));
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exit_code, 1);
    auto expected = c.files_after;
    expected["in.txt"] = c.input;
    EXPECT_EQ(snapshot(tmp.path()), expected);
  }
}

// A fatal signal in the middle of writing (here the file-size signal at its
// default action) removes the temporary file before the process dies by it.
TEST(ResultFiles, FatalSignalWhileWritingLeavesNoTemporaryFile) {
  TempDir tmp;
  write_file(tmp / "in.txt", "w,x\nx,y\nw,y\ny,z\n");
  write_file(tmp / "out.c2n", "earlier c2n result\n");
  RunOptions options;
  options.file_size_limit = rlim_t{8};
  options.file_size_signal = true;
  const RunResult r = run({"-i", tmp / "in.txt", "-oc2n", tmp / "out.c2n"}, options);
  EXPECT_EQ(r.signal, SIGXFSZ);
  EXPECT_EQ(snapshot(tmp.path()), (std::map<std::string, std::string>{
                                      {"in.txt", "w,x\nx,y\nw,y\ny,z\n"},
                                      {"out.c2n", "earlier c2n result\n"}}));
}

// Under a ladder of address-space limits every run either does the whole job
// or says in which phase memory ran out and exits with 1: never an abort, a
// "Done." after a failure, a temporary file left behind or a result that is
// neither the earlier file nor the complete new one. The graph is large
// enough that the ladder meets failures in reading and in detection.
TEST(ResultFiles, OutOfMemoryIsReportedCleanly) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address sanitizer reserves more address space than any limit here";
#endif
  TempDir tmp;
  write_file(tmp / "in.txt", planted_edge_list(12, 100000, 2500, 40, 100000));
  // Eight threads whatever the machine: their stacks must be taken before the
  // reader takes the memory, or the thread library ends the run itself.
  const std::vector<std::string> args = {"-i", tmp / "in.txt", "-on2c", tmp / "out.n2c",
                                         "-oc2n", tmp / "out.c2n", "-t", "8"};
  const RunResult unlimited = run(args);
  ASSERT_EQ(unlimited.exit_code, 0);
  const std::string new_n2c = read_file(tmp / "out.n2c"), new_c2n = read_file(tmp / "out.c2n");
  const std::string counts = unlimited.out.substr(0, unlimited.out.find("number of iterations"));

  const std::string earlier = "earlier result\n";
  std::set<std::string> phases_met;
  // Runs under a limit of `megabytes`; true when the run completes.
  auto run_limited = [&](rlim_t megabytes) {
    SCOPED_TRACE(testing::Message() << "limit " << megabytes << " MB");
    write_file(tmp / "out.n2c", earlier);
    write_file(tmp / "out.c2n", earlier);
    RunOptions options;
    options.address_space_limit = megabytes << 20;
    const RunResult r = run(args, options);
    const auto files = snapshot(tmp.path());
    EXPECT_EQ(files.size(), 3u) << "a temporary file was left behind";
    if (r.exit_code == 0) {
      EXPECT_EQ(r.out, unlimited.out);
      EXPECT_EQ(files.at("out.n2c"), new_n2c);
      EXPECT_EQ(files.at("out.c2n"), new_c2n);
      return true;
    }
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const std::string prefix = "Out of memory during ", suffix = ".\n";
    EXPECT_EQ(r.err.compare(0, prefix.size(), prefix), 0) << r.err;
    if (r.err.size() < prefix.size() + suffix.size()) {
      ADD_FAILURE() << r.err;
      return false;
    }
    const std::string phase = r.err.substr(prefix.size(), r.err.size() - prefix.size() - suffix.size());
    EXPECT_TRUE(phase == "reading" || phase == "detection" || phase == "writing") << phase;
    phases_met.insert(phase);
    EXPECT_EQ(r.out.find("Done."), std::string::npos);
    if (phase != "reading") {
      EXPECT_EQ(r.out.compare(0, counts.size(), counts), 0) << r.out;
    }
    for (const auto& [name, complete] : {std::pair{"out.n2c", new_n2c}, std::pair{"out.c2n", new_c2n}}) {
      const std::string& now = files.count(name) ? files.at(name) : "";
      EXPECT_TRUE(now == earlier || (phase == "writing" && now == complete)) << name;
    }
    return false;
  };
  // Up the ladder until a run completes, then the last rung again in small
  // steps: detection may need only a few megabytes beyond reading.
  bool some_run_completed = false;
  rlim_t megabytes = 8;
  for (; megabytes <= 256 && !some_run_completed; megabytes += 8) some_run_completed = run_limited(megabytes);
  for (rlim_t small = megabytes - 15; small < megabytes - 8; ++small) run_limited(small);
  EXPECT_TRUE(some_run_completed);
  EXPECT_EQ(phases_met.count("reading"), 1u);
  EXPECT_EQ(phases_met.count("detection"), 1u);
}

TEST(CommandLine, StandardInputAsTheEdgeList) {
  RunOptions options;
  options.stdin_path = kData + "/road.txt";
  const RunResult r = run({"-i", "/dev/stdin", "-oc2n", "/dev/stdout"}, options);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kRoadCounts + kRoadC2n + "Done.\n");
  EXPECT_EQ(r.exit_code, 0);
}

// A folder where another user can reach what the test puts in it: every
// folder above it must let others pass. The checkout may sit in a private
// folder, and TMPDIR may name one, so the candidates are tried in turn.
std::optional<std::string> folder_others_can_reach() {
  std::vector<std::string> candidates;
  if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir != nullptr && *tmpdir != '\0') {
    candidates.push_back(fs::absolute(tmpdir).string());
  }
  for (const char* fallback : {"/tmp", "/var/tmp", "/dev/shm"}) candidates.push_back(fallback);
  for (const std::string& candidate : candidates) {
    bool reachable = fs::is_directory(candidate);
    for (fs::path at = candidate; reachable && at != at.parent_path(); at = at.parent_path()) {
      struct stat info {};
      reachable = ::stat(at.c_str(), &info) == 0 && (info.st_mode & S_IXOTH) != 0;
    }
    if (reachable) return candidate;
  }
  return std::nullopt;
}

// Whether `binary` may be run by the test's other user (a noexec mount says no).
bool nobody_can_run(const std::string& binary) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const bool dropped = ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
    ::_exit(dropped && ::access(binary.c_str(), X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A graph large enough for several threads still completes when no further
// thread can be started.
TEST(CommandLine, CompletesWhenNoThreadCanStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the leak checker needs a thread of its own at exit";
#endif
  // The other user runs a copy, since the build tree may be out of its reach.
  const std::optional<std::string> reachable = folder_others_can_reach();
  if (!reachable) GTEST_SKIP() << "no folder that another user can reach";
  TempDir tmp(*reachable);
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  fs::copy_file(VANSO_BINARY, tmp / "vanso");
  ASSERT_EQ(::chmod((tmp / "vanso").c_str(), 0755), 0);
  if (!nobody_can_run(tmp / "vanso")) GTEST_SKIP() << "another user cannot run programs in " << *reachable;
  std::string edges;
  for (int v = 0; v < 6000; ++v) {
    edges += std::to_string(v) + " " + std::to_string((v + 1) % 6000) + "\n";
    edges += std::to_string(v) + " " + std::to_string((v * 7 + 3) % 6000) + "\n";
  }
  write_file(tmp / "in.txt", edges);
  ASSERT_EQ(::chmod((tmp / "in.txt").c_str(), 0644), 0);
  RunOptions options;
  options.one_process_as_nobody = true;
  options.binary = tmp / "vanso";
  const RunResult r = run({"-i", tmp / "in.txt"}, options);
  EXPECT_EQ(r.err, kNoOutput);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("Done.\n"), std::string::npos);
}

// A successful run replaces a result: links keep pointing at the updated
// file, a FIFO gets the bytes, both options on one path leave the c2n layout.
TEST(ResultFiles, TargetsOfEveryKind) {
  TempDir tmp;
  fs::create_directory(tmp / "sub");
  write_file(tmp / "real.c2n", "earlier\n");
  fs::create_symlink("../real.c2n", tmp / "sub/link.c2n");  // relative to the link's directory
  fs::create_symlink(tmp / "sub/link.c2n", tmp / "chain.c2n");
  write_file(tmp / "same", "earlier\n");
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  // Opened first without blocking, so the child's open for writing succeeds.
  const int fifo = ::open((tmp / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fifo, 0);

  const std::string road = kData + "/road.txt";
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"link to a link", {"-i", road, "-oc2n", tmp / "chain.c2n"}},
      {"same path twice", {"-i", road, "-oc2n", tmp / "same", "-on2c", tmp / "same"}},
      {"fifo", {"-i", road, "-on2c", tmp / "fifo"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = run(c.args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kRoadCounts + "Done.\n");
    EXPECT_EQ(r.exit_code, 0);
  }
  char buffer[256];
  const ssize_t got = ::read(fifo, buffer, sizeof buffer);
  ::close(fifo);
  EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0), kRoadN2c);

  EXPECT_EQ(snapshot(tmp.path()), (std::map<std::string, std::string>{
                                      {"real.c2n", kRoadC2n},
                                      {"chain.c2n", "-> " + tmp / "sub/link.c2n"},
                                      {"same", kRoadC2n},
                                      {"fifo", "<fifo>"},
                                      {"sub", "<other>"}}));
  EXPECT_EQ(snapshot(tmp / "sub"),
            (std::map<std::string, std::string>{{"link.c2n", "-> ../real.c2n"}}));
}

TEST(ResultFiles, NewFileModeIsAllLessTheUmask) {
  for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{0}}) {
    SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask);
    TempDir tmp;
    RunOptions options;
    options.umask = mask;
    const RunResult r = run({"-i", kData + "/road.txt", "-oc2n", tmp / "out.c2n"}, options);
    ASSERT_EQ(r.exit_code, 0);
    struct stat info {};
    ASSERT_EQ(::stat((tmp / "out.c2n").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask);
  }
}

// Replacing a result keeps the earlier file's mode, as writing it in place
// would: a private result must not become readable by others.
TEST(ResultFiles, ReplacedFileKeepsItsMode) {
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0664}}) {
    SCOPED_TRACE(testing::Message() << "mode " << std::oct << mode);
    TempDir tmp;
    write_file(tmp / "out.c2n", "earlier\n");
    ASSERT_EQ(::chmod((tmp / "out.c2n").c_str(), mode), 0);
    RunOptions options;
    options.umask = 022;
    const RunResult r = run({"-i", kData + "/road.txt", "-oc2n", tmp / "out.c2n"}, options);
    ASSERT_EQ(r.exit_code, 0);
    struct stat info {};
    ASSERT_EQ(::stat((tmp / "out.c2n").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode);
    EXPECT_EQ(read_file(tmp / "out.c2n"), kRoadC2n);
  }
}

// Targets that are easy to get wrong: a link loop is refused like a path
// that cannot be opened; a link to our own stdout shares it with the console
// lines; a name near the file system's limit still gets its file.
TEST(ResultFiles, LinkLoopsStdoutLinksAndLongNames) {
  {
    TempDir tmp;
    ASSERT_EQ(::symlink("b", (tmp / "a").c_str()), 0);
    ASSERT_EQ(::symlink("a", (tmp / "b").c_str()), 0);
    const RunResult r = run({"-i", kData + "/road.txt", "-oc2n", tmp / "a"});
    EXPECT_EQ(r.err, "Cannot open file " + (tmp / "a") + ": Too many levels of symbolic links.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(snapshot(tmp.path()), (std::map<std::string, std::string>{{"a", "-> b"}, {"b", "-> a"}}));
  }
  {
    TempDir tmp;
    ASSERT_EQ(::symlink("/dev/stdout", (tmp / "so").c_str()), 0);
    RunOptions options;
    options.stdout_path = tmp / "console.txt";
    const RunResult r = run({"-i", kData + "/road.txt", "-oc2n", tmp / "so"}, options);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(tmp / "console.txt"), kRoadCounts + kRoadC2n + "Done.\n");
  }
  {
    TempDir tmp;
    const std::string name(250, 'n');
    const RunResult r = run({"-i", kData + "/road.txt", "-oc2n", tmp / name});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(snapshot(tmp.path()), (std::map<std::string, std::string>{{name, kRoadC2n}}));
  }
}

}  // namespace

namespace {

// One row of tests/data/messy/cases.tsv, which the module's tests read too.
struct MessyCase {
  std::string name, fixture;
  std::vector<std::string> options;
  std::string nodes, edges;  // "-" for a data error
  std::string err;
};

std::vector<MessyCase> messy_cases() {
  auto none_or = [](const std::string& field) { return field == "-" ? std::string() : field; };
  std::vector<MessyCase> cases;
  std::istringstream table(read_file(kData + "/messy/cases.tsv"));
  for (std::string line; std::getline(table, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
    if (fields.size() != 6) {
      ADD_FAILURE() << "a row of cases.tsv without six fields: " << line;
      continue;
    }
    MessyCase c{fields[0], fields[1], {}, fields[3], fields[4], none_or(fields[5])};
    std::istringstream words(none_or(fields[2]));
    for (std::string word; words >> word;) c.options.push_back(word);
    for (std::size_t at; (at = c.err.find("\\n")) != std::string::npos;) c.err.replace(at, 2, "\n");
    cases.push_back(c);
  }
  EXPECT_GT(cases.size(), 10u);
  return cases;
}

}  // namespace

// Files as people download and write them: each gives the documented counts
// or message, from a file and from standard input alike, and the new options
// leave nothing else changed.
TEST(CommandLine, MessyInputCases) {
  for (const MessyCase& c : messy_cases()) {
    SCOPED_TRACE(c.name + " (" + c.fixture + ")");
    TempDir tmp;
    const std::string path = kData + "/messy/" + c.fixture;
    for (const std::string& input : {path, std::string("-")}) {
      std::vector<std::string> args = {"-i", input, "-oc2n", tmp / "out.c2n"};
      args.insert(args.end(), c.options.begin(), c.options.end());
      RunOptions options;
      if (input == "-") options.stdin_path = path;
      const RunResult r = run(args, options);
      EXPECT_EQ(r.err, c.err) << input;
      if (c.nodes == "-") {
        EXPECT_EQ(r.exit_code, 1) << input;
        EXPECT_EQ(r.out, "") << input;
        continue;
      }
      EXPECT_EQ(r.exit_code, 0) << input;
      const std::string counts = "number of nodes: " + c.nodes + "\nnumber of edges: " + c.edges + "\n";
      EXPECT_EQ(r.out.compare(0, counts.size(), counts), 0) << input << ": " << r.out;
    }
  }
}
