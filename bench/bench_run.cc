// Times every phase of one detection run on an edge-list file: reading, rough
// cores alone, initialisation, each propagation iteration, extraction,
// splitting and writing both layouts, with the peak resident memory after each
// phase. With --repeat R the whole run is done R times and the best time of
// each phase is kept; results go to the temporary directory and are removed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"
#include "graph_unweighted.h"
#include "heap_policy.h"
#include "vanso_unweighted.h"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace {

// One timed phase; peak_after is the process's peak resident memory so far when the phase ended,
// so it never falls from one phase to the next, while resident_after is the memory resident at
// that moment.
struct Phase {
  const char* name;
  double seconds = 0;
  double cpu_seconds = 0;
  std::uint64_t peak_after = 0;
  std::uint64_t resident_after = 0;
};

// Everything one run measures; the per-iteration vectors are parallel, one element per
// run_iteration call, the final call that returns false included.
struct RunFigures {
  std::vector<Phase> phases;
  std::vector<double> iterations;  // seconds of each run_iteration() call
  // Per iteration: the nodes it recomputed and changed, the labels present after it.
  std::vector<std::uint64_t> recomputed, changed, labels_present;
  // Per iteration: the entries of the table it wrote, and the peak resident memory after it.
  std::vector<std::uint64_t> entries, peak_rss;
  double iteration_cpu = 0;        // CPU seconds of all of them
  std::uint64_t label_reads = 0;   // --count-reads: neighbour-label reads a full pass makes
  // alg.iteration_count after the loop, printed beside the number of calls so the two counts can
  // be compared.
  std::int64_t reported_iterations = 0;
  std::size_t communities = 0;
  std::size_t rough_cores = 0;
  std::uint32_t node_count = 0;
  std::uint64_t edge_count = 0;
  // Sizes of the two result files, 0 when a size cannot be read.
  std::uint64_t n2c_bytes = 0, c2n_bytes = 0;
};

// The error_code overload reports a missing or unreadable file as 0 instead of throwing.
std::uint64_t file_size(const std::string& path) {
  std::error_code error;
  auto size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

// --count-runs: per iteration, on stderr, the table's runs that are one
// label of coefficient 1 and the entries of the runs whose coefficients are
// all equal: what a table storing such coefficients once would save.
void print_run_shapes(std::size_t iteration, const LabelTable& table) {
  std::uint64_t unit_runs = 0, uniform_runs = 0, uniform_entries = 0;
  table.for_each_run([&](NodeId, const LabelEntry* run, std::size_t size) {
    // A one-label run at exactly 1.0 is counted here and not also as a uniform run.
    if (size == 1 && run[0].coefficient == 1.0) {
      ++unit_runs;
      return;
    }
    // A uniform run needs two or more entries, so a single label with any other coefficient falls
    // in neither count.
    bool uniform = size >= 2;
    for (std::size_t i = 1; i < size && uniform; ++i) {
      // Compares the bits of the doubles, so 0.0 and -0.0 count as different.
      uniform = std::memcmp(&run[i].coefficient, &run[0].coefficient, sizeof(double)) == 0;
    }
    uniform_runs += uniform;
    uniform_entries += uniform ? size : 0;
  });
  std::fprintf(stderr,
               "runs of iteration %zu: %zu entries stored, %llu runs of one label at 1, %llu runs (%llu entries) of "
               "equal coefficients\n",
               iteration, table.entry_count(), static_cast<unsigned long long>(unit_runs),
               static_cast<unsigned long long>(uniform_runs), static_cast<unsigned long long>(uniform_entries));
}

RunFigures run_once(const char* path, double p, bool keep, bool count_reads, bool count_runs,
                    const Tuning& tuning) {
  RunFigures f;
  double cpu = 0;
  // Records the time since start and the CPU since cpu, which is captured by reference and read at
  // call time, so each phase must set cpu and its start right before its work, as the steps below
  // do.
  auto phase = [&f, &cpu](const char* name, double start) {
    f.phases.push_back({name, bench::now_seconds() - start, bench::cpu_seconds() - cpu, bench::peak_rss_bytes(),
                        bench::current_rss_bytes()});
  };

  cpu = bench::cpu_seconds();
  double t = bench::now_seconds();
  Graph graph(path, false);
  phase("read", t);
  f.node_count = graph.node_count;
  f.edge_count = graph.edge_count;

  Algorithm alg(&graph);
  alg.report = nullptr;
  alg.setp(p);
  alg.tuning = tuning;
  {
    RoughCores rc;
    cpu = bench::cpu_seconds();
    t = bench::now_seconds();
    alg.roughcores(rc);
    phase("roughcores", t);
    f.rough_cores = rc.size();
  }

  cpu = bench::cpu_seconds();
  t = bench::now_seconds();
  alg.initvanso();
  phase("initvanso", t);

  // The iterations phase is the sum of the timed calls alone, so the
  // optional counting pass between them stays out of it.
  double loop_wall = 0;
  // Every call is timed and recorded, the last one that returns false too, so iterations always
  // holds at least one element.
  for (;;) {
    // Untimed: every node reads every label of every neighbour, so this is
    // the work of one pass, whatever the engine manages to skip.
    if (count_reads) {
      // Each label of u is read once by each neighbour, so u adds degree times label count: degree
      // 3 with 2 labels adds 6. Summed before each call, over the table that call reads.
      for (NodeId u = 0; u < graph.node_count; ++u)
        f.label_reads += graph.adjacency.degree(u) * alg.labels.size(u);
    }
    const double call_cpu = bench::cpu_seconds();
    t = bench::now_seconds();
    bool goes_on = alg.run_iteration();
    f.iterations.push_back(bench::now_seconds() - t);
    f.iteration_cpu += bench::cpu_seconds() - call_cpu;
    loop_wall += f.iterations.back();
    f.recomputed.push_back(alg.recomputed_nodes());
    f.changed.push_back(alg.changed_nodes());
    f.labels_present.push_back(alg.labels_present());
    // The table this call wrote is in alg.labels while iterations go on and in alg.new_labels
    // after the final call, so the count and the run shapes are taken from whichever holds it.
    f.entries.push_back((goes_on ? alg.labels : alg.new_labels).entry_count());
    f.peak_rss.push_back(bench::peak_rss_bytes());
    if (count_runs) print_run_shapes(f.iterations.size(), goes_on ? alg.labels : alg.new_labels);
    if (!goes_on) break;
  }
  // Pushed directly because the phase is the sum of the calls rather than one span from a start;
  // its memory figures are taken after the last call.
  f.phases.push_back({"iterations", loop_wall, f.iteration_cpu, bench::peak_rss_bytes(), bench::current_rss_bytes()});
  f.reported_iterations = alg.iteration_count;

  cpu = bench::cpu_seconds();
  t = bench::now_seconds();
  alg.removeSubs();
  phase("removeSubs", t);

  cpu = bench::cpu_seconds();
  t = bench::now_seconds();
  alg.splitDisconnectComs();
  phase("splitDisconnectComs", t);
  f.communities = alg.coms.size();

  // Both results go to fixed names from bench::scratch_path, so each run writes the same two
  // files.
  const std::string n2c = bench::scratch_path("bench_run.n2c");
  const std::string c2n = bench::scratch_path("bench_run.c2n");
  cpu = bench::cpu_seconds();
  t = bench::now_seconds();
  alg.saveResult(n2c, "n2c");
  phase("write n2c", t);
  cpu = bench::cpu_seconds();
  t = bench::now_seconds();
  alg.saveResult(c2n, "c2n");
  phase("write c2n", t);
  f.n2c_bytes = file_size(n2c);
  f.c2n_bytes = file_size(c2n);
  // main asks to keep only on the last of the repeated runs, so earlier runs' files are always
  // removed.
  if (keep) {
    std::printf("kept             %s %s\n", n2c.c_str(), c2n.c_str());
  } else {
    std::remove(n2c.c_str());
    std::remove(c2n.c_str());
  }
  return f;
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: bench_run FILE [p] [--repeat R] [--keep] [--count-reads] [--count-runs] [--off SWITCH]...\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  give_large_blocks_back();  // as the program does
  const char* path = nullptr;
  double p = 0.7;
  int repeat = 1;
  bool keep = false;
  bool count_reads = false;
  bool count_runs = false;
  bool have_p = false;
  Tuning tuning;
  // Options may come anywhere; the first other argument is FILE and the second is p.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
      // A count below 1, or one atoi cannot read, becomes 1.
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--keep") == 0) {
      keep = true;
    } else if (std::strcmp(argv[i], "--count-reads") == 0) {
      count_reads = true;
    } else if (std::strcmp(argv[i], "--count-runs") == 0) {
      count_runs = true;
    } else if (std::strcmp(argv[i], "--off") == 0 && i + 1 < argc) {
      const char* name = argv[++i];
      const TuningSwitch* s = std::find_if(std::begin(kTuningSwitches), std::end(kTuningSwitches),
                                           [&](const TuningSwitch& t) { return std::strcmp(t.name, name) == 0; });
      // An unknown switch name ends the program with status 2.
      if (s == std::end(kTuningSwitches)) usage();
      tuning.*(s->member) = false;
    } else if (!path) {
      path = argv[i];
    } else if (!have_p) {
      char* end = nullptr;
      p = std::strtod(argv[i], &end);
      // The whole argument must parse: an empty one, or one with trailing characters such as 0.7x,
      // is refused.
      if (end == argv[i] || *end != '\0') usage();
      have_p = true;
    } else {
      usage();
    }
  }
  if (!path) usage();

  const std::string load_at_start = bench::load_average();
  RunFigures best;
  double best_mean_iteration = 0;
  for (int r = 0; r < repeat; ++r) {
    RunFigures f = run_once(path, p, keep && r == repeat - 1, count_reads, count_runs, tuning);
    double mean = 0;
    for (double s : f.iterations) mean += s;
    // Never divides by zero, since every run records at least one iteration.
    mean /= static_cast<double>(f.iterations.size());
    // The first run is copied whole; later runs only lower the times, so counts, sizes and memory
    // figures stay the first run's.
    if (r == 0) {
      best = f;
      best_mean_iteration = mean;
      continue;
    }
    // Phases match by index because every run pushes the same eight phases in the same order; wall
    // and CPU minima are taken separately and may come from different runs.
    for (std::size_t i = 0; i < f.phases.size(); ++i) {
      best.phases[i].seconds = std::min(best.phases[i].seconds, f.phases[i].seconds);
      best.phases[i].cpu_seconds = std::min(best.phases[i].cpu_seconds, f.phases[i].cpu_seconds);
    }
    best.iteration_cpu = std::min(best.iteration_cpu, f.iteration_cpu);
    // Only the iterations both runs had are compared; if a later run takes more calls, its extra
    // iterations are dropped and the table keeps the first run's length.
    for (std::size_t i = 0; i < f.iterations.size() && i < best.iterations.size(); ++i)
      best.iterations[i] = std::min(best.iterations[i], f.iterations[i]);
    // The best mean is taken on its own, so it need not equal the mean of the per-iteration bests
    // printed below.
    best_mean_iteration = std::min(best_mean_iteration, mean);
  }

  int threads = 1;
#ifdef _OPENMP
  threads = omp_get_max_threads();
#endif
  const double edges = static_cast<double>(best.edge_count);
  // Peak over the whole process, all runs included.
  const std::uint64_t peak = bench::peak_rss_bytes();
  // A sum of per-phase bests, which may not match any one run.
  double total = 0, total_cpu = 0;
  for (const Phase& ph : best.phases) {
    total += ph.seconds;
    total_cpu += ph.cpu_seconds;
  }
  // The least total iteration CPU over the runs, divided by the first run's number of calls.
  const double mean_iteration_cpu = best.iteration_cpu / static_cast<double>(best.iterations.size());

  std::printf("file             %s\n", path);
  std::printf("load at start    %s\n", load_at_start.c_str());
  std::printf("p                %g\n", p);
  std::printf("threads          %d\n", threads);
  std::printf("runs             %d (%s)\n", repeat, repeat > 1 ? "best of each phase" : "single run");
  std::printf("node_count       %u\n", best.node_count);
  std::printf("edge_count       %llu\n", static_cast<unsigned long long>(best.edge_count));
  std::printf("rough_cores      %zu\n", best.rough_cores);
  std::printf("iterations       %zu (alg.iteration_count %lld)\n", best.iterations.size(),
              static_cast<long long>(best.reported_iterations));
  std::printf("communities      %zu\n", best.communities);
  std::printf("output bytes     n2c %llu, c2n %llu\n", static_cast<unsigned long long>(best.n2c_bytes),
              static_cast<unsigned long long>(best.c2n_bytes));
  std::printf("\n%-22s %10s %10s %14s %14s\n", "phase", "seconds", "CPU s", "peak RSS MB", "resident MB");
  for (const Phase& ph : best.phases)
    std::printf("%-22s %10.4f %10.4f %14.1f %14.1f\n", ph.name, ph.seconds, ph.cpu_seconds, bench::megabytes(ph.peak_after),
                bench::megabytes(ph.resident_after));
  std::printf("%-22s %10.4f %10.4f\n", "total", total, total_cpu);
  // The nodes and labels are the same in every run.
  const RunFigures& last = best;
  std::printf("\n%9s %10s %12s %12s %12s %12s %10s\n", "iteration", "seconds", "recomputed", "changed", "labels",
              "entries", "peak MB");
  for (std::size_t i = 0; i < best.iterations.size(); ++i) {
    std::printf("%9zu %10.4f %12llu %12llu %12llu %12llu %10.1f\n", i + 1, best.iterations[i],
                static_cast<unsigned long long>(last.recomputed[i]), static_cast<unsigned long long>(last.changed[i]),
                static_cast<unsigned long long>(last.labels_present[i]), static_cast<unsigned long long>(last.entries[i]),
                bench::megabytes(last.peak_rss[i]));
  }
  std::printf("mean iteration   %.6f s (%.2f ns per edge), CPU %.6f s\n", best_mean_iteration,
              edges > 0 ? best_mean_iteration * 1e9 / edges : 0.0, mean_iteration_cpu);
  // Each edge gives two neighbour slots per pass, so per neighbour divides by 2 × edges ×
  // iterations: 120 reads over 10 edges and 3 iterations print 2.00. The reads are the first
  // run's; the time is the sum of the best per-iteration times.
  if (count_reads && best.label_reads > 0) {
    double sum = 0;
    for (double x : best.iterations) sum += x;
    std::printf("label reads      %llu in all iterations (%.2f per neighbour), %.2f ns each\n",
                static_cast<unsigned long long>(best.label_reads),
                static_cast<double>(best.label_reads) / (2.0 * edges * static_cast<double>(best.iterations.size())),
                sum * 1e9 / static_cast<double>(best.label_reads));
  }
  // The same process peak, divided by edges; an empty graph prints 0.
  std::printf("peak RSS         %.1f MB, %.1f bytes per edge\n", bench::megabytes(peak),
              edges > 0 ? static_cast<double>(peak) / edges : 0.0);
  // One line for scripts that collect a table over many graphs.
  std::printf("SUMMARY edges=%llu nodes=%u iterations=%zu mean_iteration_s=%.6f mean_iteration_cpu_s=%.6f "
              "total_s=%.4f total_cpu_s=%.4f bytes_per_edge=%.1f\n",
              static_cast<unsigned long long>(best.edge_count), best.node_count, best.iterations.size(),
              best_mean_iteration, mean_iteration_cpu, total, total_cpu,
              edges > 0 ? static_cast<double>(peak) / edges : 0.0);
  return 0;
}
