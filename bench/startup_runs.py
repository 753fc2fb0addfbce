#!/usr/bin/env python3
"""Times how long nq480-flash takes to reach the module, for bench/startup.sh.

Each run is one process: its wall time, and its processor time over all its threads (those that
ended before it did too) as the kernel reports it to the parent that waits for it. Builds and
runs are interleaved, so a machine that slows down for a while slows every build alike.
  startup_runs.py RUNS PROMPT_PORT SILENT_PORT SILENT_TRACE FLASH_FILE SETTLE BUILD=NQ480_FLASH...
PROMPT_PORT is a module that answers at once; SILENT_PORT one that answers nothing, whose
--verbose trace comes through the named pipe SILENT_TRACE. SETTLE is a program that opens a
JACK client and closes it again.
"""
import os
import signal
import statistics
import subprocess
import sys
import time


def timed(argv):
    """Wall and processor seconds of a run to its end."""
    start = time.perf_counter()
    process = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit(f"{' '.join(argv)}: exit code {code}")
    return wall, usage.ru_utime + usage.ru_stime


def timed_to_first_request(argv, trace, settle):
    """Wall and processor seconds from the start of a run to the module's receipt of its first
    request; the run is killed there."""
    start = time.perf_counter()
    process = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while True:
        line = trace.readline()
        if not line:
            sys.exit("the silent module's trace ended")
        if line.startswith("in "):
            break
    wall = time.perf_counter() - start
    process.send_signal(signal.SIGKILL)
    _, _, usage = os.wait4(process.pid, 0)
    # The server notices a killed client's end at its next client, after a timeout of half a
    # second: a client of the settle command takes that wait, not the next run.
    subprocess.run(settle, stdout=subprocess.DEVNULL, check=True)
    return wall, usage.ru_utime + usage.ru_stime


def main():
    runs, prompt, silent, trace_path, flash_file, settle = sys.argv[1:7]
    builds = [argument.split("=", 1) for argument in sys.argv[7:]]
    trace = open(trace_path, encoding="utf-8")
    for line in trace:
        if "module ready" in line:
            break
    else:
        sys.exit("the silent module did not start")
    scenarios = {
        "ports": lambda flash: timed([flash, "ports", "--api", "jack"]),
        "check": lambda flash: timed([flash, "check", "--api", "jack", "--in", prompt,
                                      "--out", prompt]),
        "program, to its first request": lambda flash: timed_to_first_request(
            [flash, "program", flash_file, "--api", "jack", "--in", silent, "--out", silent],
            trace, [settle, "nq480-flash"]),
    }
    figures = {(build, scenario): [] for build, _ in builds for scenario in scenarios}
    for round_number in range(int(runs)):
        # Every other round in the other order, so neither build always follows the same run.
        order = builds if round_number % 2 == 0 else builds[::-1]
        for scenario, run in scenarios.items():
            for build, flash in order:
                figures[(build, scenario)].append(run(flash))

    names = [build for build, _ in builds]
    header = f"{'median of ' + runs + ' runs':32}" + "".join(
        f"{name + ' wall':>16}{name + ' cpu':>16}" for name in names)
    if len(names) == 2:
        header += f"{'wall ratio':>12}{'cpu ratio':>12}"
    print(header)
    for scenario in scenarios:
        medians = [(statistics.median(w for w, _ in figures[(name, scenario)]),
                    statistics.median(c for _, c in figures[(name, scenario)])) for name in names]
        line = f"{scenario:32}" + "".join(f"{wall:15.3f}s{cpu:15.3f}s" for wall, cpu in medians)
        if len(names) == 2:
            (wall, cpu), (ref_wall, ref_cpu) = medians
            line += f"{wall / ref_wall:12.2f}{cpu / ref_cpu:12.2f}"
        print(line)


if __name__ == "__main__":
    main()
