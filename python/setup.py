"""Builds libqvn with CMake from the source tree this folder belongs to and
places libqvn.so.1 and a copy of the presets inside the package. The module loads it through ctypes, so
the wheel is tagged py3-none-PLATFORM: one build serves every Python 3."""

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
        subprocess.run(
            ["cmake", "--build", str(build_dir), "--target", "qvn_shared", "-j", jobs],
            check=True,
        )
        target = pathlib.Path(self.build_lib) / "qvn" / LIBRARY
        target.parent.mkdir(parents=True, exist_ok=True)
        # The versioned file itself, not the symlink chain.
        shutil.copyfile((build_dir / LIBRARY).resolve(), target)
        target.chmod(0o755)
        presets = target.parent / "presets"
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
    cmdclass={"build_py": BuildWithLibrary, "bdist_wheel": PlatformWheel},
)
