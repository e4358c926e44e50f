#!/usr/bin/env python3
"""Fails when code of a privileged program makes, renames, chowns or opens for writing by path
outside the files known to do so only in root's own folders.

In a folder that another user can change, a privileged program works through
foundation/DirectoryHandle.h (a folder opened once without following links), never by a path
that can be swapped between its check and its use. This check finds the path-based calls
(chown, rename, mkdir, open for writing, the helpers that make folders by path) in the
privileged programs' folders; a file may hold them only when it is listed below with the root's
own folder it works in. A new file with such a call, or a listed file that no longer has one,
fails the check, so the list stays exact.

    scripts/check-privileged-paths.py [--source TREE]
    scripts/check-privileged-paths.py --self-test
"""
import os
import re
import sys
import tempfile

# Folders whose code runs as root (the service, the deploy helper and its engine, the launch
# layer and the privileged-tools installer).
PRIVILEGED = ["service", "deploy", "platform/privileged", "platform/launchd"]
SKIPPED = {"tests", "bench", "fuzz"}

CALL = re.compile(
    r"(?:::|std::)(?:l?chown|rename|mkdir)\s*\("
    r"|::open\s*\([^;]*O_(?:WRONLY|RDWR|CREAT)"
    r"|MakedirsNoFollow\s*\(|CreateFolderIfNotExists\s*\("
    r"|std::filesystem::(?:rename|create_directory|create_directories)\s*\(",
    re.S)

# Each file, and the folders of root's own (nobody else may write them) it works in by path.
ALLOWED = {
    "deploy/DeployCLI.cpp": "the helper's log in root's log folder",
    "deploy/DeployDirectory.cpp": "the helper's staging and stash folders under the run folder",
    "deploy/DeployHistory.cpp": "the deploy history under the support folder",
    "deploy/DeployJournal.cpp": "the journal under the run folder",
    "deploy/DeployPayloadScripts.cpp": "script folders under the helper's work folder",
    "deploy/DeployPayloads.cpp": "product folders under the applications folder",
    "deploy/LegacyUninstallRegistration.cpp": "the uninstall records under the support folder",
    "deploy/TesselServiceInstaller.cpp": "the shared service folders the installer makes",
    "deploy/UninstallScriptMaker.cpp": "the uninstall scripts folder of root's",
    "deploy/stagehand/ZTStagehand.cpp": "the helper's work folder under the run folder",
    "platform/launchd/Launchd.cpp": "the launch layer's state under the run folder and its logs",
    "platform/privileged/PrivilegedHelper.cpp": "the privileged-tools and launch daemons folders",
    "platform/privileged/TrustedPackages.cpp": "the trust records under the run folder",
    "service/catalogue/DownloadManifestPayloads.cpp": "the task's download folder of root's",
    "service/catalogue/ProductControllerRemoval.cpp": "the support folder's removal records",
    "service/database/Database.cpp": "the database folder",
    "service/host/DatabaseSecret.cpp": "the service's support folder",
    "service/host/ProductMaintenanceTasks.cpp": "the database backups folder",
    "service/host/TesselServer.cpp": "the database folder",
    "service/main/TesselServiceMain.cpp": "the service's lock and log folders",
    "service/resources/PeerProcess.cpp": "/dev/null for a started program's streams",
    "service/tasks/controller/DeployPackageJob.cpp": "the unpacked installer in root's task folder",
    "service/tasks/controller/TaskController.cpp": "root's downloads folder and task folders",
}


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def calls_in(source):
    """Relative path -> first line of a path-based call, for every privileged source file."""
    found = {}
    for top in PRIVILEGED:
        for folder, subfolders, files in os.walk(os.path.join(source, top)):
            subfolders[:] = [s for s in subfolders if s not in SKIPPED]
            for name in sorted(files):
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = strip_comments(f.read())
                match = CALL.search(text)
                if match:
                    line = text.count("\n", 0, match.start()) + 1
                    found[os.path.relpath(path, source)] = line
    return found


def check(source, allowed):
    problems = []
    found = calls_in(source)
    for path, line in sorted(found.items()):
        if path not in allowed:
            problems.append(f"{path}:{line}: a path-based call outside the files allowed; work "
                            "through DirectoryHandle in a folder that is not root's, or list "
                            "the file with the root's folder it works in")
    for path in sorted(set(allowed) - set(found)):
        if os.path.exists(os.path.join(source, path)):
            problems.append(f"{path}: listed but holds no path-based call; remove it from the list")
    return problems


def self_test():
    with tempfile.TemporaryDirectory() as tree:
        def write(relative, text):
            path = os.path.join(tree, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        write("service/a/Listed.cpp", "void f() { ::mkdir(p, 0700); }\n")
        write("service/a/Clean.cpp", "// ::chown(p, 1, 1) in a comment\nvoid g() { h.changeOwner(n, 1, 1); }\n")
        write("service/a/tests/Test.cpp", "void t() { ::chown(p, 1, 1); }\n")
        write("app/Outside.cpp", "void o() { ::rename(a, b); }\n")
        allowed = {"service/a/Listed.cpp": "root's"}
        assert check(tree, allowed) == [], check(tree, allowed)
        cases = [
            ("service/a/New.cpp", "void n() {\n  ::chown(p, 1, 1);\n}\n", "service/a/New.cpp:2:"),
            ("deploy/W.cpp", "int w() { return ::open(p,\n O_WRONLY | O_CREAT, 0600); }\n", "deploy/W.cpp:1:"),
            ("platform/launchd/R.cpp", "void r() { std::filesystem::rename(a, b); }\n", "platform/launchd/R.cpp:1:"),
            ("deploy/M.cpp", "void m() { ZTL::FileUtils::MakedirsNoFollow(p, 0755); }\n", "deploy/M.cpp:1:"),
        ]
        for relative, text, expected in cases:
            write(relative, text)
            problems = check(tree, allowed)
            assert len(problems) == 1 and problems[0].startswith(expected), problems
            os.remove(os.path.join(tree, relative))
        # A listed file whose call went is reported, so that the list stays exact.
        write("service/a/Listed.cpp", "void f() {}\n")
        problems = check(tree, allowed)
        assert len(problems) == 1 and "listed but holds no" in problems[0], problems
    print("self-test passed")
    return 0


def main(argv):
    if "--self-test" in argv:
        return self_test()
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if "--source" in argv:
        source = os.path.abspath(argv[argv.index("--source") + 1])
    problems = check(source, ALLOWED)
    for problem in problems:
        print(problem)
    if not problems:
        print(f"{len(ALLOWED)} files work by path in root's own folders; no other does")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
