#ifndef CALDRITH_SURFACEFORMAT_H
#define CALDRITH_SURFACEFORMAT_H

#include <QSurfaceFormat>

// The surface format the volume render window asks for. No version or profile
// is requested: the renderer's own requirement check judges the context.
// debug: a debug context, whose driver sends its messages (GL_KHR_debug) to
// the log (--verbose).
inline QSurfaceFormat volumeRenderSurfaceFormat(bool debug = false)
{
    QSurfaceFormat format;
    if (debug)
        format.setOption(QSurfaceFormat::DebugContext);
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    format.setRedBufferSize(8);
    format.setGreenBufferSize(8);
    format.setBlueBufferSize(8);
    format.setAlphaBufferSize(8);
    format.setSamples(16);
    format.setDepthBufferSize(24);
    return format;
}

#endif
