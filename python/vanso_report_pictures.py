"""The report's pictures, drawn with matplotlib (Agg, no display needed) and
returned as PNG bytes. Every picture is the same bytes for the same record."""

import io

import matplotlib

matplotlib.use("Agg")
from matplotlib.figure import Figure  # noqa: E402 (the backend comes first)
from matplotlib.ticker import FuncFormatter, MaxNLocator, NullLocator  # noqa: E402

# A sum over a range this wide or wider is drawn on log axes.
LOG_RANGE = 30
# Ten colours that tell apart well, then ten lighter ones.
COLOURS = matplotlib.colormaps["tab10"].colors + matplotlib.colormaps["tab20"].colors[1::2]
WIDTH, HEIGHT, DPI = 6.4, 3.6, 100


def png_bytes(figure):
    out = io.BytesIO()
    # No version or date in the file, so the page is the same on every run.
    figure.savefig(out, format="png", dpi=DPI, metadata={"Software": None})
    return out.getvalue()


def plain_numbers(axis):
    """Tick labels as plain numbers (1,000 rather than a power of ten), and no
    minor ticks: matplotlib's math-text parser and the hundreds of minor
    ticks of a log axis cost more than the rest of the picture."""
    axis.set_major_formatter(FuncFormatter(lambda value, _: f"{value:,.0f}" if value >= 1 else f"{value:g}"))
    axis.set_minor_locator(NullLocator())


def wide(values):
    positive = [v for v in values if v > 0]
    return bool(positive) and max(positive) / min(positive) >= LOG_RANGE


def histogram_picture(pairs, xlabel, ylabel, title):
    """A (value, count) histogram as points on log axes where the range calls
    for them, as bars otherwise."""
    figure = Figure(figsize=(WIDTH, HEIGHT))
    axes = figure.subplots()
    values = [v for v, _ in pairs]
    counts = [c for _, c in pairs]
    log_x = wide([v for v in values if v > 0])
    log_y = wide(counts)
    if log_x:
        kept = [(v, c) for v, c in pairs if v > 0]
        axes.plot([v for v, _ in kept], [c for _, c in kept], "o", markersize=4, color=COLOURS[0])
        axes.set_xscale("log")
        plain_numbers(axes.xaxis)
    else:
        axes.bar(values, counts, width=0.8, color=COLOURS[0])
        axes.xaxis.set_major_locator(MaxNLocator(integer=True))
    if log_y:
        axes.set_yscale("log")
        plain_numbers(axes.yaxis)
    else:
        axes.yaxis.set_major_locator(MaxNLocator(integer=True))
    axes.set_xlabel(xlabel + (" (log)" if log_x else ""))
    axes.set_ylabel(ylabel + (" (log)" if log_y else ""))
    axes.set_title(title)
    axes.grid(True, alpha=0.3)
    figure.tight_layout()
    return png_bytes(figure)


def convergence_picture(iterations, seeded_labels):
    """Labels present and nodes changed after each iteration (0: after seeding)."""
    figure = Figure(figsize=(WIDTH, HEIGHT))
    axes = figure.subplots()
    numbers = [0] + [it["iteration"] for it in iterations]
    labels = [seeded_labels] + [it["labels_present"] for it in iterations]
    changed = [it["changed_nodes"] for it in iterations]
    axes.plot(numbers, labels, "-o", markersize=3, color=COLOURS[0], label="labels present")
    axes.plot(numbers[1:], changed, "-s", markersize=3, color=COLOURS[1], label="nodes changed")
    if wide(labels + changed):
        axes.set_yscale("symlog", linthresh=1)
        plain_numbers(axes.yaxis)
    axes.xaxis.set_major_locator(MaxNLocator(integer=True))
    axes.set_xlabel("iteration")
    axes.set_title("Convergence")
    axes.grid(True, alpha=0.3)
    axes.legend()
    figure.tight_layout()
    return png_bytes(figure)


def f1_picture(scores):
    """How the communities' best-match F1 scores spread over [0, 1]."""
    figure = Figure(figsize=(WIDTH, HEIGHT))
    axes = figure.subplots()
    axes.hist(scores, bins=20, range=(0, 1), color=COLOURS[2])
    if len(scores) >= LOG_RANGE:
        axes.set_yscale("log")
        plain_numbers(axes.yaxis)
    axes.set_xlabel("best-match F1 against the ground truth")
    axes.set_ylabel("communities" + (" (log)" if len(scores) >= LOG_RANGE else ""))
    axes.set_title("Agreement of each community")
    axes.grid(True, alpha=0.3)
    figure.tight_layout()
    return png_bytes(figure)


def graph_picture(nodes, edges, communities_of, seed):
    """The graph in a spring layout of a fixed seed: each node in the colour
    of its first community, grey in none, ringed in black in two or more."""
    import networkx as nx  # only small graphs are drawn

    graph = nx.Graph()
    graph.add_nodes_from(nodes)
    graph.add_edges_from(edges)
    position = nx.spring_layout(graph, seed=seed)
    figure = Figure(figsize=(WIDTH, WIDTH * 0.75))
    axes = figure.subplots()
    axes.set_axis_off()
    many = len(nodes) > 200
    nx.draw_networkx_edges(graph, position, ax=axes, width=0.3 if many else 0.8, alpha=0.4)
    first = [communities_of[n][0] if communities_of[n] else None for n in nodes]
    colours = [COLOURS[c % len(COLOURS)] if c is not None else (0.8, 0.8, 0.8) for c in first]
    overlapping = [len(communities_of[n]) > 1 for n in nodes]
    size = 12 if many else 120
    nx.draw_networkx_nodes(graph, position, ax=axes, nodelist=nodes, node_color=colours, node_size=size,
                           edgecolors=["black" if o else "white" for o in overlapping],
                           linewidths=[1.8 if o else 0.4 for o in overlapping])
    if not many:
        nx.draw_networkx_labels(graph, position, ax=axes, font_size=7)
    figure.tight_layout()
    return png_bytes(figure)
