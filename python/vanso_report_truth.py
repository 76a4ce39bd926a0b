"""Covers read from files, and how each community of one matches another."""

import gzip
from itertools import chain

import numpy as np


def open_text(path):
    """A text file, decompressed when it is gzip (told by its first bytes)."""
    with open(path, "rb") as probe:
        magic = probe.read(2)
    if magic == b"\x1f\x8b":
        return gzip.open(path, "rt", encoding="utf-8", errors="surrogateescape")
    return open(path, encoding="utf-8", errors="surrogateescape")


def read_cover(path, layout="c2n"):
    """The communities of a cover file, each a list of names: "c2n", one
    community a line; "n2c", a node and then its labels, communities in the
    order their labels first appear. Lines without a name are skipped, and a
    name repeated in a community counts once."""
    with open_text(path) as lines:
        if layout == "c2n":
            return [list(dict.fromkeys(words)) for words in (line.split() for line in lines) if words]
        communities = {}
        for line in lines:
            words = line.split()
            for label in words[1:]:
                communities.setdefault(label, {})[words[0]] = None
        return [list(members) for members in communities.values()]


def memberships(cover, ids):
    """The cover's (community, node) pairs as two arrays, nodes by their
    number in `ids`, and the community sizes. The loops run in C (chain,
    map), which keeps 10^6 names to about a second."""
    sizes = np.fromiter(map(len, cover), dtype=np.int64, count=len(cover))
    nodes = np.fromiter(map(ids.__getitem__, chain.from_iterable(cover)), dtype=np.int64, count=int(sizes.sum()))
    return np.repeat(np.arange(len(cover), dtype=np.int64), sizes), nodes, sizes


def best_matches(cover, truth):
    """For each community X of `cover`, its best F1 = 2|X ∩ Y| / (|X| + |Y|)
    over the communities Y of `truth` sharing a node, and that Y's index:
    (0.0, None) when none does; the first Y on equal scores. The pairs that
    share a node are found with numpy: each membership of X is joined to the
    truth's memberships of the same node."""
    names = dict.fromkeys(chain(chain.from_iterable(truth), chain.from_iterable(cover)))
    ids = dict(zip(names, range(len(names))))
    t_comm, t_node, t_sizes = memberships(truth, ids)
    x_comm, x_node, x_sizes = memberships(cover, ids)
    order = np.argsort(t_node, kind="stable")
    per_node = np.bincount(t_node, minlength=len(ids))
    first_of_node = np.concatenate(([0], np.cumsum(per_node)[:-1]))
    repeats = per_node[x_node]
    x_rep = np.repeat(x_comm, repeats)
    within = np.arange(int(repeats.sum())) - np.repeat(np.cumsum(repeats) - repeats, repeats)
    y_rep = t_comm[order[np.repeat(first_of_node[x_node], repeats) + within]]
    pairs, shared = np.unique(x_rep * max(len(truth), 1) + y_rep, return_counts=True)
    x, y = pairs // max(len(truth), 1), pairs % max(len(truth), 1)
    score = 2.0 * shared / (x_sizes[x] + t_sizes[y])
    best = np.lexsort((y, -score, x))
    firsts = best[np.concatenate(([True], x[best][1:] != x[best][:-1]))] if len(best) else best
    matches = [(0.0, None)] * len(cover)
    for i in firsts:
        matches[x[i]] = (float(score[i]), int(y[i]))
    return matches
