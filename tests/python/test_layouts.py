"""The soft-membership, GEXF and GraphML files, read back with networkx and
igraph: the same nodes (names byte for byte), the same edges, and each node's
communities as the program found them."""

import os
import random
import re
import subprocess

import igraph
import networkx as nx
import pytest

import vanso

SOURCE_DIR = os.environ.get("VANSO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
VANSO = os.environ.get("VANSO_BINARY")
if not VANSO:
    pytest.skip("VANSO_BINARY (the program to test) is not set; ctest sets it", allow_module_level=True)
KARATE = os.path.join(SOURCE_DIR, "examples", "karate.txt")
BLANK_WARNING = (b"!!!Data warning, a node name holds a blank or tab, so the n2c and c2n files cannot be "
                 b"read back unambiguously; -osoft, -ogexf and -ographml write layouts that can\n")

# Names with blanks, a tab, quotes, markup, a backslash, UTF-8 and Latin-1
# bytes, in two overlapping cliques and a separate pair (a comma file, so
# blanks belong to the names).
ODD_NAMES = [b"a b", b'say "hi"', b"it's", b"x & y", b"<tag>", b"caf\xc3\xa9", b"\xe9t\xe9", b"back\\slash",
             b"tab\there", b"plain"]
ODD_EDGES = [(ODD_NAMES[i], ODD_NAMES[j]) for i in range(5) for j in range(i + 1, 5)]
ODD_EDGES += [(ODD_NAMES[i], ODD_NAMES[j]) for i in range(4, 8) for j in range(i + 1, 8)]
ODD_EDGES += [(ODD_NAMES[8], ODD_NAMES[9])]


def xml_name_bytes(text):
    """A name as the XML files write it, back to its bytes."""
    return re.sub(rb"\\x([0-9A-F]{2})", lambda m: bytes([int(m.group(1), 16)]), text.encode("utf-8"))


def run(path, out_dir):
    """Every layout of the program's run on `path`, and its standard error."""
    outs = {layout: os.path.join(out_dir, "result." + layout) for layout in ("c2n", "soft", "gexf", "graphml")}
    done = subprocess.run([VANSO, "-i", path, "-q"] + [arg for layout, out in outs.items()
                                                       for arg in ("-o" + layout, out)],
                          capture_output=True, check=True)
    return outs, done.stderr


def soft_memberships(path):
    """Per name, {label: coefficient}, and the communities in file order."""
    per_node, communities = {}, {}
    with open(path, "rb") as f:
        for line in f:
            label, coefficient, name = line.rstrip(b"\n").split(b"\t", 2)
            per_node.setdefault(name, {})[int(label)] = float(coefficient)
            communities.setdefault(int(label), []).append(name)
    return per_node, list(communities.values())


def expected_attributes(names, per_node):
    """Per name, what the graph files give it."""
    out = {}
    for name in names:
        labels = per_node.get(name, {})
        main = min(labels, key=lambda label: (-labels[label], label)) if labels else -1
        out[name] = (" ".join(str(label) for label in sorted(labels)), len(labels), main)
    return out


def read_back(outs):
    """(nodes with attributes, edges) of each graph file, by each reader."""
    def from_networkx(G):
        nodes = {xml_name_bytes(n): (d["communities"], d["memberships"], d["main_community"])
                 for n, d in G.nodes(data=True)}
        assert all(d.get("name", n) == n for n, d in G.nodes(data=True))
        return nodes, {frozenset((xml_name_bytes(a), xml_name_bytes(b))) for a, b in G.edges()}

    # igraph 0.10 turns "&" in attribute values into "&#38;"; the name data
    # holds the same text as an element.
    g = igraph.Graph.Read_GraphML(outs["graphml"])
    igraph_nodes = {xml_name_bytes(v["name"]): (v["communities"], int(v["memberships"]), int(v["main_community"]))
                    for v in g.vs}
    igraph_edges = {frozenset((xml_name_bytes(g.vs[e.source]["name"]), xml_name_bytes(g.vs[e.target]["name"])))
                    for e in g.es}
    return {"networkx gexf": from_networkx(nx.read_gexf(outs["gexf"])),
            "networkx graphml": from_networkx(nx.read_graphml(outs["graphml"])),
            "igraph graphml": (igraph_nodes, igraph_edges)}


def random_byte_edges(seed, count):
    """Cliques of four over names of random bytes: any byte but the line end
    and the comma, and no carriage return at a name's end, which the reader
    drops."""
    rng = random.Random(seed)
    alphabet = [bytes([b]) for b in range(256) if b not in b"\n,"]
    names = set()
    while len(names) < count:
        name = b"".join(rng.choices(alphabet, k=rng.randint(1, 6)))
        if not name.endswith(b"\r"):
            names.add(name)
    names = sorted(names)
    return [(names[i + a], names[i + b]) for i in range(0, count - 3, 4) for a in range(4) for b in range(a + 1, 4)]


@pytest.mark.parametrize("graph", ["karate", "odd names", "random bytes"])
def test_graph_files_read_back_to_the_same_graph_and_memberships(graph, tmp_path):
    if graph == "karate":
        path = KARATE
        with open(path, "rb") as f:
            edges = [tuple(line.split()) for line in f]
    else:
        path = str(tmp_path / "odd.txt")
        edges = ODD_EDGES if graph == "odd names" else random_byte_edges(25, 400)
        with open(path, "wb") as f:
            f.writelines(a + b"," + b + b"\n" for a, b in edges)
    outs, stderr = run(path, str(tmp_path))
    assert stderr == (b"" if graph == "karate" else BLANK_WARNING)
    names = {name for edge in edges for name in edge}
    per_node, soft_cover = soft_memberships(outs["soft"])
    # The soft lines hold the cover the module finds, community by community.
    module_cover = vanso.communities_from_file(path)
    assert soft_cover == [[os.fsencode(name) for name in community] for community in module_cover]
    expected = expected_attributes(names, per_node)
    for reader, (nodes, read_edges) in read_back(outs).items():
        assert nodes == expected, reader
        assert read_edges == {frozenset(edge) for edge in edges}, reader


def test_soft_memberships_hold_the_exact_coefficients(tmp_path):
    # A triangle w x y with a tail y z: in the one iteration each node takes
    # its neighbours' own labels at 1/degree each. Labels 0 (x y) and 1 (w y)
    # stay whole; label 2 (w x z) is split into w x (4) and z (5).
    path = str(tmp_path / "tail.txt")
    with open(path, "w") as f:
        f.write("w,x\nx,y\nw,y\ny,z\n")
    outs, _ = run(path, str(tmp_path))
    with open(outs["soft"], "rb") as f:
        lines = [line.rstrip(b"\n").split(b"\t") for line in f]
    assert [(int(label), float(coefficient), name) for label, coefficient, name in lines] == [
        (0, 1 / 2, b"x"), (0, 1 / 3, b"y"), (1, 1 / 2, b"w"), (1, 1 / 3, b"y"),
        (4, 1 / 2, b"w"), (4, 1 / 2, b"x"), (5, 1 / 1, b"z")]


@pytest.mark.parametrize("outputs, warned", [
    (["-on2c"], True), (["-oc2n"], True), (["-osoft", "-ogexf", "-ographml"], False)])
def test_names_with_blanks_warn_only_where_a_layout_splits_them(outputs, warned, tmp_path):
    path = str(tmp_path / "blank.txt")
    with open(path, "wb") as f:
        f.write(b"a b,c\nc,d\n")
    args = [arg for k, option in enumerate(outputs) for arg in (option, str(tmp_path / f"out{k}"))]
    done = subprocess.run([VANSO, "-i", path, "-q", *args], capture_output=True)
    assert done.returncode == 0
    assert done.stderr == (BLANK_WARNING if warned else b"")


@pytest.mark.parametrize("option", ["-osoft", "-ogexf", "-ographml"])
def test_an_unwritable_output_fails_the_run_before_it_starts(option, tmp_path):
    missing = str(tmp_path / "missing" / "out")
    c2n = str(tmp_path / "out.c2n")
    done = subprocess.run([VANSO, "-i", KARATE, option, missing, "-oc2n", c2n], capture_output=True)
    expected = f"Cannot open file {missing}: No such file or directory.\n".encode()
    assert (done.returncode, done.stderr, done.stdout) == (1, expected, b"")
    assert not os.path.exists(c2n) and not os.path.exists(missing)
