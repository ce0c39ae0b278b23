#!/usr/bin/python3
"""The cluster half of `spkhost fleet ingest --dask SCHEDULER`.

spkhost starts this driver with Debian's /usr/bin/python3 (whose python3-distributed it needs)
and writes to its standard input the digests the database holds ("known\tSHA256") and the files
to read ("file\tPATH\tSIZE", the path with backslash, tab, newline and carriage return escaped).
The driver maps tasks of a few files each over the cluster's workers: each worker hashes its
files, skips the known ones, and runs `spkhost fleet ingest --rows --one FILE --sha256 HEX ...`
on the others, the same reader as a local ingest, whose output is each file's rows. The driver
prints each result as it comes back, and spkhost writes the rows into the database, one
transaction per file.

--scheduler local starts a LocalCluster of --workers processes on the loopback interface; any
other value is the address of a running scheduler (`dask scheduler`), whose workers (`dask
worker ADDRESS`) must see the files under the same paths and have spkhost at the same path.
"""

import argparse
import hashlib
import sys


def unescape(text):
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            i += 1
            out.append({"\\": "\\", "t": "\t", "n": "\n", "r": "\r"}.get(text[i], text[i]))
        else:
            out.append(c)
        i += 1
    return "".join(out)


def escape(text):
    return (text.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")
            .replace("\r", "\\r"))


def failed_block(path, digest, size, reason):
    """A failed file's rows, as spkhost prints them for a file it cannot read."""
    fields = ["t" + digest, "t" + escape(path), "i%d" % size, "t", "tfailed",
              "t" + escape(reason), "t" + escape(path), "t", "t", "t", "t", "t", "i0", "i0", "i0"]
    return ("file\t" + "\t".join(fields) + "\nend\n").encode()


def run_reader(spkhost, batch):
    """One spkhost for a batch of (path, size, sha) whose rows it prints in order."""
    import subprocess

    args = [spkhost, "fleet", "ingest", "--rows"]
    for path, _, sha in batch:
        args += ["--one", path, "--sha256", sha]
    proc = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    ends = proc.stdout.split(b"\n").count(b"end")
    ok = proc.returncode == 0 and ends == len(batch) and proc.stdout.endswith(b"end\n")
    return ok, proc


def read_batch(spkhost, files, known):
    """Runs on a worker: each file's rows as bytes, or a skip line for a content known already.

    One spkhost reads the whole batch (a process start per file would cost more than reading a
    small file); when it fails, each file is read alone, so that one bad file names itself."""
    from distributed import get_worker

    out = []
    todo = []
    for path, size in files:
        digest = hashlib.sha256()
        try:
            with open(path, "rb") as f:
                for chunk in iter(lambda: f.read(1 << 20), b""):
                    digest.update(chunk)
        except OSError as e:
            reason = "cannot be opened: " + (e.strerror or str(e))
            out.append(failed_block(path, "unreadable:" + path, size, reason))
            continue
        sha = digest.hexdigest()
        if sha in known:
            out.append(("skip\t%s\t%d\n" % (sha, size)).encode())
        else:
            todo.append((path, size, sha))
    runs = []
    if todo:
        ok, proc = run_reader(spkhost, todo)
        if ok:
            out.append(proc.stdout)
            runs.append(proc)
        else:
            for item in todo:
                ok, proc = run_reader(spkhost, [item])
                runs.append(proc)
                if ok:
                    out.append(proc.stdout)
                    continue
                why = proc.stderr.decode("utf-8", "replace").strip().splitlines()
                why = [w for w in why if not w.startswith("# peak_kib ")]
                reason = "the worker's reader failed (exit %d)%s" % (
                    proc.returncode, (": " + why[-1]) if why else "")
                out.append(failed_block(item[0], item[2], item[1], reason))
    # The reader's own high-water mark ("# peak_kib N" on its standard error): the worker's
    # rusage of a child also counts the worker's pages the child had before its exec.
    worker = get_worker()
    for proc in runs:
        for line in proc.stderr.decode("utf-8", "replace").splitlines():
            if line.startswith("# peak_kib "):
                worker.fleet_largest_reader_kib = max(
                    getattr(worker, "fleet_largest_reader_kib", 0), int(line.split()[2]))
    return b"".join(out)


def largest_reader(dask_worker):
    """Runs on a worker: the largest resident set of a reader it ran, in KiB."""
    return getattr(dask_worker, "fleet_largest_reader_kib", 0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scheduler", required=True)
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--spkhost", required=True)
    parser.add_argument("--stats", action="store_true")
    args = parser.parse_args()

    known = set()
    files = []
    for line in sys.stdin.buffer.read().decode("utf-8", "surrogateescape").splitlines():
        kind, _, rest = line.partition("\t")
        if kind == "known":
            known.add(rest)
        elif kind == "file":
            path, _, size = rest.rpartition("\t")
            files.append((unescape(path), int(size)))

    from distributed import Client, LocalCluster, as_completed

    if args.scheduler == "local":
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               host="127.0.0.1", dashboard_address=None)
        client = Client(cluster)
    else:
        cluster = None
        client = Client(args.scheduler)
    out = sys.stdout.buffer
    try:
        # Sent to every worker once, not with each task.
        known_on_workers = client.scatter({"fleet-known": frozenset(known)},
                                          broadcast=True)["fleet-known"]
        # Batches of a few files, at least eight per worker so that a slow one does not hold
        # the end of the run.
        workers = max(1, len(client.scheduler_info().get("workers", {})) or args.workers)
        per_task = max(1, min(16, len(files) // (8 * workers)))
        batches = [files[i:i + per_task] for i in range(0, len(files), per_task)]
        futures = [client.submit(read_batch, args.spkhost, batch, known_on_workers,
                                 key="fleet-read-%d" % i, pure=False)
                   for i, batch in enumerate(batches)]
        for future in as_completed(futures):
            out.write(future.result())
            out.flush()
            future.release()
        if args.stats:
            for worker, kib in sorted(client.run(largest_reader).items()):
                print("fleet ingest: worker %s: largest reader %.1f MiB" % (worker, kib / 1024),
                      file=sys.stderr)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
