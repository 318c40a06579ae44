"""Builds the compiled part of voralex, _voralex, from the package's glue and
the model's sources that scripts/python-package.sh copies under model/.

The model's arithmetic must stay the library's: the build needs
-ffp-contract=off (a*b+c never fused into one rounding), takes
-ffp-exception-behavior=maytrap where the compiler knows it (clang: the
floating-point flags that the fault checks read are kept), and link-time
optimisation where the compiler can do it (the routines live one per file).
A compiler given -ffast-math stops at the glue's #error.
"""
import os
import pathlib
import re
import subprocess
import sys
import tempfile

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

here = pathlib.Path(__file__).resolve().parent
model = here / "model"
if not (model / "include" / "voralex" / "model.h").exists():
    sys.exit("setup.py: no model/ here: build the package with scripts/python-package.sh")


def version():
    """The project's version, which scripts/python-package.sh writes beside the model."""
    found = re.fullmatch(r"[0-9.]+\n?", (model / "VERSION").read_text())
    if not found:
        sys.exit("setup.py: no version in model/VERSION")
    return found.group(0).strip()


def compiler():
    import sysconfig

    return (os.environ.get("CXX") or sysconfig.get_config_var("CXX") or "c++").split()


def accepts(flags, link=False):
    """Whether the C++ compiler compiles (and links as a shared object) with flags."""
    cxx = compiler()
    with tempfile.TemporaryDirectory() as work:
        src = pathlib.Path(work, "conftest.cpp")
        src.write_text("int f() { return 0; }\n")
        obj = pathlib.Path(work, "conftest.o")
        cmd = cxx + ["-std=c++20", "-fPIC", "-Werror", *flags, "-c", str(src), "-o", str(obj)]
        if subprocess.run(cmd, capture_output=True).returncode != 0:
            return False
        if link:
            cmd = cxx + ["-shared", *flags, str(obj), "-o", str(pathlib.Path(work, "conftest.so"))]
            return subprocess.run(cmd, capture_output=True).returncode == 0
        return True


if not accepts(["-ffp-contract=off"]):
    sys.exit("setup.py: the C++ compiler does not take -ffp-contract=off, which keeps a*b+c from "
             "being fused and the results those of the calculator")
fp_flags = ["-ffp-contract=off"]
if accepts(["-ffp-exception-behavior=maytrap"]):
    fp_flags.append("-ffp-exception-behavior=maytrap")
lto = next((f for f in ("-flto=auto", "-flto") if accepts([f], link=True)), None)
lto_flags = [lto] if lto else []
print(f"setup.py: floating-point flags: {' '.join(fp_flags)}; link-time optimisation: {lto or 'none'}")

sources = ["src/voralex_py.cpp"] + sorted(
    str(p.relative_to(here)) for p in model.rglob("*.cpp"))

ext = Pybind11Extension(
    "voralex._voralex",
    sources,
    include_dirs=[str(model / "include"), str(model / "src")],
    cxx_std=20,
    define_macros=[("VORALEX_VERSION", f'"{version()}"')],
    extra_compile_args=["-O2", "-Wall", "-Wextra", "-Werror", *fp_flags, *lto_flags],
    extra_link_args=["-Werror", *lto_flags],
)

ParallelCompile("VORALEX_BUILD_JOBS", default=0).install()
setup(version=version(), ext_modules=[ext], cmdclass={"build_ext": build_ext})
