#ifndef CALDRITH_HEADLESS_H
#define CALDRITH_HEADLESS_H

struct LaunchOptions;
class ViewState;

// Renders without a window, for --snapshot and --benchmark: sets the view,
// loads the volume, draws with the same renderer as the viewer, writes the
// image and/or prints the timings as one line of JSON. Returns the process exit code; errors go
// to standard error.
int runHeadless(const LaunchOptions &options, const ViewState &view);

#endif
