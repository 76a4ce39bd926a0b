"""The Python module against the program: for every kind of `edges` argument
the module's cover, written out as the "c2n" layout, must be byte for byte the
program's file for the same edge lines; the reader's errors must come out as
exceptions with the program's messages."""

import gzip
import json
import os
import random
import subprocess
import threading
import time
import warnings
import _thread

import networkx as nx
import numpy as np
import pytest

import vanso

SOURCE_DIR = os.environ.get("VANSO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
VANSO = os.environ.get("VANSO_BINARY")
if not VANSO:
    pytest.skip("VANSO_BINARY (the program to compare with) is not set; ctest sets it", allow_module_level=True)
KARATE = os.path.join(SOURCE_DIR, "examples", "karate.txt")
TEST_DATA = os.path.join(SOURCE_DIR, "tests", "data")


def c2n_bytes(cover):
    """The cover in the program's "c2n" layout: members each followed by a blank."""
    text = "".join("".join(f"{member} " for member in community) + "\n" for community in cover)
    return text.encode("utf-8", "surrogateescape")


def run_program(path, out_dir, *options):
    """The program's c2n file for `path`, or its exit status and message."""
    out = os.path.join(out_dir, "program.c2n")
    done = subprocess.run([VANSO, "-i", path, "-oc2n", out, "-q", *options], capture_output=True)
    if done.returncode != 0:
        return done.returncode, done.stderr.decode().strip()
    with open(out, "rb") as f:
        return f.read()


def program_cover(tmp_path, lines, p=0.7):
    path = str(tmp_path / "edges.txt")
    with open(path, "w") as f:
        f.writelines(f"{a} {b}\n" for a, b in lines)
    return run_program(path, tmp_path, "-p", repr(p))


def karate_edges():
    with open(KARATE) as f:
        return [tuple(int(name) for name in line.split()) for line in f]


def planted_edges(seed, nodes, groups, degree):
    """A seeded graph with planted overlapping groups, ints drawn far apart
    (first appearance is not numeric order), some negative, with repeated and
    reversed edges and self-loops, some of a node's first appearance."""
    rng = random.Random(seed)
    names = rng.sample(range(-10**5, 10**6), nodes)
    members = [[] for _ in range(groups)]
    for v in range(nodes):
        for g in rng.sample(range(groups), rng.choice([1, 1, 2])):
            members[g].append(v)
    edges = []
    for _ in range(nodes * degree // 2):
        if rng.random() < 0.1:
            a, b = rng.randrange(nodes), rng.randrange(nodes)
        else:
            group = rng.choice([m for m in members if len(m) > 1])
            a, b = rng.sample(group, 2)
        edges.append((names[a], names[b]))
        if rng.random() < 0.05:
            edges.append((names[b], names[a]))
        if rng.random() < 0.02:
            edges.insert(rng.randrange(len(edges)), (names[a], names[a]))
    return edges


GRAPHS = {
    "karate": karate_edges(),
    "planted-1": planted_edges(1, 300, 12, 8),
    "planted-2": planted_edges(2, 1000, 40, 10),
    "planted-3": planted_edges(3, 120, 5, 6),
}


def as_kind(edges, kind):
    """`edges` as the argument of one kind, and the edge lines that argument stands for."""
    if kind == "tuples of ints":
        return list(edges), edges
    if kind == "lists of strs":
        return [[str(a), str(b)] for a, b in edges], edges
    if kind == "generator":
        return (pair for pair in edges), edges
    if kind == "numpy int64":
        return np.array(edges, dtype=np.int64), edges
    if kind == "numpy int32, Fortran order":
        return np.asfortranarray(np.array(edges, dtype=np.int32)), edges
    if kind == "numpy uint64 above 2**63":
        lifted = [(a + 2**63 + 10**5, b + 2**63 + 10**5) for a, b in edges]
        return np.array(lifted, dtype=np.uint64), lifted
    if kind == "networkx Graph":
        graph = nx.Graph(edges)
        return graph, list(graph.edges())
    if kind == "networkx Graph, nodes added shuffled":
        graph = nx.Graph()
        nodes = sorted({v for edge in edges for v in edge})
        random.Random(5).shuffle(nodes)
        graph.add_nodes_from(nodes)
        graph.add_edges_from(edges)
        return graph, list(graph.edges())
    if kind == "networkx MultiGraph":
        graph = nx.MultiGraph(edges)
        return graph, list(graph.edges())
    raise AssertionError(kind)


KINDS = ["tuples of ints", "lists of strs", "generator", "numpy int64", "numpy int32, Fortran order",
         "numpy uint64 above 2**63", "networkx Graph", "networkx Graph, nodes added shuffled", "networkx MultiGraph"]


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("graph", sorted(GRAPHS))
def test_cover_is_the_programs_c2n_file(tmp_path, graph, kind):
    argument, lines = as_kind(GRAPHS[graph], kind)
    assert c2n_bytes(vanso.communities(argument)) == program_cover(tmp_path, lines)


@pytest.mark.parametrize("p, threads", [(0.4, 1), (0.7, 2), (1.0, None), (-0.5, 1)])
def test_p_and_threads_as_on_the_command_line(tmp_path, p, threads):
    edges = GRAPHS["planted-2"]
    assert c2n_bytes(vanso.communities(edges, p=p, threads=threads)) == program_cover(tmp_path, edges, p)


def test_nodes_keep_their_objects(tmp_path):
    """Tuples and strings are nodes as they are; the program sees one token
    per node, named in order of first appearance."""
    graph = nx.relabel_nodes(nx.Graph(GRAPHS["planted-1"]), lambda v: (v, "x") if v % 2 else f"s{v}")
    tokens = {}
    lines = [(tokens.setdefault(a, f"n{len(tokens)}"), tokens.setdefault(b, f"n{len(tokens)}"))
             for a, b in graph.edges()]
    cover = vanso.communities(graph)
    nodes = set(graph.nodes())
    assert all(member in nodes for community in cover for member in community)
    assert c2n_bytes([[tokens[m] for m in community] for community in cover]) == program_cover(tmp_path, lines)


def test_node_without_an_edge_is_in_no_community(tmp_path):
    graph = nx.Graph()
    graph.add_node("alone")
    graph.add_edge("loop", "loop")  # as a line naming one node twice: no id
    graph.add_edges_from(GRAPHS["karate"])
    cover = vanso.communities(graph)
    assert not any(node in community for community in cover for node in ("alone", "loop"))
    assert c2n_bytes(cover) == program_cover(tmp_path, graph.edges())


@pytest.mark.parametrize("empty", [[], np.zeros((0, 2), dtype=np.int64), nx.Graph([(1, 1)]), [("a", "a")]])
def test_no_edges_give_no_communities(empty):
    assert vanso.communities(empty) == []


def test_equal_objects_are_one_node():
    assert vanso.communities([(1, 2), (2.0, 3), (3, 1)]) == vanso.communities([(1, 2), (2, 3), (3, 1)])


# ---------------------------------------------------------------- files


def write(tmp_path, name, data):
    path = tmp_path / name
    path.write_bytes(data)
    return str(path)


@pytest.mark.parametrize("name, data, comment", [
    ("karate", None, None),
    ("gzip", "gzip", None),
    ("header skipped", b"# a header\n% another\n" + open(KARATE, "rb").read(), "#%"),
    ("commas and undecodable names", b"a\xff,b\r\nb,c\nc,a\nc,d\nd,e\ne,f\nf,d\n", None),
])
def test_file_cover_is_the_programs_c2n_file(tmp_path, name, data, comment):
    if data is None:
        path = KARATE
    elif data == "gzip":
        path = write(tmp_path, "karate.gz", gzip.compress(open(KARATE, "rb").read()))
    else:
        path = write(tmp_path, "edges.txt", data)
    options = ["-comment", comment] if comment else []
    expected = run_program(path, tmp_path, *options)
    assert c2n_bytes(vanso.communities_from_file(path, comment=comment)) == expected
    assert c2n_bytes(vanso.communities(vanso.read_edge_list(path, comment=comment))) == expected


def test_read_edge_list_gives_the_lines_in_order(tmp_path):
    path = write(tmp_path, "edges.txt", b"#c d\nb a\nc c\na\tb\nz  w\n")
    assert vanso.read_edge_list(path, comment="#") == [("b", "a"), ("a", "b"), ("z", "w")]


@pytest.mark.parametrize("data", [
    b"a b\nc\n",
    b"a,b\n,c\n",
    b"a,b\nc,\n",
    b"a b\nc \n",
    b"",
    b"# only a comment\n",
])
def test_data_errors_are_value_errors_with_the_programs_message(tmp_path, data):
    path = write(tmp_path, "bad.txt", data)
    status, message = run_program(path, tmp_path, "-comment", "#")
    with pytest.raises(ValueError) as raised:
        vanso.communities_from_file(path, comment="#")
    assert status == 1 and str(raised.value) == message
    with pytest.raises(ValueError, match=f"^{message}$"):
        vanso.read_edge_list(path, comment="#")


@pytest.mark.parametrize("name", ["missing.txt", ".", "road_truncated.gz", "road_corrupt.gz", "road_corrupt.zst"])
def test_unreadable_files_are_os_errors_with_the_programs_message(tmp_path, name):
    path = os.path.join(TEST_DATA, name)
    status, message = run_program(path, tmp_path)
    with pytest.raises(OSError) as raised:
        vanso.communities_from_file(path)
    assert status == 1 and str(raised.value) == message


def as_module_says(program_text):
    """The program's warnings and errors as the module words them: its hints
    name the module's argument and join the line they follow."""
    module_text = program_text.replace("-twofields", "two_fields=True")
    return module_text.replace("\n!!!Hint: ", "\t!!!Hint: ").replace("\nHint: ", "\tHint: ")


def test_warnings_are_python_warnings_with_the_programs_text(tmp_path):
    path = write(tmp_path, "edges.txt", b"# x y\na b 1\n")
    # -osoft keeps names whole, so the program has no warning of its own.
    done = subprocess.run([VANSO, "-i", path, "-q", "-osoft", str(tmp_path / "out")], capture_output=True)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        vanso.read_edge_list(path)
    expected = as_module_says(done.stderr.decode()).splitlines()
    assert [str(w.message).replace("\n", "\t") for w in caught] == expected
    assert len(caught) == 2 and all(w.category is UserWarning for w in caught)


def messy_cases():
    """tests/data/messy/cases.tsv, which the program's tests read too."""
    cases = []
    with open(os.path.join(TEST_DATA, "messy", "cases.tsv")) as table:
        for line in table:
            if line.startswith("#") or not line.strip():
                continue
            name, fixture, options, nodes, edges, err = line.rstrip("\n").split("\t")
            err = "" if err == "-" else err.replace("\\n", "\n")
            cases.append(pytest.param(fixture, [] if options == "-" else options.split(), nodes, edges, err, id=name))
    return cases


def module_arguments(options):
    """The command line's reading options as the module's keyword arguments."""
    arguments, words = {}, iter(options)
    for word in words:
        if word == "-twofields":
            arguments["two_fields"] = True
        elif word == "-header":
            arguments["header"] = int(next(words))
        elif word == "-comment":
            arguments["comment"] = next(words)
        else:
            raise AssertionError(f"no module argument for {word}")
    return arguments


@pytest.mark.parametrize("fixture, options, nodes, edges, err", messy_cases())
def test_messy_input_cases(tmp_path, fixture, options, nodes, edges, err):
    path = os.path.join(TEST_DATA, "messy", fixture)
    arguments = module_arguments(options)
    # The program alone warns of names with blanks, which its own layouts split.
    lines = [line for line in as_module_says(err).splitlines() if "a node name holds a blank" not in line]
    error = [line for line in lines if line.startswith("Data error")]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        if error:
            with pytest.raises(ValueError) as raised:
                vanso.read_edge_list(path, **arguments)
            assert str(raised.value).replace("\n", "\t") == error[0]
        else:
            pairs = vanso.read_edge_list(path, **arguments)
    assert [str(w.message).replace("\n", "\t") for w in caught] == [line for line in lines if line not in error]
    if error:
        return
    assert len({name for pair in pairs for name in pair}) == int(nodes)
    assert len({frozenset(pair) for pair in pairs}) == int(edges)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        cover = vanso.communities_from_file(path, **arguments)
    assert c2n_bytes(cover) == run_program(path, tmp_path, *options)


# ---------------------------------------------------------------- bad arguments


@pytest.mark.parametrize("call, error, message", [
    (lambda: vanso.communities([(1, 2)], p=float("nan")), ValueError, "invalid value for p: nan"),
    (lambda: vanso.communities([(1, 2)], p=float("inf")), ValueError, "invalid value for p: inf"),
    (lambda: vanso.communities([(1, 2)], threads=0), ValueError, "invalid value for threads: 0"),
    (lambda: vanso.communities_from_file(KARATE, threads=-2), ValueError, "invalid value for threads: -2"),
    (lambda: vanso.communities([(1, 2), (3,)]), ValueError, "Data error, edge 2 is not a pair of nodes"),
    (lambda: vanso.communities([(1, 2), (3, 4, 5)]), ValueError, "Data error, edge 2 is not a pair of nodes"),
    (lambda: vanso.communities([[1, 2], "ab"]), ValueError, "Data error, edge 2 is not a pair of nodes"),
    (lambda: vanso.communities([(1, 2), 3]), ValueError, "Data error, edge 2 is not a pair of nodes"),
    (lambda: vanso.communities([([1], [2])]), TypeError, "unhashable"),
    (lambda: vanso.communities(5), TypeError, "not iterable"),
    (lambda: vanso.communities(np.zeros((3, 3), dtype=np.int64)), ValueError, r"shape \(m, 2\), not \(3, 3\)"),
    (lambda: vanso.communities(np.zeros(4, dtype=np.int64)), ValueError, r"shape \(m, 2\), not \(4,\)"),
    (lambda: vanso.communities(np.zeros((3, 2))), TypeError, "must hold integers, not float64"),
])
def test_bad_arguments_raise(call, error, message):
    with pytest.raises(error, match=message):
        call()


# ---------------------------------------------------------------- running


def large_planted_array(seed=7, nodes=200_000, degree=20):
    """Big enough that a run takes a while (a second or more)."""
    rng = np.random.default_rng(seed)
    group_size = 50
    a = rng.integers(0, nodes, nodes * degree // 2)
    b = (a // group_size) * group_size + rng.integers(0, group_size, a.size)
    return np.stack([a, np.minimum(b, nodes - 1)], axis=1)


def test_the_run_lets_other_threads_run():
    edges = large_planted_array()
    finished = threading.Event()
    worker = threading.Thread(target=lambda: (vanso.communities(edges), finished.set()))
    ticks = 0
    worker.start()
    while not finished.is_set() and worker.is_alive():
        ticks += 1
        time.sleep(0.01)
    worker.join()
    assert finished.is_set() and ticks >= 10


def test_ctrl_c_stops_a_run_with_keyboard_interrupt(tmp_path):
    edges = large_planted_array()
    returned = threading.Event()

    def press_ctrl_c():
        if not returned.wait(0.3):
            _thread.interrupt_main()

    presser = threading.Thread(target=press_ctrl_c)
    presser.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            vanso.communities(edges)
    finally:
        returned.set()
        presser.join()
    # Nothing of the stopped run is left behind.
    assert c2n_bytes(vanso.communities(GRAPHS["karate"])) == run_program(KARATE, tmp_path)


# ---------------------------------------------------------------- comparing covers

VANSO_COMPARE = os.environ.get("VANSO_COMPARE_BINARY")


def program_figures(first, second):
    """vanso-compare's figures for two c2n files, as name -> text."""
    if not VANSO_COMPARE:
        pytest.skip("VANSO_COMPARE_BINARY is not set; ctest sets it")
    done = subprocess.run([VANSO_COMPARE, "-omega", first, second], capture_output=True, check=True)
    return dict(line.split(" ", 1) for line in done.stdout.decode().splitlines())


def write_cover(path, cover):
    with open(path, "w") as f:
        f.writelines(" ".join(str(node) for node in community) + "\n" for community in cover)
    return str(path)


@pytest.mark.parametrize("truth_of", [
    lambda found: [[n for n in range(34) if n < 17], [n for n in range(34) if n >= 17]],
    lambda found: [[n] for n in range(40)],  # nodes the found cover lacks, singletons
    lambda found: [found[0][:5], found[-1][-7:]],  # partial coverage
])
def test_compare_gives_the_programs_figures(tmp_path, truth_of):
    found = vanso.communities(karate_edges())
    truth = truth_of(found)
    expected = program_figures(write_cover(tmp_path / "found.c2n", found), write_cover(tmp_path / "truth.c2n", truth))
    figures = vanso.compare(found, truth, omega=True)
    assert list(figures) == list(expected)
    for name, text in expected.items():
        assert f"{figures[name]:.12g}" == text, name
    assert vanso.compare_files(tmp_path / "found.c2n", str(tmp_path / "truth.c2n"), omega=True) == figures


# The same small covers in each layout the reader takes; a repeated name and
# a blank line count for nothing.
SMALL_FIRST = "a b c\n\nc d d\n"
SMALL_SECOND_N2C = "a 1\nb 1 2\nc 2\nd 2\ne 3\n"


@pytest.mark.parametrize("second, format_second", [
    (SMALL_SECOND_N2C.encode(), "n2c"),
    (gzip.compress(SMALL_SECOND_N2C.encode()), "n2c"),
    (b"a b\nb c d\ne\n", "c2n"),
])
def test_compare_files_reads_as_the_program_does(tmp_path, second, format_second):
    first = write(tmp_path, "first.c2n", SMALL_FIRST.encode())
    second_path = write(tmp_path, "second", second)
    if not VANSO_COMPARE:
        pytest.skip("VANSO_COMPARE_BINARY is not set; ctest sets it")
    done = subprocess.run([VANSO_COMPARE, "-json", "-format2", format_second, first, second_path],
                          capture_output=True, check=True, text=True)
    expected = json.loads(done.stdout)
    figures, matches = vanso.compare_files(first, second_path, format_second=format_second, best_matches=True)
    assert list(figures) == list(expected)
    assert all(float(f"{figures[name]:.12g}") == value for name, value in expected.items())
    assert figures == vanso.compare([["a", "b", "c"], ["c", "d"]], [["a", "b"], ["b", "c", "d"], ["e"]])
    assert matches == [(3, 0.8, 0), (2, 0.8, 1)]


def test_compare_files_errors_are_the_programs(tmp_path):
    good = write(tmp_path, "good.c2n", b"a b\n")
    nul = write(tmp_path, "nul.c2n", b"a\0b\n")
    cases = [((str(tmp_path / "missing"), good), OSError, None),
             ((good, nul), ValueError, None),
             ((good, good), ValueError, {"format_first": "csv"})]
    for files, error, options in cases:
        with pytest.raises(error) as raised:
            vanso.compare_files(*files, **(options or {}))
        if options is None:
            done = subprocess.run([VANSO_COMPARE, *files], capture_output=True, text=True)
            assert done.returncode == 1 and str(raised.value) in done.stderr


BEST_MATCH_COVERS = {
    "disjoint": ([["a", "b"], ["c"]], [["x", "y"]]),
    "ties go to the first": ([["a", "b"]], [["a", "c"], ["b", "d"], ["a", "b", "c", "d", "e", "f"]]),
    "nested and repeated": ([["a", "b", "c", "d"], ["a", "b"], ["a", "b", "b"]], [["a", "b", "c"], ["d"], ["a"]]),
    "empty truth": ([["a"]], []),
    "empty communities skipped": ([[], ["a"]], [[], ["b"], ["a", "b"]]),
}


@pytest.mark.parametrize("name", sorted(BEST_MATCH_COVERS))
def test_best_matches_are_exact_and_average_to_f1_first(name):
    cover, truth = BEST_MATCH_COVERS[name]
    figures, matches = vanso.compare(cover, truth, best_matches=True)
    cover, truth = [set(c) for c in cover if c], [set(y) for y in truth if y]
    assert len(matches) == len(cover)
    assert sum(score for _, score, _ in matches) / len(matches) == pytest.approx(figures["f1_first"], abs=1e-12)
    for community, (size, score, index) in zip(cover, matches):
        exact = [2 * len(community & y) / (len(community) + len(y)) for y in truth]
        best = max(exact, default=0.0)
        assert (size, score, index) == (len(community), best, exact.index(best) if best > 0 else None)


def test_compare_matches_nodes_as_dict_keys():
    figures = vanso.compare([[("a", 1), 2.0]], [[2, ("a", 1)]])
    assert figures["f1_mean"] == 1.0 and figures["nodes_both"] == 2 and "omega" not in figures


@pytest.mark.parametrize("cover, error", [
    (["ab"], TypeError),          # a community given as a string
    ([[[1, 2]]], TypeError),      # an unhashable node
    ([1, 2], TypeError),          # a community that is not iterable
])
def test_compare_rejects_bad_covers(cover, error):
    with pytest.raises(error):
        vanso.compare(cover, [[1]])


# ---------------------------------------------------------------- running out of memory

MEMORY_CHILD = r"""
import resource, sys
import numpy as np
import vanso
rng = np.random.default_rng(3)
groups = rng.integers(0, 20000, size=(600000, 1))
edges = np.concatenate([groups * 10 + rng.integers(0, 10, size=(600000, 1)),
                        groups * 10 + rng.integers(0, 10, size=(600000, 1))], axis=1)
with open("/proc/self/status") as f:
    size = next(int(line.split()[1]) for line in f if line.startswith("VmSize:")) * 1024
limit = size + int(sys.argv[1]) * 2**20
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
try:
    vanso.communities(edges, threads=2)
    print("ok")
except MemoryError:
    print("memory")
"""


def test_running_out_of_memory_raises_memory_error_and_the_interpreter_lives():
    # Limits from just above what the interpreter holds to room enough, in
    # steps fine enough that some fail inside the propagation's threads
    # (here, at about 72 MB, that once ended the interpreter): each run must
    # end normally, with the cover or with MemoryError.
    outcomes = []
    for megabytes in [*range(2, 130, 2), 1024]:
        done = subprocess.run(["/usr/bin/python3", "-c", MEMORY_CHILD, str(megabytes)], capture_output=True,
                              env={**os.environ, "OMP_NUM_THREADS": "2"})
        # The C library itself aborts when a new thread's thread-local data
        # cannot be allocated, before any code of ours runs on it: that
        # outcome is outside the module's reach and is let pass.
        if done.returncode != 0 and b"cannot allocate memory for thread-local data" in done.stderr:
            continue
        assert done.returncode == 0, (megabytes, done.returncode, done.stderr.decode()[-500:])
        outcomes.append(done.stdout.decode().strip())
    assert outcomes[0] == "memory" and outcomes[-1] == "ok", outcomes
