"""Installed as a user installs it: `cmake --install` of the build into a
fresh prefix, and `pip install .` of a copy of the checkout into a fresh
folder, offline; then the installed program, manual pages and module are
used from elsewhere. The module must not need numpy for lists of pairs and
networkx graphs."""

import os
import shutil
import subprocess
import sys

import pytest

SOURCE_DIR = os.environ.get("VANSO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD_DIR = os.environ.get("VANSO_BUILD_DIR")
if not BUILD_DIR:
    pytest.skip("VANSO_BUILD_DIR (the build to install) is not set; ctest sets it", allow_module_level=True)

# Run with numpy unimportable: the module may not reach for it.
USE_MODULE = """
import sys
sys.modules["numpy"] = None
import networkx as nx
import vanso
assert vanso.communities([(1, 2), (2, 3), (3, 1), (3, 4)]) == [[2, 3], [1, 3], [1, 2], [4]]
assert len(vanso.communities(nx.karate_club_graph())) == 2
print(vanso.__file__)
"""


def use_module(python_path, cwd):
    done = subprocess.run([sys.executable, "-c", USE_MODULE], cwd=cwd, capture_output=True, text=True,
                          env=dict(os.environ, PYTHONPATH=python_path))
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith(python_path), done.stdout


def copy_of_checkout(target):
    """The files a fresh clone holds (as they are now), or the tree without
    its build folders when it is no git checkout."""
    listed = subprocess.run(["git", "-C", SOURCE_DIR, "ls-files", "-z"], capture_output=True)
    if listed.returncode != 0:
        shutil.copytree(SOURCE_DIR, target, ignore=shutil.ignore_patterns("build*", "out", ".git", "*.egg-info"))
        return
    for name in listed.stdout.decode().split("\0"):
        if name and os.path.isfile(os.path.join(SOURCE_DIR, name)):
            os.makedirs(os.path.dirname(os.path.join(target, name)), exist_ok=True)
            shutil.copy2(os.path.join(SOURCE_DIR, name), os.path.join(target, name))


def test_cmake_install_puts_programs_pages_and_module_in_place(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", str(prefix)], check=True, capture_output=True)
    version = subprocess.run([str(prefix / "bin" / "vanso"), "--version"], capture_output=True, text=True)
    assert version.returncode == 0 and version.stdout.startswith("vanso ")
    for program in ("vanso-compare", "vanso-report"):
        assert os.access(prefix / "bin" / program, os.X_OK), program
    for page in ("vanso", "vanso-compare"):
        shown = subprocess.run(["man", "--warnings", "-P", "cat", "-l", str(prefix / "share/man/man1" / (page + ".1"))],
                               capture_output=True, text=True, env=dict(os.environ, MANWIDTH="80"))
        assert shown.returncode == 0 and shown.stderr == "", shown.stderr
        assert page.upper() in shown.stdout and "SYNOPSIS" in shown.stdout
    [site] = [str(p.parent) for p in prefix.glob("lib/python3*/*-packages/vanso*.so")]
    use_module(site, str(tmp_path))


def test_pip_installs_the_module_offline_from_a_checkout(tmp_path):
    checkout, target = tmp_path / "checkout", tmp_path / "target"
    copy_of_checkout(str(checkout))
    done = subprocess.run([sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-index", "--no-deps",
                           "--no-cache-dir", "--disable-pip-version-check", "--target", str(target), str(checkout)],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    use_module(str(target), str(tmp_path))
