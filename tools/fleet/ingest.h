// `spkhost fleet ingest`: every file under the given paths into the fleet database, read in
// parallel (threads on this machine, or a Dask cluster through dask_driver.py) and written by one
// writer, one transaction per file. A file whose content is in already is skipped unread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fleet_read.h"

namespace fleet {

struct InputFile {
    std::string path;  // absolute
    uint64_t size = 0;
};

// The regular files under `paths` (folders walked, hidden entries left out), sorted by path.
// False with *error naming a path that does not exist or is no file or folder.
bool ListInputs(const std::vector<std::string>& paths, std::vector<InputFile>* files,
                std::string* error);

struct IngestOptions {
    std::string db;
    int jobs = 0;          // reading threads; 0: one per core
    bool progress = true;  // the bar, when standard error is a terminal
    // The cluster path: "local" (a LocalCluster of `dask_workers` processes on loopback) or a
    // scheduler's address; empty for threads on this machine.
    std::string dask;
    int dask_workers = 2;
    std::string python = "/usr/bin/python3";
    std::string driver;   // dask_driver.py
    std::string spkhost;  // the spkhost each worker runs
    bool worker_stats = false;
};

struct IngestResult {
    uint64_t files = 0;
    uint64_t added = 0;    // new files with the module's lines
    uint64_t quiet = 0;    // new files without a line of the module
    uint64_t skipped = 0;  // content in the database already (or twice in this run)
    uint64_t failed = 0;   // recorded with the reason they could not be read
    uint64_t bytes = 0;
    double seconds = 0;
    double writer_seconds = 0;          // of which the writer spent committing rows
    std::vector<std::string> failures;  // "PATH: reason", for the closing lines
};

// False with *error when the database cannot be opened or written, or the cluster cannot be
// reached; files that cannot be read are no error (they are in result->failures).
bool RunIngest(const std::vector<InputFile>& files, const IngestOptions& options,
               const VerdictFn& verdicts, IngestResult* result, std::string* error);

}  // namespace fleet
