"""vanso-report: the page is the same bytes on every run, needs no network,
shows what the record holds, and fails cleanly on what is not a record. The
truth's figures are the same from the record's lists as from the c2n file.
The page in a real browser is tests/browser."""

import os
import re
import subprocess
import sys

import pytest

pytest.importorskip("matplotlib", reason="matplotlib (python3-matplotlib) is not installed: "
                    "scripts/install-deps.sh report installs it")
import vanso  # noqa: E402

SOURCE_DIR = os.environ.get("VANSO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
VANSO = os.environ.get("VANSO_BINARY")
if not VANSO:
    pytest.skip("VANSO_BINARY (the program to run) is not set; ctest sets it", allow_module_level=True)
REPORT = os.path.join(os.path.dirname(VANSO), "vanso-report")
KARATE = os.path.join(SOURCE_DIR, "examples", "karate.txt")
KARATE_TRUTH = os.path.join(SOURCE_DIR, "examples", "karate.truth")
sys.path.insert(0, os.path.join(os.path.dirname(VANSO), "python"))
import vanso_report_truth  # noqa: E402


def report(args, cwd):
    done = subprocess.run([REPORT, *args], cwd=cwd, capture_output=True, text=True)
    return done.returncode, done.stdout, done.stderr


@pytest.fixture
def karate_run(tmp_path):
    """A run in its own folder, with the paths it names relative to it."""
    (tmp_path / "karate.txt").write_bytes(open(KARATE, "rb").read())
    subprocess.run([VANSO, "-i", "karate.txt", "-q", "-oc2n", "k.c2n", "-orecord", "k.json"], cwd=tmp_path, check=True)
    return tmp_path


def test_the_page_is_the_same_on_every_run_and_needs_no_network(karate_run):
    pages = []
    for name in ("a.html", "b.html"):
        status, out, err = report(["k.json", "-o", name, "-truth", KARATE_TRUTH], karate_run)
        assert (status, out, err) == (0, f"Report written to {name}.\n", "")
        pages.append((karate_run / name).read_text())
    assert pages[0] == pages[1]
    assert not re.search(r"""(src|href)=["']?(https?:|//)""", pages[0]), "the page loads something from outside"
    pictures = re.findall(r'data-picture="(\w+)"[^>]*src="data:image/png;base64,', pages[0])
    assert pictures == ["sizes", "memberships", "convergence", "graph", "f1"]


def test_the_default_page_sits_beside_the_record_and_finds_the_files_there(karate_run, tmp_path_factory):
    elsewhere = tmp_path_factory.mktemp("elsewhere")
    # The record names karate.txt relative to the run's folder: found beside the record.
    status, _, err = report([str(karate_run / "k.json"), "-truth", KARATE_TRUTH], elsewhere)
    assert status == 0, err
    page = (karate_run / "k.html").read_text()
    assert 'data-figure="truth.nmi_max"' in page and 'data-picture="graph"' in page


@pytest.mark.parametrize("content, message", [
    ("{", "is not a run record (not JSON)."),
    ('{"format": "other"}', "is not a run record."),
    ('{"format": "vanso-run-record", "format_version": 2}', "is a run record of version 2"),
    ('{"format": "vanso-run-record", "format_version": 1}', "is not a complete run record"),
])
def test_what_is_not_a_record_fails_with_a_message(tmp_path, content, message):
    (tmp_path / "r.json").write_text(content)
    status, out, err = report(["r.json"], tmp_path)
    assert status == 1 and out == "" and message in err
    assert not (tmp_path / "r.html").exists()


@pytest.mark.parametrize("args, message", [
    ([], "usage: vanso-report"),
    (["k.json", "-o"], "missing value for -o"),
    (["k.json", "-format", "xml"], "invalid value for -format: xml"),
    (["k.json", "-x"], "unknown option -x"),
    (["k.json", "l.json"], "one record only"),
])
def test_usage_errors_exit_two(karate_run, args, message):
    status, _, err = report(args, karate_run)
    assert status == 2 and message in err


def test_a_large_graph_needs_its_c2n_file_for_the_truth(tmp_path):
    """Past 5000 nodes the record holds histograms only: the cover comes from
    the c2n file, and without it the page cannot be made."""
    edges = tmp_path / "ring.txt"
    edges.write_text("".join(f"{i} {(i + 1) % 6000}\n{i} {(i + 2) % 6000}\n" for i in range(6000)))
    subprocess.run([VANSO, "-i", str(edges), "-q", "-orecord", "r.json", "-oc2n", "r.c2n"], cwd=tmp_path, check=True)
    (tmp_path / "truth.c2n").write_text("".join(f"{i} {i + 1} {i + 2}\n" for i in range(0, 6000, 3)))
    assert report(["r.json", "-truth", "truth.c2n"], tmp_path)[0] == 0
    page = (tmp_path / "r.html").read_text()
    assert "Not drawn: graphs of up to 2,000 nodes are." in page and 'data-figure="truth.f1_mean"' in page
    os.remove(tmp_path / "r.c2n")
    status, _, err = report(["r.json", "-truth", "truth.c2n"], tmp_path)
    assert status == 1 and "give the c2n file with -c2n" in err


def test_karate_truth_agrees_from_lists_and_from_files(karate_run):
    truth = vanso_report_truth.read_cover(KARATE_TRUTH)
    from_lists = vanso.compare(vanso_report_truth.read_cover(str(karate_run / "k.c2n")), truth, best_matches=True)
    assert vanso.compare_files(karate_run / "k.c2n", KARATE_TRUTH, best_matches=True) == from_lists


def test_an_n2c_truth_reads_as_its_c2n_twin(tmp_path):
    (tmp_path / "t.n2c").write_text("a 7 3\nb 3\nc\nd 7\n")
    (tmp_path / "t.c2n").write_text("a d\na b\n")
    assert vanso_report_truth.read_cover(str(tmp_path / "t.n2c"), "n2c") == [["a", "d"], ["a", "b"]]
    assert vanso_report_truth.read_cover(str(tmp_path / "t.c2n")) == [["a", "d"], ["a", "b"]]
