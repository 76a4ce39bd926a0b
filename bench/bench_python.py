"""The Python module against the program, in one sitting, runs alternating.

  PYTHONPATH=BUILD/python /usr/bin/python3 bench/bench_python.py BUILD array [--edges 1e7] [--rounds 3] [--threads N]
  PYTHONPATH=BUILD/python /usr/bin/python3 bench/bench_python.py BUILD networkx [--nodes 1e6] [--edges 5e6] [--rounds 3]

array: a planted graph from BUILD/bench/gen_edges, as a file for `BUILD/vanso
-i FILE -oc2n OUT -q` (wall and CPU time of the whole process) and as a numpy
int64 array of shape (m, 2) for vanso.communities (wall and CPU time of the
call); the two covers are checked equal, byte for byte.

networkx: the same kind of graph as a networkx.Graph; times the walk
`for u, v in G.edges(): pass` against the module's numbering of the graph
alone (vanso._number_objects(G), which communities() does before its run),
and for comparison the numbering of list(G.edges()).

Prints each round's times and the ratio of the best times.
"""

import argparse
import os
import resource
import subprocess
import tempfile
import time

import numpy as np

import vanso


def generate(build, directory, edges, nodes):
    path = os.path.join(directory, "edges.txt")
    command = [os.path.join(build, "bench", "gen_edges"), "--edges", edges, "--family", "planted",
               "--seed", "1", "--out", path]
    if nodes:
        command += ["--nodes", nodes]
    subprocess.run(command, check=True)
    return path


def load_array(path):
    with open(path, "rb") as f:
        return np.array(f.read().split(), dtype=np.int64).reshape(-1, 2)


def timed(call):
    start = time.perf_counter()
    result = call()
    return time.perf_counter() - start, result


def cpu_seconds(who):
    usage = resource.getrusage(who)
    return usage.ru_utime + usage.ru_stime


def timed_with_cpu(call, who):
    """Wall and CPU seconds (of this process or of its children) of call()."""
    cpu_before = cpu_seconds(who)
    seconds, result = timed(call)
    return seconds, cpu_seconds(who) - cpu_before, result


def c2n_bytes(cover):
    return "".join("".join(f"{m} " for m in community) + "\n" for community in cover).encode()


def bench_array(args, directory):
    path = generate(args.build, directory, args.edges, args.nodes)
    edges = load_array(path)
    out = os.path.join(directory, "out.c2n")
    program = [os.path.join(args.build, "vanso"), "-i", path, "-oc2n", out, "-q"]
    if args.threads:
        program += ["-t", str(args.threads)]
    print(f"{edges.shape[0]} edges; program: {' '.join(program)}; "
          f"module: vanso.communities(edges, threads={args.threads})")
    best = {"program wall": float("inf"), "module wall": float("inf"),
            "program cpu": float("inf"), "module cpu": float("inf")}
    for round_ in range(args.rounds):
        wall_p, cpu_p, _ = timed_with_cpu(lambda: subprocess.run(program, check=True), resource.RUSAGE_CHILDREN)
        wall_m, cpu_m, cover = timed_with_cpu(lambda: vanso.communities(edges, threads=args.threads),
                                              resource.RUSAGE_SELF)
        for key, value in (("program wall", wall_p), ("module wall", wall_m),
                           ("program cpu", cpu_p), ("module cpu", cpu_m)):
            best[key] = min(best[key], value)
        print(f"round {round_ + 1}: program {wall_p:.2f} s ({cpu_p:.2f} s CPU), module {wall_m:.2f} s "
              f"({cpu_m:.2f} s CPU), ratio {wall_m / wall_p:.3f} (CPU {cpu_m / cpu_p:.3f})", flush=True)
    with open(out, "rb") as f:
        same = f.read() == c2n_bytes(cover)
    print(f"best: program {best['program wall']:.2f} s, module {best['module wall']:.2f} s, ratio "
          f"{best['module wall'] / best['program wall']:.3f}; CPU {best['program cpu']:.2f} s against "
          f"{best['module cpu']:.2f} s, ratio {best['module cpu'] / best['program cpu']:.3f}; covers equal: {same}")


def walk(graph):
    for _u, _v in graph.edges():
        pass


def bench_networkx(args, directory):
    import networkx as nx

    path = generate(args.build, directory, args.edges, args.nodes)
    graph = nx.Graph()
    graph.add_edges_from(load_array(path).tolist())
    print(f"networkx {nx.__version__}: {graph.number_of_nodes()} nodes, {graph.number_of_edges()} edges")
    best_walk = best_graph = best_list = float("inf")
    for round_ in range(args.rounds):
        seconds_walk, _ = timed(lambda: walk(graph))
        seconds_graph, counts = timed(lambda: vanso._number_objects(graph))
        listed = list(graph.edges())
        seconds_list, _ = timed(lambda: vanso._number_objects(listed))
        del listed
        best_walk, best_graph, best_list = (min(best_walk, seconds_walk), min(best_graph, seconds_graph),
                                            min(best_list, seconds_list))
        print(f"round {round_ + 1}: G.edges() walk {seconds_walk:.2f} s, numbering G {seconds_graph:.2f} s "
              f"(ratio {seconds_graph / seconds_walk:.3f}), numbering list(G.edges()) {seconds_list:.2f} s")
    print(f"numbered: {counts[0]} nodes, {counts[1]} edges")
    print(f"best: walk {best_walk:.2f} s, numbering G {best_graph:.2f} s, ratio {best_graph / best_walk:.3f}; "
          f"numbering the list {best_list:.2f} s")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("case", choices=["array", "networkx"])
    parser.add_argument("--edges")
    parser.add_argument("--nodes")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--threads", type=int, help="-t for the program, threads= for the module")
    args = parser.parse_args()
    if args.edges is None:
        args.edges = "1e7" if args.case == "array" else "5e6"
    if args.nodes is None and args.case == "networkx":
        args.nodes = "1e6"
    with tempfile.TemporaryDirectory() as directory:
        (bench_array if args.case == "array" else bench_networkx)(args, directory)


if __name__ == "__main__":
    main()
