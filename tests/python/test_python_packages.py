# Every module the project's Python files import (tests, tools, benches,
# fixtures' scripts) is the standard library, one of the project's own, or
# comes from a Debian package that scripts/common.sh installs: a fresh
# machine then runs them with what the README's commands install.
import ast
import subprocess
import sys

from conftest import PYTHON_DIR, ROOT

# Top-level module -> the Debian package that provides it for /usr/bin/python3.
DEBIAN_PACKAGES = {
    "PIL": "python3-pil",
    "hypothesis": "python3-hypothesis",
    "numpy": "python3-numpy",
    "pygame": "python3-pygame",
    "pytest": "python3-pytest",
}


def project_python_files():
    """The project's .py files, leaving out build folders and hidden ones."""
    for path in sorted(ROOT.rglob("*.py")):
        top = path.relative_to(ROOT).parts[0]
        if not top.startswith(("build", ".")):
            yield path


def imported_modules(path):
    """{top-level module name} of every absolute import in the file."""
    names = set()
    for node in ast.walk(ast.parse(path.read_text(), str(path))):
        if isinstance(node, ast.Import):
            names.update(alias.name.split(".")[0] for alias in node.names)
        elif isinstance(node, ast.ImportFrom) and node.level == 0:
            names.add(node.module.split(".")[0])
    return names


def own_modules():
    """Modules of the project: its Python files and packages, and the
    extension modules a build makes."""
    own = {path.stem for path in project_python_files()}
    own.update(path.parent.name for path in project_python_files() if path.name == "__init__.py")
    for folder in (PYTHON_DIR, PYTHON_DIR.parent / "python-tests"):
        own.update(path.name.split(".")[0] for path in folder.glob("*.so"))
    return own


def installed_packages():
    """VP_PACKAGES as scripts/common.sh sets it."""
    out = subprocess.run(["bash", "-c", 'source "$1" && printf "%s\\n" "${VP_PACKAGES[@]}"', "-",
                          str(ROOT / "scripts" / "common.sh")], capture_output=True, text=True, check=True).stdout
    return set(out.split())


def test_every_imported_module_is_stdlib_the_projects_own_or_from_an_installed_package():
    own, packages = own_modules(), installed_packages()
    assert {"_videoplayer", "orvan", "zelith", "sonivo", "vpplay", "vpsupport"} <= own
    files = list(project_python_files())
    assert any(path.parts[-2:] == ("vpplay", "player.py") for path in files)
    unknown, uninstalled = [], []
    for path in files:
        for module in sorted(imported_modules(path)):
            if module in sys.stdlib_module_names or module in own:
                continue
            where = f"{module} ({path.relative_to(ROOT)})"
            if module not in DEBIAN_PACKAGES:
                unknown.append(where)
            elif DEBIAN_PACKAGES[module] not in packages:
                uninstalled.append(f"{where} needs {DEBIAN_PACKAGES[module]}")
    assert not unknown, "modules with no Debian package in the table: " + ", ".join(unknown)
    assert not uninstalled, "packages missing from VP_PACKAGES in scripts/common.sh: " + ", ".join(uninstalled)
