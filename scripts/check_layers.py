#!/usr/bin/env python3
"""The layers' arrows: every #include "..." between two folders of app/ and core/ must run
along an arrow of ARROWS below (or a chain of them), and every include between the tree's
top folders (the program, its tests, its benchmarks) along an arrow of TREE_ARROWS. A
feature of the commands (FEATURES) includes another feature only through that feature's
public header, named after its folder (app/commands/people/people.hpp), and the arrows
themselves may not run in a circle. Any other include between folders is printed with its
file and line, and the check fails.

    scripts/check_layers.py [ROOT]     checks the tree at ROOT (default: this repository)
    scripts/check_layers.py --self-test
                                      plants wrong-way includes in a small tree of its own and
                                      fails unless each is caught and each right-way one passes

A file's folder is the folder it sits in (app/shell, core/json); the files directly in app/
(lib.cpp, setup.cpp: the program's assembly) are the folder "app", those directly in
app/commands (the command table) the folder "app/commands". Includes inside one
folder are free; a folder the table does not name fails the check until it is given a place.
"""

import os
import re
import sys
import tempfile

# Who may include whom, folder by folder; an arrow may be followed through others
# (shell -> state -> platform lets the shell include the platform). Every folder of app/
# may include every folder of core/, and core/ includes nothing of app/.
ARROWS = {
    # The program's assembly: builds the state, the command table and the shell.
    "app": ["app/shell", "app/commands"],
    # The transports and the window. The commands are reached only through the command
    # table (dispatch), never called directly.
    "app/shell": ["app/updater", "app/dispatch", "app/state"],
    # The self-updater: the shell hands it its settings and a table to add its commands to.
    "app/updater": ["app/dispatch", "app/state"],
    # The command table (app/commands/registry.cpp): registers every feature's handlers.
    "app/commands": ["app/commands/profiles", "app/commands/people", "app/commands/activity",
                     "app/commands/projects", "app/commands/graph", "app/commands/insights",
                     "app/commands/archives", "app/commands/exchange", "app/commands/workspace",
                     "app/dispatch", "app/state"],
    # The features, each with its commands and the facts it keeps beside the scan. The
    # profiles gather one entity's facts from the others.
    "app/commands/profiles": ["app/commands/people", "app/commands/activity",
                              "app/commands/projects", "app/commands/archives",
                              "app/commands/scan"],
    "app/commands/people": ["app/commands/scan"],
    "app/commands/activity": ["app/commands/people", "app/commands/scan"],
    "app/commands/projects": ["app/commands/scan"],
    "app/commands/graph": ["app/commands/activity", "app/commands/scan"],
    "app/commands/insights": ["app/commands/scan"],
    "app/commands/archives": ["app/commands/people", "app/commands/scan"],
    "app/commands/exchange": ["app/commands/people", "app/commands/scan"],
    "app/commands/workspace": ["app/commands/scan"],
    # The scanned workspace and the facts every feature reads from it.
    "app/commands/scan": ["app/commands/domain", "app/commands/shared"],
    # The rules of the records that several features read (social accounts, references,
    # reminder state, the stale cut-off).
    "app/commands/domain": ["app/commands/shared"],
    # The reply records, document readers, field writes and paging every feature shares.
    "app/commands/shared": ["app/dispatch", "app/state"],
    # The command interface: calls, the table, the binding, argument readers and reply
    # writers. It passes the application state on to handlers without knowing it.
    "app/dispatch": [],
    "app/state": ["app/platform"],
    # The operating system's services; knows neither the commands' replies nor the state.
    "app/platform": [],
    "core/services": ["core/repositories", "core/workspace", "core/domain"],
    "core/repositories": ["core/workspace"],
    "core/workspace": ["core/yaml", "core/time", "core/channel", "core/worker_pool", "core/hash"],
    "core/domain": ["core/error", "core/base64", "core/hash", "core/uuid"],
    "core/yaml": ["core/error"],
    "core/time": ["core/error"],
    # The error value quotes the system's text of an errno value (os::error_text).
    "core/error": ["core/json", "core/os"],
    "core/json": ["core/text"],
    # A durable replace names its temporary file with a fresh id.
    "core/os": ["core/uuid"],
    "core/uuid": ["core/text"],
    "core/hash": [],
    "core/base64": [],
    "core/channel": [],
    "core/worker_pool": [],
    "core/text": [],
}

# The features of the commands: each keeps its handlers and the facts it keeps beside the
# scan in its own folder, and another feature reaches it only through its public header,
# FOLDER/NAME.hpp for the folder app/commands/NAME; the rest of the folder is its own.
FEATURES = [name for name in ARROWS
            if name.startswith("app/commands/")
            and name not in ("app/commands/scan", "app/commands/domain", "app/commands/shared")]


def public_header(feature):
    return f"{feature}/{feature.rsplit('/', 1)[1]}.hpp"


# The tree's top folders and whom each may include. The tests and the benchmarks share what
# both need through testkit/, so that neither includes the other.
TREE_ARROWS = {
    "app": ["core"],
    "core": [],
    "testkit": ["app", "core"],
    "tests": ["app", "core", "testkit"],
    "bench": ["app", "core", "testkit"],
    "tools": ["app", "core"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder(path):
    """The folder a file under app/ or core/ belongs to; None for other paths."""
    if path.split("/")[0] not in ("app", "core"):
        return None
    return os.path.dirname(path)


def reachable():
    """For each folder, every folder it may include (its own arrows, followed through)."""
    core = [name for name in ARROWS if name.startswith("core/")]
    allowed = {}
    for start in ARROWS:
        seen, todo = set(), [start]
        while todo:
            for nxt in ARROWS[todo.pop()]:
                if nxt not in seen:
                    seen.add(nxt)
                    todo.append(nxt)
        if start.startswith("app"):
            seen.update(core)
        allowed[start] = seen
    return allowed


def cycles(arrows):
    """The circles among `arrows` (each printed once, from its least folder), as lines."""
    found = set()

    def walk(path):
        for nxt in arrows.get(path[-1], []):
            if nxt == path[0]:
                start = path.index(min(path))
                ring = path[start:] + path[:start]
                found.add(" -> ".join(ring + [ring[0]]))
            elif nxt not in path and nxt > path[0]:
                walk(path + [nxt])

    for name in sorted(arrows):
        walk([name])
    return [f"the arrows run in a circle: {ring}" for ring in sorted(found)]


def check(root):
    """The wrong-way includes below root, as printable lines."""
    allowed = reachable()
    found = cycles(ARROWS)
    for top in TREE_ARROWS:
        for directory, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith((".cpp", ".hpp", ".h")):
                    continue
                path = os.path.relpath(os.path.join(directory, name), root).replace(os.sep, "/")
                source = folder(path)
                with open(os.path.join(root, path), encoding="utf-8") as text:
                    for number, line in enumerate(text, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        target_top = match.group(1).split("/")[0]
                        if target_top in TREE_ARROWS and target_top != top:
                            if target_top not in TREE_ARROWS[top]:
                                found.append(f"{path}:{number}: {top}/ -> {target_top}/ runs "
                                             f"against the tree (includes {match.group(1)})")
                            continue
                        if source is None:
                            continue
                        target = folder(match.group(1))
                        if target is None or target == source:
                            continue
                        if source not in ARROWS:
                            found.append(f"{path}:{number}: the folder {source} has no place "
                                         "in the layers (add it to ARROWS)")
                        elif target not in ARROWS:
                            found.append(f"{path}:{number}: includes {match.group(1)}, whose "
                                         f"folder {target} has no place in the layers")
                        elif target not in allowed[source]:
                            found.append(f"{path}:{number}: {source} -> {target} runs against "
                                         f"the layers (includes {match.group(1)})")
                        elif (source in FEATURES and target in FEATURES
                              and match.group(1) != public_header(target)):
                            found.append(f"{path}:{number}: includes {match.group(1)}, inside "
                                         f"the feature {target}; another feature uses only "
                                         f"its public header {public_header(target)}")
    return found


def self_test():
    """Plants includes in a tree of its own: each wrong-way one must be caught, by file and
    line, and the right-way ones must pass."""
    planted = {
        # file: (include, wrong way)
        "app/platform/contacts.hpp": ("app/dispatch/record.hpp", True),
        "app/dispatch/binding.hpp": ("app/state/app_state.hpp", True),
        "app/updater/plugin.cpp": ("app/shell/identity.hpp", True),
        "app/shell/application.cpp": ("app/commands/scan/scan_facts.hpp", True),
        "app/shell/desktop_module.hpp": ("app/setup.hpp", True),
        "core/json/json.cpp": ("app/state/app_state.hpp", True),
        "core/uuid/uuid.cpp": ("core/error/error.hpp", True),
        "app/lib.cpp": ("app/shell/application.hpp", False),
        "app/shell/window.cpp": ("app/platform/tray.hpp", False),
        "app/commands/people/persons.cpp": ("core/workspace/types.hpp", False),
        "core/workspace/storage.cpp": ("core/os/os.hpp", False),
        "app/state/app_state.cpp": ("app/state/events.hpp", False),
        "core/json/json_test_only.cpp": ("tests/support/cases.hpp", True),
        "tests/app/commands/x_test.cpp": ("bench/bench_workspaces.hpp", True),
        "bench/x_bench.cpp": ("tests/support/cases.hpp", True),
        "testkit/x.hpp": ("tests/support/cases.hpp", True),
        "tests/app/commands/y_test.cpp": ("testkit/list_reference.hpp", False),
        "bench/y_bench.cpp": ("testkit/generate_workspace.hpp", False),
        "tests/core/z_test.cpp": ("tests/support/cases.hpp", False),
        # A feature reaches another through its public header alone, and only along an arrow.
        "app/commands/graph/graph.cpp": ("app/commands/activity/today_kept.hpp", True),
        "app/commands/graph/graph_kept.cpp": ("app/commands/activity/activity.hpp", False),
        "app/commands/people/tags.cpp": ("app/commands/activity/activity.hpp", True),
        "app/commands/profiles/tag_profile.cpp": ("app/commands/projects/projects.hpp", False),
        "app/commands/registry.cpp": ("app/commands/graph/graph_kept.hpp", False),
        # The layers below the features know none of them, nor the scan the shared one.
        "app/commands/scan/list_facts.cpp": ("app/commands/people/people.hpp", True),
        "app/commands/domain/references.hpp": ("app/commands/scan/scan_facts.hpp", True),
        "app/commands/shared/results.hpp": ("app/commands/scan/scanned_workspace.hpp", True),
        "app/commands/scan/place_facts.cpp": ("app/commands/domain/references.hpp", False),
    }
    with tempfile.TemporaryDirectory() as root:
        for path, (include, _) in planted.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as out:
                out.write(f'// planted\n#include <vector>\n#include "{include}"\n')
        found = check(root)
    failures = []
    for path, (include, wrong) in planted.items():
        caught = any(line.startswith(f"{path}:3: ") and include in line for line in found)
        if caught != wrong:
            failures.append(f"{path} -> {include}: {'missed' if wrong else 'refused'}")
    if len(found) != sum(wrong for _, wrong in planted.values()):
        failures.append("reported: " + "; ".join(found))
    # A circle of arrows is refused, however long; the table itself runs in none.
    circle = {"app/commands/people": ["app/commands/scan"],
              "app/commands/scan": ["app/commands/domain"],
              "app/commands/domain": ["app/commands/people"]}
    if cycles(circle) != ["the arrows run in a circle: app/commands/domain -> "
                          "app/commands/people -> app/commands/scan -> app/commands/domain"]:
        failures.append(f"circle: {cycles(circle)}")
    if cycles(ARROWS):
        failures.append("the table: " + "; ".join(cycles(ARROWS)))
    for line in failures:
        print("self-test:", line)
    print("self-test:", "failed" if failures else f"{len(planted)} planted includes judged right")
    return 1 if failures else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    found = check(root)
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) against the layers (the arrows: scripts/check_layers.py)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
