"""The run's record (-orecord) against the run itself: it leaves every byte
the run writes as it was, and its figures are those of the console lines and
of the result files."""

import json
import os
import random
import subprocess
from collections import Counter

import pytest

SOURCE_DIR = os.environ.get("VANSO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
VANSO = os.environ.get("VANSO_BINARY")
if not VANSO:
    pytest.skip("VANSO_BINARY (the program to run) is not set; ctest sets it", allow_module_level=True)
KARATE = os.path.join(SOURCE_DIR, "examples", "karate.txt")
ROAD_GZ = os.path.join(SOURCE_DIR, "tests", "data", "road.txt.gz")
LISTS_UP_TO_NODES = 5000


def planted_file(folder, nodes=6000, seed=3):
    """Groups of 12 with a few random edges between them: past the record's
    full lists, with overlap and some nodes in no community."""
    rng = random.Random(seed)
    lines = []
    for start in range(0, nodes - 12, 10):  # groups of 12 share two nodes with the next
        group = range(start, start + 12)
        lines += [f"{a} {b}" for a in group for b in group if a < b and rng.random() < 0.7]
    lines += [f"{rng.randrange(nodes)} {rng.randrange(nodes)}" for _ in range(nodes // 5)]
    lines += [f"{nodes + i} {nodes + i + 1}" for i in range(0, 40, 2)]  # pairs: no community
    path = os.path.join(folder, "planted.txt")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


def run(args, cwd):
    done = subprocess.run([VANSO, *args], cwd=cwd, capture_output=True)
    return done.returncode, done.stdout, done.stderr


def read(path):
    with open(path, "rb") as f:
        return f.read()


def outputs(folder, args):
    status, out, err = run(args, folder)
    files = {name: read(os.path.join(folder, name)) for name in ("r.n2c", "r.c2n")
             if os.path.exists(os.path.join(folder, name))}
    for name in files:
        os.remove(os.path.join(folder, name))
    return status, out, err, files


@pytest.mark.parametrize("options", [
    ["-on2c", "r.n2c", "-oc2n", "r.c2n"],
    ["-oc2n", "-", "-on2c", "r.n2c"],
    ["-on2c", "-", "-t", "1", "-p", "0.5"],
    ["-q", "-oc2n", "r.c2n", "-progress", "off"],
    ["-oc2n", "r.c2n", "-comment", "#"],
])
@pytest.mark.parametrize("graph", ["karate", "road.gz"])
def test_a_record_changes_nothing_else_the_run_writes(tmp_path, graph, options):
    edges = {"karate": KARATE, "road.gz": ROAD_GZ}[graph]
    plain = outputs(tmp_path, ["-i", edges, *options])
    recorded = outputs(tmp_path, ["-i", edges, *options, "-orecord", "run.json"])
    assert recorded == plain
    assert json.loads(read(tmp_path / "run.json"))["format"] == "vanso-run-record"


def console_figures(text):
    lines = dict(line.rsplit(": ", 1) for line in text.decode().splitlines() if ": " in line)
    return (int(lines["number of nodes"]), int(lines["number of edges"]),
            int(lines["number of iterations of label propagation"]))


def check_against_files(record, c2n_text, n2c_text):
    c = record["communities"]
    communities = [line.split() for line in c2n_text.decode().splitlines()]
    per_node = [len(line.split()) - 1 for line in n2c_text.decode().splitlines()]
    assert c["count"] == len(communities)
    assert c["memberships"] == sum(map(len, communities)) == sum(per_node)
    assert c["size_histogram"] == sorted([list(p) for p in Counter(map(len, communities)).items()])
    assert c["memberships_histogram"] == sorted([list(p) for p in Counter(per_node).items()])
    assert c["nodes_in_no_community"] == per_node.count(0)
    largest = sorted(range(len(communities)), key=lambda i: (-len(communities[i]), i))[:10]
    assert [big["size"] for big in c["largest"]] == [len(communities[i]) for i in largest]
    assert c["full_lists"] == (record["nodes"] <= LISTS_UP_TO_NODES)
    if c["full_lists"]:
        assert c["members"] == communities
        assert c["sizes"] == list(map(len, communities))
        assert c["memberships_per_node"] == per_node
        assert c["node_names"] == [line.split()[0] for line in n2c_text.decode().splitlines()]
        labels = Counter(label for line in n2c_text.decode().splitlines() for label in line.split()[1:])
        assert [labels[str(label)] for label in c["labels"]] == c["sizes"]
    else:
        assert not {"members", "sizes", "memberships_per_node", "node_names", "labels"} & set(c)


def check_steps(record, args):
    assert record["format_version"] == 1 and record["version"]
    assert record["command"] == [VANSO, *args]
    iterations = record["iteration_figures"]
    assert [it["iteration"] for it in iterations] == list(range(1, record["iterations"] + 1))
    for it in iterations:
        assert 0 <= it["changed_nodes"] <= it["recomputed_nodes"] <= record["nodes"]
        assert 0 <= it["labels_present"] <= record["nodes"] and it["seconds"] >= 0 and it["peak_rss_bytes"] > 0
    assert [p["name"] for p in record["phases"]] == ["reading", "seeding", "propagation", "removal", "splitting",
                                                     "writing"]
    assert record["seconds"] == pytest.approx(sum(p["seconds"] for p in record["phases"]))
    assert record["peak_rss_bytes"] == max(p["peak_rss_bytes"] for p in record["phases"]) > 0
    propagation = record["phases"][2]
    assert propagation["seconds"] >= sum(it["seconds"] for it in iterations) * (1 - 1e-9)
    assert propagation["peak_rss_bytes"] >= max(it["peak_rss_bytes"] for it in iterations)


@pytest.mark.parametrize("graph, options", [
    ("karate", []),
    ("karate", ["-p", "0.3", "-t", "3"]),
    ("karate", ["-p", "1.5"]),  # every label dropped: every node in no community
    ("road.gz", ["-t", "1"]),
    ("planted", ["-p", "0.6"]),
])
def test_the_record_holds_the_figures_of_the_run(tmp_path, graph, options):
    edges = {"karate": KARATE, "road.gz": ROAD_GZ}.get(graph) or planted_file(tmp_path)
    args = ["-i", edges, "-on2c", "r.n2c", "-oc2n", "r.c2n", *options, "-orecord", "run.json"]
    status, out, _ = run(args, tmp_path)
    assert status == 0
    record = json.loads(read(tmp_path / "run.json"))
    assert (record["nodes"], record["edges"], record["iterations"]) == console_figures(out)
    assert record["input"] == edges and record["n2c"] == "r.n2c" and record["c2n"] == "r.c2n"
    assert record["p"] == float(dict(zip(options[::2], options[1::2])).get("-p", 0.7))
    if "-t" in options:
        assert record["threads"] == int(options[options.index("-t") + 1])
    check_against_files(record, read(tmp_path / "r.c2n"), read(tmp_path / "r.n2c"))
    check_steps(record, args)


def test_the_figures_are_the_same_for_every_thread_count(tmp_path):
    edges = planted_file(tmp_path)
    figures = []
    for threads in ("1", "4"):
        assert run(["-i", edges, "-q", "-t", threads, "-orecord", "run.json"], tmp_path)[0] == 0
        record = json.loads(read(tmp_path / "run.json"))
        figures.append(([(it["changed_nodes"], it["labels_present"]) for it in record["iteration_figures"]],
                        record["seeded_labels"], record["communities"]))
    assert figures[0] == figures[1]


def test_a_record_on_standard_output_moves_the_console_lines(tmp_path):
    status, out, err = run(["-i", KARATE, "-orecord", "-"], tmp_path)
    assert status == 0
    assert json.loads(out)["nodes"] == 34
    assert err.decode().endswith("Done.\n") and "number of nodes: 34" in err.decode()


def test_a_record_that_cannot_be_written_fails_the_run(tmp_path):
    status, out, err = run(["-i", KARATE, "-oc2n", "r.c2n", "-orecord", "missing/run.json"], tmp_path)
    assert status == 1
    assert err.decode() == "Cannot open file missing/run.json: No such file or directory.\n"
    assert b"Done." not in out and not (tmp_path / "r.c2n").exists()  # found before the run
    status, _, err = run(["-i", KARATE, "-orecord"], tmp_path)
    assert status == 2 and b"missing value for -orecord" in err
    assert b"[-orecord FILE]" in run(["-h"], tmp_path)[1]
