#!/usr/bin/env python3
"""Fails when the build of scripts/run.sh uses something that its packages
do not bring.

  build_tools_check.py SOURCE_DIR [CMAKE]

scripts/run.sh installs the build and run lists of scripts/deps.sh and
nothing else, so every program a custom build step runs, every module the
Python scripts among them import (and every program those scripts start),
and every outside file those steps read must come from a package of those
lists, from what those packages depend on, or from an essential package.
The steps are read from a tree configured as scripts/run.sh configures its
own, in a scratch folder. Each gap is named with the package that holds it
on this machine, when one does.
"""
import ast
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

SHELL_BUILTINS = {"cd", ":", "true", "false", "exit", "set", "export"}
SUBPROCESS_CALLS = {"run", "call", "check_call", "check_output", "Popen"}
# argv: the script's folder, the module. Prints where the module comes
# from, "standard" for the standard library, or "missing".
FIND_MODULE = """
import importlib.util, sys
here, name = sys.argv[1:]
if name in sys.stdlib_module_names or name in sys.builtin_module_names:
    print("standard")
else:
    sys.path.insert(0, here)
    found = importlib.util.find_spec(name)
    print(found.origin or list(found.submodule_search_locations)[0] if found else "missing")
"""


def installed_packages():
    """name -> (essential, [dependency alternatives]), and virtual name -> providers."""
    out = subprocess.run(
        ["dpkg-query", "-W", "-f=${Package}\t${db:Status-Abbrev}\t${Essential}\t${Provides}\t${Pre-Depends}\t${Depends}\n"],
        capture_output=True, text=True, check=True).stdout
    packages, providers = {}, {}
    for line in out.splitlines():
        name, status, essential, provides, predepends, depends = (line.split("\t") + [""] * 6)[:6]
        if not status.startswith("ii"):
            continue
        alternatives = []
        for group in ",".join(x for x in (predepends, depends) if x).split(","):
            names = [bare(a) for a in group.split("|") if a.strip()]
            if names:
                alternatives.append(names)
        packages[name] = (essential == "yes", alternatives)
        for p in provides.split(","):
            if p.strip():
                providers.setdefault(bare(p), []).append(name)
    return packages, providers


def bare(dependency):
    """A package name without its version, architecture or qualifier."""
    return re.split(r"[\s(:]", dependency.strip(), maxsplit=1)[0]


def closure(roots, packages, providers):
    """The packages that installing ROOTS brings (as far as this machine knows them)."""
    seen, todo = set(), list(roots)
    while todo:
        name = todo.pop()
        if name in seen:
            continue
        seen.add(name)
        if name not in packages:
            todo.extend(providers.get(name, []))
            continue
        for names in packages[name][1]:
            # Of alternatives, those installed here are what came along.
            present = [n for n in names if n in packages or n in providers] or names[:1]
            todo.extend(present)
    return seen


def owners(path):
    """The packages that ship PATH (or what it resolves to)."""
    candidates = [path, os.path.realpath(path)]
    for c in list(candidates):
        if c.startswith("/usr/"):
            candidates.append(c[len("/usr"):])
        else:
            candidates.append("/usr" + c)
    for c in candidates:
        r = subprocess.run(["dpkg-query", "-S", c], capture_output=True, text=True)
        found = set()
        for line in r.stdout.splitlines():
            if line.startswith("diversion by"):
                continue
            names, _, owned = line.rpartition(": ")
            if owned.strip() == c:
                found.update(bare(n) for n in names.split(","))
        if found:
            return found
    return set()


def custom_commands(source, cmake):
    """The shell commands of the custom steps of a tree configured like scripts/run.sh's."""
    with tempfile.TemporaryDirectory() as tree:
        subprocess.run([cmake, "-S", source, "-B", tree, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                        "-DORX_BUILD_TESTS=OFF", "-DORX_BUILD_BENCH=OFF"],
                       check=True, stdout=subprocess.DEVNULL)
        commands, custom = [], False
        with open(os.path.join(tree, "build.ninja")) as f:
            for line in f:
                if line.startswith("build "):
                    custom = re.search(r"[^$]: CUSTOM_COMMAND\b", line) is not None
                elif custom and line.startswith("  COMMAND = "):
                    commands.append(line[len("  COMMAND = "):].rstrip("\n").replace("$$", "$"))
        return tree, commands


class Check:
    def __init__(self, source, allowed):
        self.source = os.path.realpath(source)
        self.allowed = allowed
        self.faults = []
        self.checked = {}
        self.scripts = set()

    def fault(self, text):
        if text not in self.faults:
            self.faults.append(text)

    def ours(self, path):
        real = os.path.realpath(path)
        return any(real == d or real.startswith(d + os.sep) for d in (self.source, self.tree))

    def need(self, what, path, user):
        """PATH (used by USER as WHAT) must come from an allowed package."""
        key = (what, path)
        if key not in self.checked:
            self.checked[key] = owners(path)
        found = self.checked[key]
        if found & self.allowed:
            return
        where = f"package {', '.join(sorted(found))}" if found else "no package"
        self.fault(f"{user} uses {what} ({path}, from {where}), which neither the build nor the run "
                           f"list of scripts/deps.sh brings")

    def program(self, name, user):
        path = name if os.sep in name else shutil.which(name)
        if not path or not os.path.exists(path):
            self.fault(f"{user} runs the program {name}, which is not installed here")
            return None
        if not self.ours(path):
            self.need(f"the program {os.path.basename(name)}", path, user)
        return path

    def command(self, text):
        words = shlex.split(text, posix=True)
        segments, current = [], []
        for w in words:
            if w in ("&&", "||", ";", "|"):
                segments.append(current)
                current = []
            else:
                current.append(w)
        segments.append(current)
        for seg in segments:
            if not seg or seg[0] in SHELL_BUILTINS:
                continue
            user = "a custom build step"
            path = self.program(seg[0], user)
            if path is None:
                continue
            interpreter = os.path.basename(os.path.realpath(path))
            args = seg[1:]
            if interpreter.startswith("python3"):
                script = next((a for a in args if a.endswith(".py")), None)
                if script:
                    self.python(script, path)
                    args = args[args.index(script) + 1:]
            for a in args:
                # Outside files a step reads (a font, say); options carry none.
                value = a.split("=", 1)[-1]
                if value.startswith("/") and os.path.isfile(value) and not self.ours(value):
                    self.need(f"the file {os.path.basename(value)}", value, user)

    def python(self, script, interpreter):
        script = os.path.realpath(script)
        if script in self.scripts:
            return
        self.scripts.add(script)
        user = os.path.relpath(script, self.source)
        with open(script) as f:
            tree = ast.parse(f.read(), script)
        here = os.path.dirname(script)
        for node in ast.walk(tree):
            if isinstance(node, ast.Import):
                for alias in node.names:
                    self.module(alias.name.split(".")[0], here, user, interpreter)
            elif isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
                self.module(node.module.split(".")[0], here, user, interpreter)
            elif isinstance(node, ast.Call):
                self.started(node, user)

    def module(self, name, here, user, interpreter):
        # Looked up by the interpreter the step runs, which need not be ours.
        found = subprocess.run([interpreter, "-c", FIND_MODULE, here, name], capture_output=True, text=True)
        origin = found.stdout.strip()
        if found.returncode != 0 or origin == "missing":
            self.fault(f"{user} imports the module {name}, which {interpreter} does not find")
        elif origin == "standard":
            return
        elif self.ours(origin):
            self.python(origin, interpreter)
        else:
            self.need(f"the module {name}", origin, user)

    def started(self, call, user):
        """A program the script starts through subprocess with a literal argument list."""
        func = call.func
        if not (isinstance(func, ast.Attribute) and func.attr in SUBPROCESS_CALLS
                and isinstance(func.value, ast.Name) and func.value.id == "subprocess"):
            return
        if not call.args or not isinstance(call.args[0], (ast.List, ast.Tuple)) or not call.args[0].elts:
            return
        first = call.args[0].elts[0]
        if isinstance(first, ast.Constant) and isinstance(first.value, str):
            self.program(first.value, user)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    source = os.path.realpath(sys.argv[1])
    cmake = sys.argv[2] if len(sys.argv) == 3 else "cmake"
    listed = subprocess.run([os.path.join(source, "scripts", "deps.sh"), "--list", "run"],
                            capture_output=True, text=True, check=True).stdout.split()
    packages, providers = installed_packages()
    essential = [name for name, (ess, _) in packages.items() if ess]
    allowed = closure(listed + essential, packages, providers)

    check = Check(source, allowed)
    tree, commands = custom_commands(source, cmake)
    check.tree = os.path.realpath(tree)
    for c in commands:
        check.command(c)
    if not commands:
        check.faults.append("no custom build step found: the check reads build.ninja wrongly")
    for (what, path), found in sorted(check.checked.items()):
        print(f"{what:40} {', '.join(sorted(found)) or '-'}")
    if check.faults:
        print(file=sys.stderr)
        for f in check.faults:
            print(f, file=sys.stderr)
        sys.exit(1)
    print(f"{len(commands)} custom build steps: everything they use comes from the build and run packages")


if __name__ == "__main__":
    main()
