#!/usr/bin/env python3
"""Runs clang-tidy over every entry of a compile database, in parallel, with
warnings as errors, and prints each unit's findings in one piece.

  usage: run-tidy.py COMPILE_DB CACHE_DIR JOBS HEADER_FILTER [EXTRA_ARG...]

EXTRA_ARGs go to the compiler behind clang-tidy, as --extra-arg does.

A unit that came out clean is remembered under CACHE_DIR by a digest of its
preprocessed text, its command line, the configuration and the clang-tidy
version, and is not analysed again until one of them changes.
Exits 1 when any unit has a finding.
"""
import concurrent.futures
import hashlib
import json
import os
import shlex
import subprocess
import sys
import time

CLANG_TIDY = os.environ.get("CLANG_TIDY", "clang-tidy-14")


def arguments(entry):
    if "arguments" in entry:
        return list(entry["arguments"])
    return shlex.split(entry["command"])


def preprocessed(entry):
    """The unit's text after the preprocessor, which covers every header."""
    args = arguments(entry)
    out = []
    skip = False
    for arg in args:
        if skip:
            skip = False
        elif arg == "-o":
            skip = True
        elif arg == "-c":
            out.append("-E")
        else:
            out.append(arg)
    run = subprocess.run(out, cwd=entry["directory"], capture_output=True)
    return run.stdout if run.returncode == 0 else None


def digest(entry, common):
    """None when the unit does not preprocess; clang-tidy then says why."""
    text = preprocessed(entry)
    if text is None:
        return None
    h = hashlib.sha256(common)
    h.update(json.dumps(arguments(entry)).encode())
    h.update(text)
    return h.hexdigest()


def analyse(entry, db_dir, cache_dir, header_filter, extra, common):
    key = digest(entry, common)
    stamp = os.path.join(cache_dir, key) if key else None
    if stamp and os.path.exists(stamp):
        return entry["file"], True, 0.0, ""
    start = time.monotonic()
    run = subprocess.run(
        [CLANG_TIDY, "-p", db_dir, "--quiet", "--warnings-as-errors=*", "--header-filter=" + header_filter]
        + ["--extra-arg=" + arg for arg in extra] + [entry["file"]],
        capture_output=True, text=True)
    seconds = time.monotonic() - start
    # "N warnings generated." counts what the header filter dropped too.
    noise = [line for line in run.stderr.splitlines() if line.endswith("generated.")]
    errors = "\n".join(line for line in run.stderr.splitlines() if line not in noise)
    report = (run.stdout + errors).strip()
    if run.returncode == 0 and not report:
        if stamp:
            open(stamp, "w").close()
        return entry["file"], True, seconds, ""
    return entry["file"], False, seconds, report or "clang-tidy exited with %d" % run.returncode


def main():
    db_path, cache_dir, jobs, header_filter = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    extra = sys.argv[5:]
    db_dir = os.path.dirname(os.path.abspath(db_path))
    with open(db_path) as f:
        entries = json.load(f)
    os.makedirs(cache_dir, exist_ok=True)
    version = subprocess.run([CLANG_TIDY, "--version"], capture_output=True, check=True).stdout
    config = subprocess.run([CLANG_TIDY, "-p", db_dir, "--dump-config", entries[0]["file"]],
                            capture_output=True, check=True).stdout
    common = version + config + json.dumps([header_filter] + extra).encode()

    failed = 0
    analysed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        futures = [pool.submit(analyse, e, db_dir, cache_dir, header_filter, extra, common) for e in entries]
        for future in concurrent.futures.as_completed(futures):
            name, clean, seconds, report = future.result()
            if seconds:
                analysed += 1
                print("clang-tidy %5.1fs %s" % (seconds, os.path.relpath(name)), flush=True)
            if not clean:
                failed += 1
                print(report, flush=True)
    print("clang-tidy: %d units, %d analysed, %d from the cache of clean units, %d with findings"
          % (len(entries), analysed, len(entries) - analysed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
