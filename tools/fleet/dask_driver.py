#!/usr/bin/python3
"""The cluster half of `spkhost fleet ingest --dask SCHEDULER`.

spkhost starts this driver with Debian's /usr/bin/python3 (whose python3-distributed it needs)
and writes to its standard input the digests the database holds ("known\tSHA256") and the files
to read ("file\tPATH\tSIZE", the path with backslash, tab, newline and carriage return escaped).
The driver maps one task per file over the cluster's workers: each worker hashes its file, skips
a known one, and otherwise runs `spkhost fleet ingest --one FILE --rows`, the same reader as a
local ingest, whose output is the file's rows. The driver prints each result as it comes back,
and spkhost writes the rows into the database, one transaction per file.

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


def read_one(spkhost, path, size, known):
    """Runs on a worker: the file's rows as bytes, or a skip line for a content known already."""
    import subprocess

    digest = hashlib.sha256()
    try:
        with open(path, "rb") as f:
            for chunk in iter(lambda: f.read(1 << 20), b""):
                digest.update(chunk)
    except OSError as e:
        reason = "cannot be opened: " + (e.strerror or str(e))
        return failed_block(path, "unreadable:" + path, size, reason)
    sha = digest.hexdigest()
    if sha in known:
        return ("skip\t%s\t%d\n" % (sha, size)).encode()
    proc = subprocess.run([spkhost, "fleet", "ingest", "--one", path, "--rows", "--sha256", sha],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if proc.returncode != 0 or not proc.stdout.endswith(b"end\n"):
        why = proc.stderr.decode("utf-8", "replace").strip().splitlines()
        reason = "the worker's reader failed (exit %d)%s" % (
            proc.returncode, (": " + why[-1]) if why else "")
        return failed_block(path, sha, size, reason)
    # The reader's own high-water mark ("# peak_kib N" on its standard error): the worker's
    # rusage of a child also counts the worker's pages the child had before its exec.
    from distributed import get_worker
    worker = get_worker()
    for line in proc.stderr.decode("utf-8", "replace").splitlines():
        if line.startswith("# peak_kib "):
            worker.fleet_largest_reader_kib = max(getattr(worker, "fleet_largest_reader_kib", 0),
                                                  int(line.split()[2]))
    return proc.stdout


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
        futures = [client.submit(read_one, args.spkhost, path, size, known_on_workers,
                                 key="fleet-read-%d" % i, pure=False)
                   for i, (path, size) in enumerate(files)]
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
