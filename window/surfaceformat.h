#ifndef CALDRITH_SURFACEFORMAT_H
#define CALDRITH_SURFACEFORMAT_H

#include <QSurfaceFormat>

// The surface format the volume render window asks for. No version or profile
// is requested: the renderer's own requirement check judges the context.
inline QSurfaceFormat volumeRenderSurfaceFormat()
{
    QSurfaceFormat format;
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
