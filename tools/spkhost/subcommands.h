// spkhost's subcommands, each in a file of its own. Each takes the arguments after its name and
// returns the process exit code (0 success, 1 a finding, 2 usage or unreadable input).
#pragma once

// spkhost cal show FILE | spkhost cal make ...
int spkhost_cal_main(int argc, char** argv);
// spkhost check-paths FILE [--amps N] [--type T]
int spkhost_check_paths(int argc, char** argv);
// spkhost timeline TRACE.jsonl OUT.json
int spkhost_timeline_main(int argc, char** argv);
// spkhost logcat FILE... [-] [--json] [--records] [--timeline OUT] [--report OUT.html]
//     [--deviation PCT] [--from-trace]
int spkhost_logcat_main(int argc, char** argv);
// spkhost dump-read FILE [--json]
int spkhost_dump_read_main(int argc, char** argv);
// spkhost replay LOG [-o SCENARIO] [--cal-out FILE] [--start N] [--speed X] [--paths XML] [--check]
int spkhost_replay_main(int argc, char** argv);
// spkhost fleet ingest|report|make ...
int spkhost_fleet_main(int argc, char** argv);
