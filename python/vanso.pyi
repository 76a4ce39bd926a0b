"""Overlapping communities of undirected graphs (type stub of the built module).

A cover is a list of communities, each a list of nodes, in the order of the
command line's "c2n" layout. p is the propagation threshold: a node keeps each
label whose summed belonging coefficient is at least p times its strongest
one, so a lower p gives more overlap.
"""

import os
from typing import Any, Hashable, Iterable, List, Literal, Optional, Sequence, Tuple, Union, overload

import networkx
import numpy
import numpy.typing

_Edges = Union["networkx.Graph[Any]", "numpy.typing.NDArray[numpy.integer[Any]]", Iterable[Sequence[Hashable]]]
_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

def communities(edges: _Edges, p: float = 0.7, threads: Optional[int] = None) -> List[List[Any]]:
    """The cover of `edges`: a networkx.Graph (nodes keep their objects; a
    node with no edge is in no community), a numpy integer array of shape
    (m, 2) (nodes are ints), or an iterable of pairs of hashable nodes. Nodes
    are numbered by first appearance in the edges as given (G.edges() for a
    graph). p: keep each label whose summed coefficient is at least p times
    the strongest one. threads: at least 1; None: OMP_NUM_THREADS, else every
    core. Raises ValueError for bad data, TypeError for an array of another
    type or an unhashable node, KeyboardInterrupt on Ctrl-C."""

def read_edge_list(
    path: _Path, comment: Optional[str] = None, two_fields: bool = False, header: int = 0
) -> List[Tuple[str, str]]:
    """The (name, name) pair of every edge line of the file, in line order,
    read as the command line reads it (lines naming one node twice left out).
    comment: skip the lines that start with one of these characters.
    two_fields: take the first two fields of each line, ignore the rest and
    the blanks at its end, skip blank lines. header: skip this many first
    lines. Raises OSError when the file cannot be read, ValueError for a data
    error."""

def communities_from_file(
    path: _Path,
    p: float = 0.7,
    threads: Optional[int] = None,
    comment: Optional[str] = None,
    two_fields: bool = False,
    header: int = 0,
) -> List[List[str]]:
    """The cover of the edge-list file, nodes as their names: the command
    line's "c2n" file as lists. p, threads: as for communities(); comment,
    two_fields, header: as for read_edge_list()."""

BestMatch = Tuple[int, float, Optional[int]]

@overload
def compare(
    cover: Iterable[Iterable[Hashable]], truth: Iterable[Iterable[Hashable]], omega: bool = False,
    best_matches: Literal[False] = False,
) -> dict[str, Union[float, int]]:
    """How far two covers agree: the figures vanso-compare prints, under its
    names (nmi_max, nmi_lfk, nmi_sum, f1_first, f1_second, f1_mean, omega
    with omega=True, the counts and means), unrounded. cover is usually the
    found cover and truth the ground truth; nodes match as dict keys do.
    Raises TypeError for a community given as a string or an unhashable
    node. best_matches=True returns (figures, matches): for each non-empty
    community of cover, (size, best-match F1 in truth, index of that match
    among truth's non-empty communities, the smallest of equal scores, or
    None when none shares a node)."""

@overload
def compare(
    cover: Iterable[Iterable[Hashable]], truth: Iterable[Iterable[Hashable]], omega: bool,
    best_matches: Literal[True],
) -> Tuple[dict[str, Union[float, int]], List[BestMatch]]: ...

@overload
def compare_files(
    first: Union[str, bytes, os.PathLike], second: Union[str, bytes, os.PathLike],
    format_first: str = "c2n", format_second: str = "c2n", omega: bool = False,
    best_matches: Literal[False] = False,
) -> dict[str, Union[float, int]]:
    """compare() for two cover files read as vanso-compare reads them ("c2n"
    or "n2c", gzip or zstd, "-" for standard input). A file that looks like
    the other layout gives a UserWarning; raises OSError when a file cannot
    be read, ValueError for a malformed one, with vanso-compare's
    messages."""

@overload
def compare_files(
    first: Union[str, bytes, os.PathLike], second: Union[str, bytes, os.PathLike],
    format_first: str = "c2n", format_second: str = "c2n", omega: bool = False,
    *, best_matches: Literal[True],
) -> Tuple[dict[str, Union[float, int]], List[BestMatch]]: ...
