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

// While set, SIGINT and SIGTERM end the process at once (exit code 128 +
// the signal, saying "caldrith: stopped by SIGTERM; nothing was written"):
// for headless stages that cannot stop between steps, such as allocating
// the framebuffers of a very large picture, and that have nothing to lose.
void setExitAtOnceOnSignal(bool atOnce);

#endif
