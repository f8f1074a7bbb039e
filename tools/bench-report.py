#!/usr/bin/env python3
"""Writes docs/benchmarks.md from one run of every benchmark.

    bash tools/bench.sh report [ROUNDS]

The benchmarks of the goals (sha256, nginx, run, and manifest on the realistic manifest) run
ROUNDS times (3 by default), one round after the other, each round going once through all of
them, so that a change in the machine's load reaches every figure alike; the others run once.
Each is a `bash tools/bench.sh NAME` of its own. The document holds the goals' table with every
round's figure, what each measured, what held back a goal that was missed, the load of the
machine around every benchmark, and each benchmark's output as it printed it. Nothing above its
hand mark (HAND_MARK) is written by hand: the text that explains the figures is below, and every
figure comes from this run; what follows the mark (measurements made by hand) is kept. A benchmark that fails is shown as failed, with the end of its output; the document is
still written, and the command then exits with 1.
"""

import datetime
import os
import re
import subprocess
import sys
import textwrap
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DOC = os.path.join(ROOT, "docs", "benchmarks.md")


class BenchRun:
    """One `bash tools/bench.sh NAME ARGS`: its output and the machine's load around it."""

    def __init__(self, name, args):
        self.name = name
        self.args = list(args)
        self.command = " ".join(["bash tools/bench.sh", name] + self.args)
        self.output = ""
        self.status = None
        self.seconds = 0.0
        self.load_before = self.load_after = None

    @property
    def ok(self):
        return self.status == 0


def loadavg():
    with open("/proc/loadavg") as f:
        return [float(x) for x in f.read().split()[:3]]


def run_bench(name, *args, label=""):
    run = BenchRun(name, args)
    run.load_before = loadavg()
    start = time.monotonic()
    print(f"report: {run.command}{label} ...", file=sys.stderr, flush=True)
    process = subprocess.Popen(["bash", "tools/bench.sh", name] + run.args, cwd=ROOT,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               stdin=subprocess.DEVNULL)
    lines = []
    for raw in process.stdout:
        line = raw.decode("utf-8", "replace").replace("\r", "")
        lines.append(line)
        sys.stderr.write("  " + line)
    run.status = process.wait()
    run.seconds = time.monotonic() - start
    run.load_after = loadavg()
    # The build and the session's own lines go; what the benchmark printed stays.
    run.output = "".join(l for l in lines if not l.startswith("bench: display ")).strip("\n")
    print(f"report: {run.command}: exit {run.status}, {run.seconds:.0f} s, load "
          f"{run.load_before[0]:.1f} to {run.load_after[0]:.1f}", file=sys.stderr, flush=True)
    return run


def number(pattern, text, group=1):
    match = re.search(pattern, text, re.M)
    return float(match.group(group)) if match else None


def row(text, name, width):
    """The numbers after a table row's name, which fills `width` characters."""
    for line in text.splitlines():
        if line.startswith(name) and len(line) > width and line[:width].rstrip() == name:
            return [float(x) for x in re.findall(r"-?\d+(?:\.\d+)?", line[width:])]
    return None


# ---- the goals ------------------------------------------------------------------------------
# Each reads one round (its benchmarks' runs by name) and gives the goal's figure, or None when
# its benchmark failed, and what the same round tells of where the time or the memory went.

def output(r, name):
    return r[name].output if r[name].ok else ""


def large_run(r):
    """Whole update of one 256 MiB file over curl; the nginx bench of the same round tells the
    transfer's and the download worker's share."""
    text = output(r, "run")
    figure = number(r"^ *Updater\.exe / curl, time: ([\d.]+) \(goal 5", text)
    whole = number(r"Updater\.exe, whole run \(check.*?: +([\d.]+) s", text)
    curl = number(r"curl, the same file: +([\d.]+) s", text)
    if whole is None or curl is None:
        return figure, None
    why = f"{whole:.2f} s against curl's {curl:.2f} s: 0.50 s the start timer"
    transfer = row(output(r, "nginx"), "HttpDownloadFile, no callback", 48)
    worker = row(output(r, "nginx"), "download worker, no window, digests checked", 48)
    if transfer and worker:
        why += (f", {transfer[0]:.2f} s the transfer alone (`HttpDownloadFile` in `nginx`), "
                f"{worker[0] - transfer[0]:.2f} s more for the download worker with its MD5 and "
                f"SHA-256 of the copy, {whole - worker[0] - 0.5:.2f} s the rest (process start, "
                "check, install, end)")
    return figure, why


def small_run(r):
    text = output(r, "run")
    text = text[text.find("files of 1 to 8 KiB"):] if "files of 1 to 8 KiB" in text else ""
    figure = number(r"Updater\.exe / curl, time: ([\d.]+) \(goal 12", text)
    steps = {name: row(text, "  " + name, 14) for name in ("check", "download", "install", "curl")}
    if not all(steps.values()):
        return figure, None
    why = ("per file " + ", ".join(f"{name} {steps[name][1]:.2f} ms"
                                   for name in ("check", "download", "install")) +
           f" (each step alone in the bench's process), curl {steps['curl'][1]:.2f} ms")
    return figure, why


def small_calls():
    """What `small`, run once, tells of the small files' time: said once, after the rounds."""
    calls = OTHERS["small"].output if "small" in OTHERS and OTHERS["small"].ok else ""
    parts = [(label, row(calls, "  " + name, 78)) for label, name in SMALL_CALLS]
    if not all(figures for _, figures in parts):
        return ""
    return ("Of a download and an install, Wine's calls alone take, per file (`small`): " +
            ", ".join(f"{label} {figures[-1]:.2f} ms" for label, figures in parts))


# The rows of `small` that tell where a small file's time goes, as the goals' table names them.
SMALL_CALLS = [
    ("WinINet's GET with the transfer's flags", "WinINet, the transfer's flags"),
    ("curl's", "curl, all the URLs in one process"),
    ("creating and writing the copy", "CreateFileW of a new file, one WriteFile, CloseHandle"),
    ("flushing it", "CreateFileW of the file just written, FlushFileBuffers, CloseHandle"),
    ("moving it over the installed file", "MoveFileExW over a file that is there"),
    ("a log record", "WriteLog of one INFO record"),
]
# The benchmarks run once, by name, for the goals that read them too.
OTHERS = {}


def transfer(r):
    text = output(r, "nginx")
    figure = number(r"HttpDownloadFile / bare loop with 256 KiB reads, time: http ([\d.]+)", text)
    bare = row(text, "bare WinINet loop, 256 KiB reads, one write each", 48)
    pieces = row(text, "the same, each read written in 512-byte writes", 48)
    ours = row(text, "HttpDownloadFile, no callback", 48)
    if not (bare and pieces and ours):
        return figure, None
    return figure, (f"{ours[0]:.2f} s against {bare[0]:.2f} s; the same loop writing each read "
                    f"in 512-byte `WriteFile` calls takes {pieces[0]:.2f} s")


def sha256(r):
    text = output(r, "sha256")
    figure = number(r"^.+ / openssl sha256, time: ([\d.]+)", text)
    rows = {}
    # "%-44s %8.3f %8.1f  %s": name, seconds, MiB/s, digest.
    for line in text.splitlines():
        match = re.match(r"^ +([\d.]+) +([\d.]+)  ", line[44:])
        if len(line) > 44 and match:
            rows[line[:44].strip()] = float(match.group(1))
    if not rows or "openssl sha256" not in rows:
        return figure, None
    why = f"{next(iter(rows.values())):.2f} s against openssl's {rows['openssl sha256']:.2f} s"
    for name, label in (("the same reads, no hash (Wine)", "the reads alone"),
                        ("CryptoAPI SHA-256, the same reads (Wine)", "CryptoAPI"),
                        ("openssl sha256 without the SHA instructions",
                         "openssl without the SHA instructions")):
        if name in rows:
            why += f", {label} {rows[name]:.2f} s"
    return figure, why


def manifest(r):
    # elements listed start document report read seconds lists check
    numbers = row(output(r, "manifest"), "entries", 8)
    if not numbers or len(numbers) < 9:
        return None, None
    return numbers[8], (f"{numbers[8]:.1f} MiB: {numbers[2]:.1f} MiB at the start, the reading "
                        f"alone {numbers[5]:.1f} MiB, {numbers[7]:.1f} MiB resident while the "
                        "window holds its copy of the list and the worker its own")


# Figure, before (the issue's), goal, unit, what it measures, and how a round gives it.
GOALS = [
    ("whole update of one 256 MiB file ÷ curl of the same URL", "12.0–13.6", 5.0, "",
     "`Updater.exe` from its start to its end (`QOVA.exe` started) on an install whose one "
     "256 MiB file (with MD5 and SHA-256) is missing, fetched from nginx on loopback over http, "
     "over `curl` fetching the same URL (`run`)", large_run),
    ("2,000 files of 1–8 KiB, whole update ÷ one curl fetching all the URLs", "32", 12.0, "",
     "`Updater.exe` from its start to its end on an install whose 2,000 files of 1 to 8 KiB "
     "(each with MD5 and SHA-256) are missing, from nginx on loopback, over one `curl` fetching "
     "all 2,000 URLs in turn on one connection (`run`)", small_run),
    ("`HttpDownloadFile`'s time ÷ the bare loop's, the same 256 KiB reads", "—", 1.25, "",
     "256 MiB from nginx on loopback over http: `HttpDownloadFile` without a callback over the "
     "bare WinINet loop with the transfer's request settings and 256 KiB reads, each written "
     "with one `WriteFile` (`nginx`)", transfer),
    ("SHA-256 of 512 MiB ÷ `openssl sha256`, time", "4.3–4.5", 1.25, "",
     "the updater's SHA-256 of a file (`GetFileSha256`, the first row of `sha256`) on a 512 MiB "
     "file with the cache warm, over `openssl sha256` on the same file (`sha256`)", sha256),
    ("realistic 16 MiB manifest, check peak", "261 MiB", 256.0, " MiB",
     "the peak resident set (VmHWM, read at the process's end) of a process that runs the check "
     "worker on a manifest just under the 16 MiB bound, 103,589 `File` entries as "
     "`make-manifest` writes them, none installed, and copies the list as the update window "
     "does (`manifest 1 entries`)", manifest),
]

# What a missed goal's row says once more, after every round's reasons.
MISSED_NOTES = {small_run: small_calls}

GOAL_BENCHES = [("sha256", ()), ("nginx", ()), ("run", ()), ("manifest", ("1", "entries"))]
OTHER_BENCHES = [("md5", ()), ("check", ()), ("manifest", ()), ("download", ()), ("small", ()),
                 ("resume", ()),
                 ("patch", ()), ("close", ()), ("exit", ())]


# ---- the document ---------------------------------------------------------------------------

def command_output(*command):
    try:
        result = subprocess.run(command, cwd=ROOT, capture_output=True, text=True, timeout=60)
        return (result.stdout + result.stderr).strip()
    except (OSError, subprocess.SubprocessError):
        return ""


def machine():
    model = ""
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        memory = int(f.readline().split()[1]) / 1024 / 1024
    debian = command_output("cat", "/etc/debian_version")
    versions = [
        f"Debian {debian}" if debian else "",
        f"Linux {command_output('uname', '-r')}",
        command_output("wine", "--version"),
        command_output("curl", "--version").splitlines()[0].split(" (")[0] if command_output(
            "curl", "--version") else "",
        command_output("nginx", "-v").replace("nginx version: ", ""),
        command_output("openssl", "version").split(" (")[0],
        command_output("zstd", "--version").split(",")[0].replace("*** ", ""),
    ]
    return (f"{model}, {os.cpu_count()} cores, {memory:.0f} GiB; " +
            ", ".join(v for v in versions if v))


def load_text(run):
    return (f"load {run.load_before[0]:.1f} to {run.load_after[0]:.1f}, "
            f"{run.seconds / 60:.1f} min" if run.seconds >= 120 else
            f"load {run.load_before[0]:.1f} to {run.load_after[0]:.1f}, {run.seconds:.0f} s")


def output_block(run, title=""):
    head = f"`{run.command}`{title} ({load_text(run)})"
    if not run.ok:
        tail = "\n".join(run.output.splitlines()[-40:])
        return f"{head}: **failed, exit {run.status}**; the end of its output:\n\n```\n{tail}\n```\n"
    return f"{head}:\n\n```\n{run.output}\n```\n"


def para(text):
    return textwrap.fill(text, width=100, break_long_words=False, break_on_hyphens=False)


def fmt(value, unit):
    if value is None:
        return "failed"
    return f"{value:.1f}{unit}" if unit else f"{value:.2f}"


SECTIONS = {
    "md5": ("Digest", """\
`md5` hashes one 512 MiB file with the cache warm: `GetFileMd5` against `openssl md5` and
`md5sum` on the same file, best of three runs each, and the peak resident set of the hashing
process before and after (memory does not depend on the file's size). Why the digest reads as it
does: [design.md](design.md#check-and-replacement)."""),
    "sha256": ("SHA-256", """\
`sha256` hashes the same file with `GetFileSha256` against `openssl sha256` and `sha256sum`,
best of three runs each, with the rows that tell where the time goes: the same reads without
hashing, CryptoAPI's SHA-256 over the same reads, and `openssl sha256` with the processor's SHA
instructions masked off (`OPENSSL_ia32cap=:~0x20000000`). Wine's CNG and CryptoAPI compute
SHA-256 in portable C; Windows' own provider is not measured here."""),
    "check": ("The check of a large install", """\
`check` makes an install of 5,000 files (1 KiB to 419 KiB, 1 GiB in all, in 50 folders under
`Bin\\Data\\`), builds the manifest from `md5sum`'s own output, and times the whole check worker
(manifest fetch from a loopback server, reading, the sweep for leftovers, hashing every
installed file, the one `WM_CHECK_UPDATE_FINISH`) against `md5sum` over the same files, best of
three runs each, cache warm. The check hashes four files at a time, and every file open goes
through the single-threaded wine server, so its ratio moves with the machine's load, while
`md5sum`'s does not ([design.md](design.md#check-and-replacement))."""),
    "manifest": ("Memory at the manifest bound", """\
`manifest` serves three manifests of just under 16 MiB, the bound of the manifest text, and
measures the peak resident set of processes of their own: three that fetch the manifest and
read it (as TinyXML's document alone; as the release tool reads it, with the document and the
list of dropped elements; as the updater reads it), and one that runs the whole check worker and
copies its list as the update window does, once. The manifests: `entries`, 103,589 `File`
elements as `make-manifest` writes them (`Path`, `Url`, `Size`, `Checksum`), none of them
installed, so every one is listed; `short`, 493,445 of the shortest entries the updater keeps
(`<File Path="000001" Checksum="x"/>`); `junk`, `<a/>` 4,194,290 times. "lists" is the resident
set (VmRSS) while the window holds its copy of the list and the worker its own. Where the memory
goes: [design.md, Reading the manifest](design.md#reading-the-manifest)."""),
    "download": ("Download", """\
`download` serves a 32 MiB file from the test HTTP server on 127.0.0.1 and fetches it with each
client below in a Wine process of its own, the best of three runs taken in turn round the
clients; then the download worker without a window fetches 32 MiB and 256 MiB, and its
process's peak resident set is shown. The bare loops use the transfer's request settings and
write what they read: `bare` with 512-byte reads, `bare-read` the same without the writes,
`bare-timeouts` with the 60 s time-outs `HttpDownloadFile` sets, `bare-16k` and `bare-256k`
with larger reads, `bare-available` with `InternetQueryDataAvailable` before each 512-byte
read (Wine's WinINet then fills its 8 KiB buffer with one receive), `winsock` the same GET on a
plain socket. Each ratio sets side by side clients that read the same sizes. Under Wine every
socket receive is two round trips to the wine server, whatever its size
([design.md, Wine and Windows](design.md#wine-and-windows)). The window of `worker-window` is
the benchmark's stand-in (a plain window on its own thread that repaints a bar when the
percentage changes), not the updater's `CDlgUpdate`; the figure with the real window is the
whole run."""),
    "nginx": ("Through nginx", """\
`nginx` serves one 256 MiB file from nginx (`tools/nginx.sh`, the publishers' configuration, on
loopback) and fetches it over http and https with each client in a Wine process of its own, best
of three runs, then with `curl` on the same URLs in the same run; the download worker checks the
copy's MD5 and SHA-256, as the whole run's does. The bare loop reads 256 KiB at
a time, the block `HttpDownloadFile` reads up to, and writes each read with one `WriteFile`; the
row below it writes the same reads in 512-byte `WriteFile` calls, the pieces the transfer's
callback is handed, to show what writing piece by piece costs."""),
    "run": ("Whole runs", """\
`run` runs the real `Updater.exe` from its start to its end (`QOVA.exe` started) on a fresh
install whose files are all missing, against nginx on loopback, best of three runs; a run counts
only when every installed file has the manifest's MD5. One 256 MiB file, against `curl` on the
same URL; then 2,000 files of 1 to 8 KiB, each with a `Sha256` as `make-manifest` writes, against
one `curl` fetching all 2,000 URLs in turn (one connection, as the updater fetches them). Then it
times this build's check, download and replacement of the small files one by one in its own
process (`bench/RunBench.cpp`). The whole run includes the start timer's 0.5 s."""),
    "small": ("One small file, call by call", """\
`small` lays out 2,000 files of 4 KiB in 20 folders of 100, as `run` does, and times each call
that a small file's download and install make under Wine, as the mean per file of the best of
three runs: the file system calls on their own, one `CInstallBatch::Install` of the copies, the
GET of each file from nginx on loopback with bare WinINet calls (with and without the user's
cookie jar, and on a thread started for each request, the cost a thread's start adds), through
`SendRequest` and through `DownloadFile`, against one `curl` fetching all 2,000 URLs in one
process; then one log record. It shows what the small-file goal is made of
(`bench/SmallFileBench.cpp`)."""),
    "resume": ("A download broken every 64 MiB", """\
`resume` serves the same 256 MiB file from nginx through a relay on loopback
(`tests/support/CuttingRelay`) that breaks every connection once 64 MiB of its answer have
passed, and fetches it with the download worker without a window (MD5 checked) in a Wine process
of its own; then through the same relay without breaks; best of three runs, taken in turn.
"Bytes to worker" is what the relay handed on, heads included; "bytes nginx sent" is what nginx
logged, which includes what the relay had read but never passed on when it broke a connection.
Each try asks for the rest of the copy with `Range` and `If-Range`. The goal is 1.05 of the
unbroken download's bytes or less. The same command times the speed floor (`CSpeedFloor`) over
4 million pieces, as every transfer runs it once per 512-byte piece."""),
    "close": ("Close during the check", """\
`close` is a stress run, not a timing: the real `Updater.exe`, in a fresh install each time, is
sent the close request (`WM_SYSCOMMAND` / `SC_CLOSE`) 1.5 to 3.5 s after its start, while its
check worker fetches or logs a manifest of 6,000 entries served from a loopback server in turn
in slow pieces, in quick small ones and stalled halfway. A run fails when the updater has not
ended 5 s after it started `QOVA.exe`, or when a record of its log is not whole
([design.md](design.md#how-the-process-ends))."""),
    "exit": ("How processes end", """\
`exit` is a stress run, not a timing: it starts each kind of process RUNS times, in turn, and
gives each 20 s to end; one still there then has hung, and is ended. The run fails when a process
of any kind but the first hangs or fails. The first kind is the control: two threads allocate
and free while the main thread returns into the C runtime's exit, which can hang; a run in which
it never hangs ends with a warning, since it then shows nothing. Where it waits and why the
programs end themselves instead:
[design.md, How the process ends](design.md#how-the-process-ends)."""),
    "patch": ("Delta updates", """\
`patch` compares two pairs of old and new files: `Updater.exe` built from commit `PATCH_BASE`
(31fa282 unless set, the tree before the throughput and delta work, built from its `git
archive` with today's third-party source into `build/windows/bench/updater-COMMIT/`) and this
build, both signed by the test publisher; and a 256 MiB file of random bytes against a copy
with one 4 KiB block in every hundred replaced. For each it makes the patch with `zstd
--patch-from` at the default level and at `-19`, fetches the new file with the download worker
from the test server on loopback, once whole and once through the patch (to a verified copy in
`UpdateTemp\\`, the apply and the digests of the result included), then applies the
default-level patch with `ApplyPatch` in a Wine process of its own and with `zstd -d
--patch-from` on the Linux side, best of three each. The peak resident sets include the pages
of the mapped files (both files, for the apply), which the system can drop and read back at any
time ([design.md](design.md#delta-updates))."""),
}

ORDER = ["md5", "sha256", "check", "manifest", "download", "nginx", "run", "small", "resume",
         "close", "exit", "patch"]


def write_doc(rounds, others, started, finished, load_start, load_end):
    head = command_output("git", "log", "-1", "--format=%h %s")
    dirty = command_output("git", "status", "--porcelain", "--untracked-files=no")
    lines = [
        "# Benchmarks",
        "",
        para("Written by `bash tools/bench.sh report`, which runs every benchmark below and "
             "writes this file up to its last sections, which were measured by hand and which it "
             "keeps: edit the text in `tools/bench-report.py`, not here. Every "
             "benchmark compares the updater's code, in a Wine process of its own, with a "
             "reference tool on the same machine in the same run (`close` and `exit` are stress "
             "runs instead); each one alone is `bash tools/bench.sh NAME [RUNS]`. Every ratio is "
             "a time over a time, ours over the reference's: below 1, ours is the faster. Every "
             "memory figure is the peak resident set of the Wine process, VmHWM in its Linux "
             "process's `/proc/PID/status`, read at the process's end (`tools/peak-memory.sh`): "
             "a true peak, to a MiB or two, where Wine's own peak counters can fall below an "
             "earlier reading. Loopback and Wine figures move with the machine's load: compare "
             "within one run."),
        "",
        para(f"This run: {started:%Y-%m-%d %H:%M} to {finished:%H:%M} (local time), "
             f"{(finished - started).total_seconds() / 60:.0f} minutes, on commit {head}" +
             (" with changes not committed" if dirty else "") + f". The machine: {machine()}, "
             "shared with other engineers' builds and tests. Load average (1, 5 and 15 "
             f"minutes) {' / '.join(f'{x:.2f}' for x in load_start)} at the start, "
             f"{' / '.join(f'{x:.2f}' for x in load_end)} at the end, on {os.cpu_count()} "
             "cores."),
        "",
        "## Goals",
        "",
        para("The benchmarks of the goals ran " +
             ("once" if len(rounds) == 1 else
              f"{len(rounds)} times, one round after the other, each round going once") +
             " through `sha256`, `nginx`, `run` and `manifest 1 entries`; "
             "the table below the goals gives the load around each. \"Before\" is the figure of "
             "the issue that set the goal (issue 28); the rest are this run's."),
        "",
        "| figure | before | goal | " + " | ".join(f"run {i + 1}" for i in range(len(rounds))) +
        " | met | what it measured; what held it back |",
        "| --- | --- | --- | " + " | ".join("---" for _ in rounds) + " | --- | --- |",
    ]
    for name, before, goal, unit, measured, compute in GOALS:
        results = [compute(r) for r in rounds]
        figures = [figure for figure, _ in results]
        met = [v is not None and v <= goal for v in figures]
        verdict = ("yes" if all(met) else "no" if not any(met) else
                   f"{sum(met)} of {len(met)}")
        note = measured
        if not all(met):
            reasons = [f"run {i + 1}: {why}" for i, (_, why) in enumerate(results) if why]
            note += (". Missed; " + "; ".join(reasons) if reasons else
                     ". Missed; no breakdown, a run failed")
            after = MISSED_NOTES.get(compute, lambda: "")()
            if after:
                note += ". " + after
        lines.append(f"| {name} | {before} | ≤ {goal:g}{unit} | " +
                     " | ".join(fmt(v, unit) for v in figures) + f" | {verdict} | {note} |")
    lines += ["", "| round | " + " | ".join(n for n, _ in GOAL_BENCHES) + " |",
              "| --- | " + " | ".join("---" for _ in GOAL_BENCHES) + " |"]
    for i, r in enumerate(rounds):
        lines.append(f"| {i + 1} | " + " | ".join(
            load_text(r[n]) + ("" if r[n].ok else ", failed") for n, _ in GOAL_BENCHES) + " |")
    lines.append("")

    for key in ORDER:
        title, text = SECTIONS[key]
        lines += [f"## {title}", "", text, ""]
        if key in dict(GOAL_BENCHES):
            for i, r in enumerate(rounds):
                lines.append(output_block(r[key], f", round {i + 1}"))
        for run in others:
            if run.name == key:
                lines.append(output_block(run))
    kept = kept_by_hand()  # read before the file is opened for writing, which empties it
    with open(DOC, "w") as f:
        f.write("\n".join(lines).rstrip("\n") + "\n" + kept)


# What follows this line in docs/benchmarks.md was measured by hand (a throw-away build, an
# earlier tree) and is kept as it stands by every report.
HAND_MARK = "<!-- measured by hand: bench.sh report keeps what follows as it stands -->"


def kept_by_hand():
    try:
        with open(DOC) as f:
            text = f.read()
    except OSError:
        return ""
    at = text.find(HAND_MARK)
    return "" if at < 0 else "\n" + text[at:]


def main():
    rounds_wanted = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    if rounds_wanted < 1:
        print("usage: bench.sh report [ROUNDS]", file=sys.stderr)
        return 2
    started = datetime.datetime.now()
    load_start = loadavg()
    rounds = []
    for i in range(rounds_wanted):
        rounds.append({name: run_bench(name, *args, label=f" (round {i + 1})")
                       for name, args in GOAL_BENCHES})
    others = [run_bench(name, *args) for name, args in OTHER_BENCHES]
    OTHERS.update((run.name, run) for run in others)
    write_doc(rounds, others, started, datetime.datetime.now(), load_start, loadavg())
    failed = [r.command for rd in rounds for r in rd.values() if not r.ok] + \
        [r.command for r in others if not r.ok]
    print(f"report: wrote {os.path.relpath(DOC, ROOT)}" +
          (f"; failed: {', '.join(failed)}" if failed else ""), file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
