"""Builds libqvn and the programs with CMake from the source tree this folder
belongs to and places them inside the package: libqvn.so.1 (loaded through
ctypes, so one build serves every Python 3 and the wheel is tagged
py3-none-PLATFORM), qvn-render, qvn-batch and qvn-dataset in qvn/bin/,
which the console scripts of the same names run, and a copy of the presets. The programs link the
library and the C++ runtime statically; qvn-batch and qvn-dataset also need
libsndfile and libcrypto at run time, as the Debian package does, and are
left out (with a warning) where libsndfile or CLI11 are missing at build
time."""

import os
import pathlib
import shutil
import subprocess

from setuptools import setup
from setuptools.command.build_py import build_py
from wheel.bdist_wheel import bdist_wheel

HERE = pathlib.Path(__file__).resolve().parent
SOURCE_TREE = HERE.parent
LIBRARY = "libqvn.so.1"
PROGRAMS = ["qvn-render", "qvn-batch", "qvn-dataset"]


class BuildWithLibrary(build_py):
    def run(self):
        super().run()
        build_dir = pathlib.Path(self.get_finalized_command("build").build_temp).resolve() / "cmake"
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(4, os.cpu_count() or 1))
        subprocess.run(
            ["cmake", "-S", str(SOURCE_TREE), "-B", str(build_dir),
             "-DCMAKE_BUILD_TYPE=Release", "-DQVN_BUILD_TESTS=OFF"],
            check=True,
        )
        # qvn-batch and qvn-dataset exist as targets only when their
        # libraries were found.
        programs = [p for p in PROGRAMS if (build_dir / "CMakeFiles" / f"{p}.dir").is_dir()]
        subprocess.run(
            ["cmake", "--build", str(build_dir), "--target", "qvn_shared", *programs, "-j", jobs],
            check=True,
        )
        package = pathlib.Path(self.build_lib) / "qvn"
        (package / "bin").mkdir(parents=True, exist_ok=True)
        # The versioned file itself, not the symlink chain.
        for source, target in [(build_dir / LIBRARY, package / LIBRARY)] + \
                [(build_dir / p, package / "bin" / p) for p in programs]:
            shutil.copyfile(source.resolve(), target)
            target.chmod(0o755)
        presets = package / "presets"
        shutil.rmtree(presets, ignore_errors=True)
        shutil.copytree(SOURCE_TREE / "presets", presets)


class PlatformWheel(bdist_wheel):
    def finalize_options(self):
        super().finalize_options()
        self.root_is_pure = False  # it holds a native library

    def get_tag(self):
        return ("py3", "none") + tuple(super().get_tag()[2:])


setup(
    version=(SOURCE_TREE / "VERSION").read_text(encoding="ascii").strip(),
    long_description=(SOURCE_TREE / "README.md").read_text(encoding="utf-8"),
    long_description_content_type="text/markdown",
    cmdclass={"build_py": BuildWithLibrary, "bdist_wheel": PlatformWheel},
)
