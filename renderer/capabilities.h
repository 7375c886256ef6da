#ifndef CALDRITH_CAPABILITIES_H
#define CALDRITH_CAPABILITIES_H

#include <QtGlobal>

// What the renderer may use of the driver, beyond what it asks the driver
// itself. The defaults take whatever the driver offers; narrower values
// stand for a smaller or older driver (a tool that measures such a driver's
// path, a test that must reach it on this machine). Given when the renderer
// is made, and fixed from then on.
struct RendererCapabilities
{
    // The largest 3D texture side to use: 0 for the GPU's own limit; a
    // smaller positive value when that is smaller.
    int maxTextureSide = 0;
    // Compute shaders through the ARB_compute_shader extension, as on
    // drivers before OpenGL 4.3, even where the core functions exist.
    bool computeThroughExtension = false;
    // Whether the framebuffer images that slices are composited in may be
    // made (false: as a driver that refuses them).
    bool compositingImages = true;
    // Whether the smaller images of preview frames with depth of field may be
    // made (false: as a driver that refuses them).
    bool previewImages = true;
    // At most this many units of a load's GPU work (a layer uploaded, a row
    // of work groups computed) in one of its steps, as on a GPU so slow that
    // one unit fills a step's time; 0: as many as fit in the time.
    int loadStepUnits = 0;
    // Whether slices are cut to the parts of the volume that the window and
    // the opacity curve leave visible (false: every slice cuts the whole
    // box, as a renderer without the volume's intensity ranges would).
    bool skipEmptySpace = true;
    // Marches jump over the cells that cannot be seen when at least this
    // share of the cells within the seen ones' hull cannot be (0: always;
    // above 1: never). Below it the jumps' test would cost every sample
    // more than the samples it saves.
    double spaceSkipShare = 0.25;
    // Whether previews of a large volume draw a level of half its
    // resolution, prepared beside it (false: they draw the volume itself).
    bool coarserPreviews = true;
    // Whether frames without depth of field take each pixel's samples along
    // its ray in one fragment (false: slice after slice through the
    // framebuffer; the samples are the same).
    bool marchRays = true;
    // What a prepared volume may take of the GPU's memory, in bytes; 0: three
    // quarters of what the driver reports it has, where it tells, else 2 GiB. A volume larger
    // than that is shown at the finest coarser level that fits.
    qint64 gpuMemoryBudget = 0;
};

#endif
