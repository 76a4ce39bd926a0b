"""Builds the extension module through the project's CMake build, so that
pip compiles the same sources with the same flags as `make`. The version is
the one CMakeLists.txt declares."""

import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE_DIR = os.path.dirname(os.path.abspath(__file__))


def project_version():
    with open(os.path.join(SOURCE_DIR, "CMakeLists.txt")) as f:
        return re.search(r"project\(vanso VERSION ([0-9.]+)", f.read()).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        subprocess.run(["cmake", "-S", SOURCE_DIR, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                        "-DBUILD_TESTING=OFF", "-DVANSO_BENCHMARKS=OFF",
                        "-DVANSO_PYTHON_EXECUTABLE=" + sys.executable], check=True)
        jobs = os.environ.get("VANSO_BUILD_JOBS", "2")
        subprocess.run(["cmake", "--build", build_dir, "--target", "vanso_python", "-j", jobs], check=True)
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        built = os.path.join(build_dir, "python", os.path.basename(target))
        shutil.copyfile(built, target)
        shutil.copyfile(os.path.join(SOURCE_DIR, "python", "vanso.pyi"),
                        os.path.join(os.path.dirname(target), "vanso.pyi"))


setup(version=project_version(), ext_modules=[Extension("vanso", sources=[])], cmdclass={"build_ext": CMakeBuild})
