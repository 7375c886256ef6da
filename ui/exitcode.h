#ifndef CALDRITH_EXITCODE_H
#define CALDRITH_EXITCODE_H

// Process exit codes.
enum ExitCode
{
    ExitOk = 0,
    ExitSetupFailed = 1,
    ExitBadArguments = 2,
    ExitLoadFailed = 3,
    ExitImageNotWritten = 4,
    // A run stopped by SIGINT or SIGTERM exits with 128 + the signal's number,
    // as shells report a process ended by a signal.
    ExitSignalBase = 128,
};

#endif
