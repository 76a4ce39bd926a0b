"""Draws docs/karate-gexf.png: the karate-club sample as read back from
vanso's GEXF file, nodes coloured by their main community, and those in more
than one community ringed.

    /usr/bin/python3 docs/karate_picture.py build/vanso
"""

import os
import subprocess
import sys
import tempfile

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import networkx as nx  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
vanso = sys.argv[1] if len(sys.argv) > 1 else "vanso"

with tempfile.TemporaryDirectory() as folder:
    gexf = os.path.join(folder, "karate.gexf")
    subprocess.run([vanso, "-i", os.path.join(HERE, "..", "examples", "karate.txt"), "-q", "-ogexf", gexf],
                   check=True)
    G = nx.read_gexf(gexf)

main = nx.get_node_attributes(G, "main_community")
palette = {label: plt.cm.Set2(k) for k, label in enumerate(sorted(set(main.values())))}
overlapping = [n for n, count in G.nodes(data="memberships") if count > 1]
position = nx.spring_layout(G, seed=7)

fig, ax = plt.subplots(figsize=(6, 4.5), dpi=100)
nx.draw_networkx_edges(G, position, ax=ax, edge_color="#bbbbbb")
nx.draw_networkx_nodes(G, position, ax=ax, node_color=[palette[main[n]] for n in G], node_size=260)
nx.draw_networkx_nodes(G, position, ax=ax, nodelist=overlapping, node_color="none", edgecolors="black",
                       linewidths=2, node_size=420)
nx.draw_networkx_labels(G, position, ax=ax, font_size=7)
for label, colour in palette.items():
    ax.scatter([], [], color=colour, label=f"community {label}")
ax.scatter([], [], facecolor="none", edgecolor="black", linewidth=2, label="in both")
ax.legend(loc="upper left", fontsize=8, frameon=False)
ax.set_axis_off()
fig.tight_layout()
fig.savefig(os.path.join(HERE, "karate-gexf.png"), metadata={"Software": None})
