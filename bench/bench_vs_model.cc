// Compares the engine with the deliberately literal model from tests/ on one
// edge-list file: the engine's whole run (reading, detection, writing both
// layouts) and its detection alone against the model's detection, which is
// handed ready-made neighbour lists. The two community maps must agree.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"
#include "graph_unweighted.h"
#include "literal_model.h"
#include "vanso_unweighted.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: bench_vs_model FILE [p]\n");
    return 2;
  }
  const char* path = argv[1];
  // std::atof yields 0 for text it cannot parse, so a mistyped p runs silently with p = 0 instead
  // of failing.
  const double p = argc == 3 ? std::atof(argv[2]) : 0.7;

  // The load average and CPU clock are taken before the graph is read, so the engine's CPU figure
  // spans reading, detection, writing and the file removal.
  const std::string load_at_start = bench::load_average();
  const double cpu_start = bench::cpu_seconds();
  double t = bench::now_seconds();
  Graph graph(path, false);
  const double read_s = bench::now_seconds() - t;

  Algorithm alg(&graph);
  alg.report = nullptr;
  alg.setp(p);
  t = bench::now_seconds();
  alg.initvanso();
  std::int64_t engine_iterations = 0;
  bool goes_on = true;
  // run_iteration reports whether another pass is needed; the counter also counts the final call
  // that returned false, and the model's count must follow the same rule for the results to match.
  while (goes_on) {
    goes_on = alg.run_iteration();
    ++engine_iterations;
  }
  // Removing subsets and splitting disconnected communities are timed as part of detection.
  alg.removeSubs();
  alg.splitDisconnectComs();
  const double detect_s = bench::now_seconds() - t;

  const std::string n2c = bench::scratch_path("bench_vs_model.n2c");
  const std::string c2n = bench::scratch_path("bench_vs_model.c2n");
  t = bench::now_seconds();
  alg.saveResult(n2c, "n2c");
  alg.saveResult(c2n, "c2n");
  const double write_s = bench::now_seconds() - t;
  // Only the timing matters, so both result files are deleted straight after writing.
  std::remove(n2c.c_str());
  std::remove(c2n.c_str());
  const double engine_s = read_s + detect_s + write_s;
  const double engine_cpu = bench::cpu_seconds() - cpu_start;

  std::printf("file             %s\n", path);
  std::printf("load at start    %s\n", load_at_start.c_str());
  std::printf("node_count       %u\n", graph.node_count);
  std::printf("edge_count       %llu\n", static_cast<unsigned long long>(graph.edge_count));
  std::printf("engine           read %.3f s, detection %.3f s, writing %.3f s, whole run %.3f s (CPU %.3f s)\n",
              read_s, detect_s, write_s, engine_s, engine_cpu);
  std::printf("engine           %lld iterations, %zu communities\n",
              static_cast<long long>(engine_iterations), alg.coms.size());
  // Flushing here makes the engine's figures visible even if the model run that follows is slow or
  // never finishes.
  std::fflush(stdout);

  // The neighbour lists are copied before the model's clocks start, so the copy counts towards
  // neither side's time.
  std::vector<std::vector<std::uint32_t>> adjacency(graph.node_count);
  for (NodeId v = 0; v < graph.node_count; ++v)
    adjacency[v].assign(graph.adjacency[v].begin(), graph.adjacency[v].end());

  const double model_cpu_start = bench::cpu_seconds();
  t = bench::now_seconds();
  ModelResult model = run_literal_model(adjacency, p);
  const double model_s = bench::now_seconds() - t;
  const double model_cpu = bench::cpu_seconds() - model_cpu_start;

  // Agreement needs both the same community map and the same iteration count; any mismatch gives
  // exit status 1.
  const bool same = model.coms == alg.coms.as_map() && model.iterations == engine_iterations;
  std::printf("model            detection %.3f s (CPU %.3f s), %lld iterations, %zu communities\n", model_s,
              model_cpu, static_cast<long long>(model.iterations), model.coms.size());
  std::printf("results          %s\n", same ? "identical" : "DIFFERENT");
  // Each ratio is model time over engine time, so above 1 means the engine is faster: a 12 s model
  // run against a 3 s whole engine run prints 4.0x.
  std::printf("speed-up         %.1fx (engine whole run), %.1fx (detection only), %.1fx (CPU, whole run)\n",
              model_s / engine_s, model_s / detect_s, model_cpu / engine_cpu);
  return same ? 0 : 1;
}
