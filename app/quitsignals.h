#ifndef CALDRITH_QUITSIGNALS_H
#define CALDRITH_QUITSIGNALS_H

// Makes SIGINT and SIGTERM end the event loop normally (exit code 0), so that
// Ctrl+C in a terminal or a session manager's terminate request still runs
// the orderly shutdown: the log is closed and GL objects are released.
void quitOnTerminationSignals();

// The number of the first SIGINT or SIGTERM received since
// quitOnTerminationSignals(), or 0. Runs without an event loop (snapshots,
// benchmarks) poll this between steps to stop promptly.
int terminationSignal();

#endif
