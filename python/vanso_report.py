"""vanso-report: one self-contained HTML page from a run's record (vanso
-orecord): the run's summary, the community sizes and memberships, the
convergence, the coverage, a drawing of a small graph and, given a ground
truth, how far the cover agrees with it. Everything is inline (pictures as
base64 PNG, the style sheet in the page), so the page opens without a
network. Every figure shown comes from the record, each in an element whose
data-figure names its place there (or "truth.NAME" for the agreement)."""

import base64
import html
import json
import os
import sys
import tempfile

import vanso_report_pictures as pictures
import vanso_report_truth as truth_files

USAGE = "usage: vanso-report RECORD [-o PAGE] [-i EDGES] [-c2n FILE] [-truth FILE] [-format c2n|n2c]"
HELP = USAGE + """
Writes the report page of a run from its record (vanso -orecord RECORD).

  -o PAGE          the page to write (default: RECORD with .html for its extension)
  -i EDGES         the edge list, for the drawing (default: the record's input)
  -c2n FILE        the cover, for a graph too large for the record to list it
                   (default: the record's c2n file)
  -truth FILE      a ground-truth cover: the page adds the agreement figures
                   and each community's best-match F1
  -format c2n|n2c  the layout of the truth file (default c2n)
  -h, -help        this text
"""
RECORD_FORMAT, RECORD_VERSION = "vanso-run-record", 1
DRAW_UP_TO_NODES = 2000  # a larger graph gets no drawing
LAYOUT_SEED = 28
LISTED_MATCHES = 50      # the rows of the best-match table
TRUTH_FIGURES = ["nmi_max", "nmi_lfk", "nmi_sum", "f1_first", "f1_second", "f1_mean",
                 "communities_second", "nodes_second", "nodes_both"]


class ReportError(Exception):
    """A message for the user; the command exits with 1."""


def parse_args(argv):
    settings = {"record": None, "-o": None, "-i": None, "-c2n": None, "-truth": None, "-format": "c2n"}
    words = list(argv)
    while words:
        word = words.pop(0)
        if word in ("-h", "-help", "--help"):
            sys.stdout.write(HELP)
            sys.exit(0)
        if word in settings and word != "record":
            if not words:
                usage_error(f"missing value for {word}")
            settings[word] = words.pop(0)
        elif word.startswith("-") and word != "-":
            usage_error(f"unknown option {word}")
        elif settings["record"] is None:
            settings["record"] = word
        else:
            usage_error(f"one record only, not also {word}")
    if settings["record"] is None:
        usage_error("")
    if settings["-format"] not in ("c2n", "n2c"):
        usage_error(f"invalid value for -format: {settings['-format']}")
    return settings


def usage_error(message):
    if message:
        sys.stderr.write(message + "\n")
    sys.stderr.write(USAGE + "\n")
    sys.exit(2)


def load_record(path):
    try:
        with open(path, encoding="utf-8") as f:
            record = json.load(f)
    except OSError as error:
        raise ReportError(f"Cannot read file {path}: {error.strerror}.")
    except ValueError:
        raise ReportError(f"{path} is not a run record (not JSON).")
    if not isinstance(record, dict) or record.get("format") != RECORD_FORMAT:
        raise ReportError(f"{path} is not a run record.")
    if record.get("format_version") != RECORD_VERSION:
        raise ReportError(f"{path} is a run record of version {record.get('format_version')}; "
                          f"this vanso-report reads version {RECORD_VERSION}.")
    return record


def find_file(given, recorded, record_path):
    """The file given, else the record's: as written, or beside the record
    (the record keeps the paths the run was given, relative to where it ran)."""
    if given:
        return given
    if not recorded or recorded == "-":
        return None
    if os.path.exists(recorded):
        return recorded
    beside = os.path.join(os.path.dirname(record_path), os.path.basename(recorded))
    return beside if os.path.exists(beside) else None


# ------------------------------------------------------------------ the page

def text(value):
    return html.escape(str(value), quote=True)


def shown(value, kind):
    """How a figure of the record is written on the page."""
    if value is None:
        return "none"
    if kind == "count":
        return f"{value:,}"
    if kind == "seconds":
        return f"{value:.3g} s" if value >= 0.1 or value == 0 else f"{value * 1000:.3g} ms"
    if kind == "bytes":
        return f"{value / 1e6:.1f} MB"
    if kind == "fraction":
        return f"{value:.4f}"
    return str(value)


def figure(path, value, kind="count"):
    return f'<span class="figure" data-figure="{text(path)}" data-kind="{kind}">{text(shown(value, kind))}</span>'


def table(headers, rows):
    head = "".join(f"<th>{text(h)}</th>" for h in headers)
    body = "".join("<tr>" + "".join(f"<td>{cell}</td>" for cell in row) + "</tr>" for row in rows)
    return f"<table><thead><tr>{head}</tr></thead><tbody>{body}</tbody></table>"


def picture(name, png, caption):
    data = base64.b64encode(png).decode("ascii")
    return (f'<figure><img data-picture="{name}" alt="{text(caption)}" src="data:image/png;base64,{data}">'
            f"<figcaption>{text(caption)}</figcaption></figure>")


def section(title, body, ident):
    return f'<section id="{ident}"><h2>{text(title)}</h2>{body}</section>'


def summary_section(record):
    c = record["communities"]
    rows = [
        ("input", text(record["input"] if record["input"] not in (None, "-") else "standard input")),
        ("nodes", figure("nodes", record["nodes"])),
        ("edges", figure("edges", record["edges"])),
        ("p", figure("p", record["p"], "number")),
        ("threads", figure("threads", record["threads"])),
        ("iterations", figure("iterations", record["iterations"])),
        ("communities", figure("communities.count", c["count"])),
        ("memberships", figure("communities.memberships", c["memberships"])),
        ("time", figure("seconds", record["seconds"], "seconds")),
        ("peak memory", figure("peak_rss_bytes", record["peak_rss_bytes"], "bytes")),
    ]
    phases = [(text(p["name"]), figure(f"phases.{i}.seconds", p["seconds"], "seconds"),
               figure(f"phases.{i}.peak_rss_bytes", p["peak_rss_bytes"], "bytes"))
              for i, p in enumerate(record["phases"])]
    note = ("" if record["peak_rss_per_phase"] else
            "<p>This system could not reset the peak memory between phases: each phase shows the peak so far.</p>")
    command = " ".join(record["command"])
    return section("The run", f'<p class="command"><code>{text(command)}</code> (vanso {text(record["version"])})</p>'
                   f'<div class="columns">{table(("", ""), rows)}'
                   f'{table(("phase", "time", "peak memory"), phases)}</div>{note}', "summary")


def distribution_section(record):
    c = record["communities"]
    sizes = pictures.histogram_picture(c["size_histogram"], "community size", "communities",
                                       "Community sizes")
    memberships = pictures.histogram_picture(c["memberships_histogram"], "communities of a node", "nodes",
                                             "Memberships per node")
    rows = [(figure(f"communities.memberships_histogram.{i}.0", k),
             figure(f"communities.memberships_histogram.{i}.1", n))
            for i, (k, n) in enumerate(c["memberships_histogram"])]
    return section("Communities and overlap",
                   '<div class="columns">' + picture("sizes", sizes, "How many communities have each size")
                   + picture("memberships", memberships, "How many nodes are in each number of communities")
                   + "</div>" + table(("communities of a node", "nodes"), rows), "distribution")


def convergence_section(record):
    iterations = record["iteration_figures"]
    png = pictures.convergence_picture(iterations, record["seeded_labels"])
    rows = [(figure(f"iteration_figures.{i}.iteration", it["iteration"]),
             figure(f"iteration_figures.{i}.recomputed_nodes", it["recomputed_nodes"]),
             figure(f"iteration_figures.{i}.changed_nodes", it["changed_nodes"]),
             figure(f"iteration_figures.{i}.labels_present", it["labels_present"]),
             figure(f"iteration_figures.{i}.seconds", it["seconds"], "seconds"))
            for i, it in enumerate(iterations)]
    details = ("<details><summary>Every iteration</summary>"
               + table(("iteration", "nodes recomputed", "nodes changed", "labels present", "time"), rows)
               + "</details>")
    body = (picture("convergence", png, "Labels present and nodes changed after each iteration "
                    "(iteration 0: the labels seeded, " + f"{record['seeded_labels']:,})") + details)
    return section("Convergence", body, "convergence")


def coverage_section(record):
    c = record["communities"]
    nodes = record["nodes"]
    left_out = c["nodes_in_no_community"]
    share = left_out / nodes if nodes else 0.0
    rows = [(figure(f"communities.largest.{i}.label", big["label"], "number"),
             figure(f"communities.largest.{i}.size", big["size"]))
            for i, big in enumerate(c["largest"])]
    body = (f"<p>{figure('communities.nodes_in_no_community', left_out)} of "
            f"{figure('nodes', nodes)} nodes are in no community ({share:.2%}).</p>"
            f"<h3>The largest communities</h3>{table(('label', 'size'), rows)}")
    return section("Coverage", body, "coverage")


def drawing_section(record, edges_path):
    c = record["communities"]
    if record["nodes"] > DRAW_UP_TO_NODES or not c["full_lists"]:
        return section("The graph", f"<p>Not drawn: graphs of up to {DRAW_UP_TO_NODES:,} nodes are.</p>", "drawing")
    if edges_path is None:
        return section("The graph", "<p>Not drawn: the edge list is not at hand (give it with -i).</p>", "drawing")
    import vanso

    edges = vanso.read_edge_list(edges_path, record["comment"])
    nodes = c["node_names"]
    communities_of = {n: [] for n in nodes}
    for index, members in enumerate(c["members"]):
        for node in members:
            communities_of[node].append(index)
    png = pictures.graph_picture(nodes, edges, communities_of, LAYOUT_SEED)
    return section("The graph", picture("graph", png, "Nodes coloured by their first community, grey in none, "
                                        "ringed in black when in two or more"), "drawing")


def agreement_with(record, c2n_path, truth_path, layout):
    """vanso-compare's figures of the cover found against the truth, each
    community's (size, best-match F1, index of its match) and its labels
    when the record has them."""
    import vanso

    c = record["communities"]
    if c["full_lists"]:
        figures, matches = vanso.compare(c["members"], truth_files.read_cover(truth_path, layout),
                                         best_matches=True)
        return figures, matches, c["labels"]
    if c2n_path is None:
        raise ReportError("The record does not list the communities of a graph this large: "
                          "give the c2n file with -c2n.")
    try:
        figures, matches = vanso.compare_files(c2n_path, truth_path, "c2n", layout, best_matches=True)
    except (OSError, ValueError) as error:
        raise ReportError(str(error))
    return figures, matches, None


def truth_section(record, c2n_path, truth_path, layout):
    agreement, matches, labels = agreement_with(record, c2n_path, truth_path, layout)
    rows = [(text(name), figure(f"truth.{name}", agreement[name],
                                "count" if isinstance(agreement[name], int) else "fraction"))
            for name in TRUTH_FIGURES]
    # The largest communities first, as the coverage lists them.
    order = sorted(range(len(matches)), key=lambda i: (-matches[i][0], i))[:LISTED_MATCHES]
    match_rows = [(text(labels[i] if labels else f"line {i + 1}"), f"{matches[i][0]:,}",
                   text("none" if matches[i][2] is None else f"line {matches[i][2] + 1}"),
                   f"{matches[i][1]:.4f}") for i in order]
    png = pictures.f1_picture([score for _, score, _ in matches])
    body = (f"<p>Against <code>{text(os.path.basename(truth_path))}</code>, as vanso-compare gives them "
            "(first: the cover found; second: the ground truth).</p>"
            + table(("figure", "value"), rows)
            + picture("f1", png, "The best-match F1 of each community found")
            + f"<h3>Best matches of the {len(order):,} largest communities</h3>"
            + table(("community", "size", "best match in the truth", "F1"), match_rows))
    return section("Against the ground truth", body, "truth")


STYLE = """
body { font: 15px/1.45 system-ui, sans-serif; color: #1d2430; margin: 0 auto; max-width: 1360px; padding: 0 24px 40px; }
h1 { font-size: 26px; margin: 24px 0 4px; }
h2 { font-size: 19px; border-bottom: 1px solid #d5dae2; padding-bottom: 4px; }
h3 { font-size: 16px; } section { margin-top: 28px; }
.columns { display: flex; flex-wrap: wrap; gap: 24px; align-items: flex-start; }
table { border-collapse: collapse; margin: 8px 0; } th, td { padding: 3px 12px 3px 0; text-align: left; }
td:not(:first-child) { text-align: right; font-variant-numeric: tabular-nums; }
thead th { border-bottom: 1px solid #9aa4b2; } tbody tr:nth-child(even) { background: #f4f6f9; }
figure { margin: 8px 0; max-width: 640px; } .columns figure { flex: 1 1 460px; }
img { width: 100%; height: auto; border: 1px solid #e3e7ed; }
figcaption { color: #5a6473; font-size: 13px; } code { font-size: 13px; word-break: break-all; }
"""


def page(record, settings, record_path):
    parts = [summary_section(record), distribution_section(record), convergence_section(record),
             coverage_section(record),
             drawing_section(record, find_file(settings["-i"], record["input"], record_path))]
    if settings["-truth"]:
        parts.append(truth_section(record, find_file(settings["-c2n"], record["c2n"], record_path),
                                   settings["-truth"], settings["-format"]))
    given = record["input"]
    title = f"vanso: {os.path.basename(given) if given and given != '-' else 'standard input'}"
    return ('<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8">'
            f'<meta name="viewport" content="width=device-width, initial-scale=1"><title>{text(title)}</title>'
            f"<style>{STYLE}</style></head><body><h1>{text(title)}</h1>{''.join(parts)}</body></html>\n")


def write_atomically(path, content):
    """The page replaces a file at `path` whole, or not at all."""
    folder = os.path.dirname(os.path.abspath(path))
    handle, temporary = tempfile.mkstemp(prefix=".vanso-report-", dir=folder)
    try:
        with os.fdopen(handle, "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write(content)
        os.chmod(temporary, 0o666 & ~current_umask())
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def main(argv=None):
    settings = parse_args(sys.argv[1:] if argv is None else argv)
    record_path = settings["record"]
    out = settings["-o"] or os.path.splitext(record_path)[0] + ".html"
    try:
        record = load_record(record_path)
        write_atomically(out, page(record, settings, record_path))
    except ReportError as error:
        sys.stderr.write(f"{error}\n")
        return 1
    except OSError as error:
        sys.stderr.write(f"Cannot read or write file {error.filename}: {error.strerror}.\n")
        return 1
    except (KeyError, TypeError) as error:
        sys.stderr.write(f"{record_path} is not a complete run record ({error!r}).\n")
        return 1
    print(f"Report written to {out}.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
