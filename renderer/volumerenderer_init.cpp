// GL set-up of the renderer: requirement check, diagnostics, shader programs,
// buffers and framebuffers.

#include "renderer/volumerenderer.h"

#include "renderer/volumerenderer_p.h"

#include <QDebug>
#include <QOpenGLDebugMessage>

void VolumeRenderer::processLogMessage(const QOpenGLDebugMessage &msg)
{
    qWarning() << "GL error: " << msg;
}
