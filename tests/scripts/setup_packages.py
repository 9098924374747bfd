#!/usr/bin/env python3
"""Checks that every system header the build included comes from a Debian
package that scripts/setup installs, directly or as a dependency of one it
lists. The compiler's own record of what it read (ninja's dependency log)
is the source, so a header pulled in by a package that happens to be on
this machine, or copied in by hand, fails here rather than on a new machine.

  setup_packages.py BUILD_DIR SETUP_SCRIPT [--without PKG]... [--expect-missing PKG]

--without drops a package from the setup list (to see the check fail);
--expect-missing turns the run round: it passes only when the check fails
and names that package."""

import argparse
import os
import re
import subprocess
import sys


def setup_packages(setup_script):
    text = open(setup_script, encoding="utf-8").read()
    m = re.search(r'^PKGS="([^"]*)"', text, re.M)
    if not m:
        sys.exit(f"{setup_script}: no PKGS=\"...\" list")
    return set(m.group(1).split())


def system_headers(build_dir, source_dir):
    out = subprocess.run(["ninja", "-C", build_dir, "-t", "deps"], check=True,
                         capture_output=True, text=True).stdout
    paths = {os.path.normpath(line.strip()) for line in out.splitlines() if line.startswith(" ")}
    inside = tuple({f(d) + os.sep for d in (source_dir, build_dir) for f in (os.path.abspath, os.path.realpath)})
    return {p for p in paths if os.path.isabs(p) and not p.startswith(inside)
            and not os.path.realpath(p).startswith(inside)}


def owners(paths):
    """Maps each path to the packages that ship it, as `dpkg -S` answers, from
    dpkg's own file lists read once (dpkg -S scans every list for each path,
    which takes minutes for a build's headers). A path is tried as written and
    with its links resolved; what no list names is confirmed with dpkg -S."""
    shipped = {}
    info = "/var/lib/dpkg/info"
    for name in os.listdir(info):
        if name.endswith(".list"):
            pkg = name[:-len(".list")].split(":")[0]
            with open(os.path.join(info, name), encoding="utf-8", errors="replace") as f:
                for line in f:
                    shipped.setdefault(line.rstrip("\n"), []).append(pkg)
    found, pending = {}, []
    for p in sorted(paths):
        pkgs = shipped.get(p) or shipped.get(os.path.realpath(p))
        if pkgs:
            found[p] = pkgs
        else:
            pending.append(p)
    if pending:
        result = subprocess.run(["dpkg", "-S", *pending], capture_output=True, text=True)
        for line in result.stdout.splitlines():
            pkgs, _, path = line.partition(": ")
            if path in pending and "diversion" not in pkgs:
                found[path] = [q.strip().split(":")[0] for q in pkgs.split(",")]
        pending = [p for p in pending if p not in found]
    return found, pending


def installed_closure(roots):
    """The listed packages and everything they depend on, as installed here."""
    fmt = "${db:Status-Abbrev}\t${Package}\t${Provides}\t${Depends}\t${Pre-Depends}\n"
    out = subprocess.run(["dpkg-query", "-W", "-f", fmt], check=True,
                         capture_output=True, text=True).stdout
    depends, providers = {}, {}
    for line in out.splitlines():
        status, name, provides, deps, predeps = (line.split("\t") + [""] * 5)[:5]
        if not status.startswith("ii"):
            continue
        depends[name] = [alt for field in (deps, predeps) if field
                         for group in field.split(",") for alt in group.split("|")]
        for p in provides.split(","):
            if p.strip():
                providers.setdefault(p.split()[0].strip(), []).append(name)
    seen, todo = set(), list(roots)
    while todo:
        name = todo.pop()
        if name in seen:
            continue
        seen.add(name)
        for alt in depends.get(name, []):
            dep = alt.split()[0].split(":")[0].strip()
            for target in [dep] + providers.get(dep, []):
                if target in depends and target not in seen:
                    todo.append(target)
    return seen


def check(build_dir, source_dir, listed):
    headers = system_headers(build_dir, source_dir)
    if not headers:
        return ["the build's dependency log names no system header: is the build done?"], headers
    found, orphans = owners(headers)
    closure = installed_closure(listed)
    problems = [f"{h}: belongs to no Debian package" for h in orphans]
    missing = {}
    for header, pkgs in found.items():
        if not any(p in closure for p in pkgs):
            missing.setdefault(" or ".join(pkgs), []).append(header)
    for pkg, hs in sorted(missing.items()):
        hs.sort()
        more = f" (and {len(hs) - 1} more)" if len(hs) > 1 else ""
        problems.append(f"{hs[0]}{more}: from the package {pkg}, which scripts/setup does not install")
    return problems, headers


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build_dir")
    ap.add_argument("setup_script")
    ap.add_argument("--without", action="append", default=[])
    ap.add_argument("--expect-missing")
    args = ap.parse_args()
    source_dir = os.path.dirname(os.path.dirname(os.path.abspath(args.setup_script)))
    listed = setup_packages(args.setup_script) - set(args.without)
    problems, headers = check(args.build_dir, source_dir, listed)
    for p in problems:
        print(p)
    if args.expect_missing:
        named = [p for p in problems if f"package {args.expect_missing}," in p]
        if not named:
            print(f"FAIL: expected a header of {args.expect_missing} to be reported")
            return 1
        print(f"as expected, {len(named)} report(s) name {args.expect_missing}")
        return 0
    print(f"{len(headers)} system headers checked, {len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
