"""Covers read from files into lists of names."""

import gzip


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
