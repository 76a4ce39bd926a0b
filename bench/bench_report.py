"""The run's record and its report page, timed: the run with and without
-orecord (alternated, so both see the same load), vanso-report without and
with a ground truth, and the page opening in headless Chromium (a fresh
browser each round; the figure is the navigation's load event).

    /usr/bin/python3 bench/bench_report.py BUILD EDGES [TRUTH] [--rounds N] [--baseline VANSO]

--baseline adds the runs of another vanso binary without -orecord to the
alternation. Results go to a temporary folder that is removed."""

import argparse
import os
import resource
import shutil
import statistics
import subprocess
import tempfile
import time

FLAGS = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync", "--window-size=1400,1000"]


CPU = {}  # per name, the CPU seconds of each round: on a busy machine the wall time says little


def timed(command, cwd, name):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    CPU.setdefault(name, []).append(after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime)
    return wall


def page_load_seconds(page):
    """Seconds from navigation start to the load event, and the wall time of
    the whole visit (driver.get returns after the load event)."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    profile = tempfile.mkdtemp(prefix="vanso-bench-browser-")
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium")
    for flag in FLAGS + [f"--user-data-dir={profile}"] + (["--no-sandbox"] if os.geteuid() == 0 else []):
        options.add_argument(flag)
    driver = webdriver.Chrome(service=Service(executable_path=shutil.which("chromedriver"), log_path=os.devnull),
                              options=options)
    try:
        start = time.perf_counter()
        driver.get("file://" + page)
        wall = time.perf_counter() - start
        load = driver.execute_script("const t = performance.timing; return t.loadEventEnd - t.navigationStart;")
        return load / 1000, wall
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


def summary(name, values):
    return f"{name}: median {statistics.median(values):.3f} s ({', '.join(f'{v:.3f}' for v in values)})"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("edges")
    parser.add_argument("truth", nargs="?")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--baseline")
    args = parser.parse_args()
    vanso = os.path.abspath(os.path.join(args.build, "vanso"))
    report = os.path.abspath(os.path.join(args.build, "vanso-report"))
    edges = os.path.abspath(args.edges)
    figures = {k: [] for k in ("baseline", "plain", "recorded", "report", "report with truth", "load", "visit")}
    with tempfile.TemporaryDirectory(prefix="vanso-bench-report-") as folder:
        for _ in range(args.rounds):
            if args.baseline:
                figures["baseline"].append(
                    timed([args.baseline, "-q", "-i", edges, "-oc2n", "run.c2n"], folder, "baseline"))
            figures["plain"].append(timed([vanso, "-q", "-i", edges, "-oc2n", "run.c2n"], folder, "plain"))
            figures["recorded"].append(
                timed([vanso, "-q", "-i", edges, "-oc2n", "run.c2n", "-orecord", "run.json"], folder, "recorded"))
            figures["report"].append(timed([report, "run.json", "-o", "page.html"], folder, "report"))
            if args.truth:
                figures["report with truth"].append(
                    timed([report, "run.json", "-o", "truth.html", "-truth", os.path.abspath(args.truth)], folder,
                          "report with truth"))
            load, visit = page_load_seconds(os.path.join(folder, "truth.html" if args.truth else "page.html"))
            figures["load"].append(load)
            figures["visit"].append(visit)
    for name, values in figures.items():
        if values:
            print(summary(name, values) + (f"; CPU {summary('', CPU[name])[2:]}" if name in CPU else ""))
    recorded = statistics.median(figures["recorded"])
    print(f"report / run: {statistics.median(figures['report']) / recorded:.3f}")
    if args.truth:
        print(f"report with truth / run: {statistics.median(figures['report with truth']) / recorded:.3f}")
    print(f"run with -orecord / without: {recorded / statistics.median(figures['plain']):.3f}")
    if args.baseline:
        ratio = statistics.median(figures["plain"]) / statistics.median(figures["baseline"])
        print(f"run without -orecord / baseline: {ratio:.3f}")


if __name__ == "__main__":
    main()
