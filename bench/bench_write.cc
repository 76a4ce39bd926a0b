// Times the result writer alone: a community map of many small communities
// over many named nodes, written in both layouts to the temporary directory.
// The map is seeded, so every run writes the same bytes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"
#include "community_map.h"
#include "name_index.h"
#include "result_writer.h"

#include "splitmix.h"

namespace {

// Turns a write status into text for the failure message; a value outside the listed cases prints
// "?".
const char* status_text(WriteStatus s) {
  switch (s) {
    case WriteStatus::ok: return "ok";
    case WriteStatus::cannot_open: return "cannot open";
    case WriteStatus::cannot_write: return "cannot write";
    case WriteStatus::unknown_type: return "unknown type";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t nodes = 1000000, communities = 1000000, max_size = 5;
  bool string_names = false;
  int repeat = 3;
  // Options come in key-value pairs; a trailing key with no value ends the loop and is caught by
  // the argc parity check below.
  for (int i = 1; i + 1 < argc; i += 2) {
    // std::atof accepts 1e6 style counts, which the cast truncates to an integer.
    if (std::strcmp(argv[i], "--nodes") == 0) nodes = static_cast<std::uint32_t>(std::atof(argv[i + 1]));
    else if (std::strcmp(argv[i], "--communities") == 0) communities = static_cast<std::uint32_t>(std::atof(argv[i + 1]));
    else if (std::strcmp(argv[i], "--max-size") == 0) max_size = static_cast<std::uint32_t>(std::atoi(argv[i + 1]));
    else if (std::strcmp(argv[i], "--names") == 0) string_names = std::strcmp(argv[i + 1], "string") == 0;
    else if (std::strcmp(argv[i], "--repeat") == 0) repeat = std::max(1, std::atoi(argv[i + 1]));
    else {
      std::fprintf(stderr,
                   "usage: bench_write [--nodes N] [--communities C] [--max-size K] "
                   "[--names numeric|string] [--repeat R]\n");
      return 2;
    }
  }
  // An even argc means a key lacked its value; nodes must be nonzero for c % nodes, and max_size
  // must be nonzero because each community draws rng.below(max_size).
  if (argc % 2 == 0 || nodes == 0 || max_size == 0) {
    std::fprintf(stderr, "bench_write: bad arguments\n");
    return 2;
  }

  NameTable names;
  char buffer[32];
  for (std::uint32_t v = 0; v < nodes; ++v) {
    // The multiplier is odd, so v times it wrapped to 32 bits differs for every v and the string
    // names stay distinct.
    int n = string_names ? std::snprintf(buffer, sizeof buffer, "user_%x", v * 2654435761u)
                         : std::snprintf(buffer, sizeof buffer, "%u", v);
    names.push_back(std::string_view(buffer, static_cast<std::size_t>(n)));
  }

  // Community c holds node c mod nodes, so every node is covered when there are
  // as many communities as nodes, plus up to max_size - 1 random others,
  // ascending as the detection leaves them.
  SplitMix64 rng{42};
  CommunityMap coms;
  std::vector<NodeId> members;
  for (std::uint32_t c = 0; c < communities; ++c) {
    members.assign(1, c % nodes);
    std::uint64_t extra = rng.below(max_size);
    for (std::uint64_t k = 0; k < extra; ++k) members.push_back(static_cast<NodeId>(rng.below(nodes)));
    // Sorting then dropping duplicates leaves each community with 1 to max_size distinct members:
    // for c = 7 with draws 3 and 7 the list becomes {3, 7}.
    std::sort(members.begin(), members.end());
    members.erase(std::unique(members.begin(), members.end()), members.end());
    coms.add(c, members.begin(), members.end());
  }

  const std::string n2c = bench::scratch_path("bench_write.n2c");
  const std::string c2n = bench::scratch_path("bench_write.c2n");
  // The huge starting values make the first run set every minimum.
  double best_n2c = 1e30, best_c2n = 1e30, best_cpu = 1e30;
  // Every run overwrites the same two files; only the fastest time of each layout is kept.
  for (int r = 0; r < repeat; ++r) {
    const double cpu = bench::cpu_seconds();
    double t = bench::now_seconds();
    WriteStatus s1 = write_result_file(n2c, "n2c", coms, names, nodes);
    double t_n2c = bench::now_seconds() - t;
    t = bench::now_seconds();
    WriteStatus s2 = write_result_file(c2n, "c2n", coms, names, nodes);
    double t_c2n = bench::now_seconds() - t;
    // The CPU minimum covers both writes of one run but is taken on its own, so it may come from a
    // different run than the best wall times.
    best_cpu = std::min(best_cpu, bench::cpu_seconds() - cpu);
    // A failed write stops the benchmark with status 1 before its time can count as a best.
    if (s1 != WriteStatus::ok || s2 != WriteStatus::ok) {
      std::fprintf(stderr, "bench_write: n2c %s, c2n %s\n", status_text(s1), status_text(s2));
      return 1;
    }
    best_n2c = std::min(best_n2c, t_n2c);
    best_c2n = std::min(best_c2n, t_c2n);
  }
  // The error_code overload does not throw; on failure file_size returns the largest uintmax_t
  // value instead.
  std::error_code error;
  const auto n2c_bytes = std::filesystem::file_size(n2c, error);
  const auto c2n_bytes = std::filesystem::file_size(c2n, error);
  std::remove(n2c.c_str());
  std::remove(c2n.c_str());

  std::printf("nodes            %u (%s names)\n", nodes, string_names ? "string" : "numeric");
  std::printf("communities      %u, %llu memberships\n", communities,
              static_cast<unsigned long long>(coms.membership_count()));
  std::printf("runs             %d (best of each)\n", repeat);
  std::printf("write n2c        %.4f s, %llu bytes\n", best_n2c, static_cast<unsigned long long>(n2c_bytes));
  std::printf("write c2n        %.4f s, %llu bytes\n", best_c2n, static_cast<unsigned long long>(c2n_bytes));
  std::printf("both layouts     %.4f s (CPU %.4f s)\n", best_n2c + best_c2n, best_cpu);
  // Peak RSS is for the whole process, so it includes the name table and community map built
  // before any writing.
  std::printf("peak RSS         %.1f MB\n", bench::megabytes(bench::peak_rss_bytes()));
  return 0;
}
