"""The report page in a real browser (headless Chromium driven through
chromedriver): the pages of the karate sample and of an LFR graph load
without a console error and without reaching outside the page, every
picture and the screenshot show something, and every figure on the page is
the record's (or, for the agreement, vanso-compare's)."""

import glob
import io
import json
import os
import shutil
import subprocess
import tempfile

import pytest

SOURCE_DIR = os.environ.get("VANSO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
VANSO = os.environ.get("VANSO_BINARY")
COMPARE = os.environ.get("VANSO_COMPARE_BINARY")
if not VANSO or not COMPARE:
    pytest.skip("VANSO_BINARY and VANSO_COMPARE_BINARY are not set; ctest sets them", allow_module_level=True)
REPORT = os.path.join(os.path.dirname(VANSO), "vanso-report")
LEFT_OUT = "browser check left out: {} (scripts/install-deps.sh report-check installs it)"
CHROMIUM = os.environ.get("VANSO_CHROMIUM") or shutil.which("chromium")
CHROMEDRIVER = os.environ.get("VANSO_CHROMEDRIVER") or shutil.which("chromedriver")
if not CHROMIUM or not CHROMEDRIVER:
    pytest.skip(LEFT_OUT.format("chromium and chromedriver are not both on PATH"), allow_module_level=True)
for module in ("selenium", "matplotlib", "PIL"):
    pytest.importorskip(module, reason=LEFT_OUT.format(f"the Python module {module} is not installed"))
from PIL import Image  # noqa: E402
from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402

# Headless, and nothing that would reach the network on its own.
FLAGS = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync", "--window-size=1400,1000"]
LFR_GRAPHS = sorted(glob.glob(os.path.join(SOURCE_DIR, "..", "shared", "graphs", "lfr_N100000_*.edges.gz")))
SCREENSHOT_DIR = os.environ.get("VANSO_SCREENSHOT_DIR")  # keeps the screenshots there when set


@pytest.fixture(scope="module")
def browser():
    profile = tempfile.mkdtemp(prefix="vanso-browser-")
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in FLAGS + [f"--user-data-dir={profile}"] + (["--no-sandbox"] if os.geteuid() == 0 else []):
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(executable_path=CHROMEDRIVER, log_path=os.devnull), options=options)
    yield driver
    driver.quit()
    shutil.rmtree(profile, ignore_errors=True)


def make_page(folder, edges, truth):
    """The run's record and c2n file, its page, and vanso-compare's figures."""
    subprocess.run([VANSO, "-i", edges, "-q", "-t", "2", "-oc2n", "run.c2n", "-orecord", "run.json"],
                   cwd=folder, check=True)
    subprocess.run([REPORT, "run.json", "-o", "run.html", "-truth", truth], cwd=folder, check=True,
                   stdout=subprocess.DEVNULL)
    compared = subprocess.run([COMPARE, "-json", "run.c2n", truth], cwd=folder, check=True,
                              capture_output=True, text=True)
    with open(os.path.join(folder, "run.json")) as f:
        return os.path.join(folder, "run.html"), json.load(f), json.loads(compared.stdout)


PAGES = {
    "karate": lambda: (os.path.join(SOURCE_DIR, "examples", "karate.txt"),
                       os.path.join(SOURCE_DIR, "examples", "karate.truth")),
    "lfr": lambda: (LFR_GRAPHS[0], LFR_GRAPHS[0].replace(".edges.gz", ".cmty.gz")),
}
PICTURES = {"karate": {"sizes", "memberships", "convergence", "graph", "f1"},
            "lfr": {"sizes", "memberships", "convergence", "f1"}}


# Per picture: its size, the distinct colours and the share of pixels that
# are not the background (the top-left one), drawn through a canvas.
PICTURE_FIGURES = """
return Array.from(document.querySelectorAll('img[data-picture]')).map(img => {
  const canvas = document.createElement('canvas');
  canvas.width = img.naturalWidth; canvas.height = img.naturalHeight;
  const context = canvas.getContext('2d');
  let colours = 0, ink = 0;
  if (img.complete && img.naturalWidth > 0) {
    context.drawImage(img, 0, 0);
    const data = context.getImageData(0, 0, canvas.width, canvas.height).data;
    const seen = new Set();
    for (let i = 0; i < data.length; i += 4) {
      const colour = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
      seen.add(colour);
      if (colour !== ((data[0] << 16) | (data[1] << 8) | data[2])) ink++;
    }
    colours = seen.size; ink /= data.length / 4;
  }
  return {name: img.dataset.picture, width: img.naturalWidth, colours: colours, ink: ink};
});
"""


def at(record, path):
    value = record
    for step in path.split("."):
        value = value[int(step)] if isinstance(value, list) else value[step]
    return value


def read_back(text, kind):
    """The number a figure shows, and how far its rounding may take it."""
    if text == "none":
        return None, 0
    if kind == "count":
        return int(text.replace(",", "")), 0
    if kind == "seconds":
        number, unit = text.split()
        value = float(number) / (1000 if unit == "ms" else 1)
        return value, abs(value) * 5e-3
    if kind == "bytes":
        number, unit = text.split()
        assert unit == "MB"
        return float(number) * 1e6, 0.05e6
    if kind == "fraction":
        return float(text), 5e-5
    return float(text), 0


def check_figures(browser, record, agreement):
    shown = browser.execute_script(
        "return Array.from(document.querySelectorAll('[data-figure]')).map("
        "e => [e.dataset.figure, e.dataset.kind, e.textContent]);")
    paths = {path for path, _, _ in shown}
    for needed in ("nodes", "edges", "iterations", "communities.count", "communities.nodes_in_no_community",
                   "seconds", "peak_rss_bytes", "phases.0.seconds", "iteration_figures.0.changed_nodes",
                   "truth.nmi_max", "truth.f1_mean"):
        assert needed in paths, f"the page does not show {needed}"
    assert sum(p.startswith("iteration_figures.") and p.endswith(".labels_present") for p in paths) == \
        record["iterations"]
    for path, kind, text in shown:
        expected = agreement[path[6:]] if path.startswith("truth.") else at(record, path)
        value, rounding = read_back(text, kind)
        if value is None or expected is None:
            assert value == expected, path
        else:
            assert abs(value - expected) <= rounding + 1e-12 * abs(expected), f"{path}: {text} for {expected}"


def check_screenshot(browser, name):
    height = browser.execute_script("return document.documentElement.scrollHeight;")
    browser.set_window_size(1400, min(height + 200, 8000))
    png = browser.get_screenshot_as_png()
    if SCREENSHOT_DIR:
        with open(os.path.join(SCREENSHOT_DIR, f"report-{name}.png"), "wb") as f:
            f.write(png)
    image = Image.open(io.BytesIO(png)).convert("RGB")
    assert image.width >= 1000 and image.height >= 1000
    colours = image.getcolors(maxcolors=1 << 24)
    background = max(colours)[0] / (image.width * image.height)
    assert len(colours) > 100 and background < 0.97, "the screenshot is blank"


@pytest.mark.parametrize("name", sorted(PAGES))
def test_the_page_in_a_browser(browser, tmp_path, name):
    if name == "lfr" and not LFR_GRAPHS:
        pytest.skip("../shared/graphs holds no LFR graph of 10^5 nodes here: the LFR page is not checked")
    page, record, agreement = make_page(str(tmp_path), *PAGES[name]())
    browser.get_log("browser")  # what an earlier page left
    browser.get("file://" + page)
    assert browser.execute_script("return document.readyState;") == "complete"
    errors = [entry for entry in browser.get_log("browser") if entry["level"] == "SEVERE"]
    assert not errors, errors
    outside = browser.execute_script(
        "return performance.getEntriesByType('resource').map(e => e.name).filter(n => !n.startsWith('data:'));")
    assert not outside, outside
    pictures = browser.execute_script(PICTURE_FIGURES)
    assert {p["name"] for p in pictures} == PICTURES[name]
    for picture in pictures:
        assert picture["width"] > 0, f"{picture['name']} is empty"
        assert picture["colours"] >= 8 and picture["ink"] > 0.01, f"{picture['name']} is blank: {picture}"
    check_figures(browser, record, agreement)
    check_screenshot(browser, name)
    load = browser.execute_script("const t = performance.timing; return t.loadEventEnd - t.navigationStart;")
    print(f"{name}: the page loaded in {load} ms")
