#ifndef CALDRITH_GLTESTCONTEXT_H
#define CALDRITH_GLTESTCONTEXT_H

#include "renderer/volumerenderer.h"
#include "renderer/volumerenderer_p.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QScopedPointer>
#include <QString>

// Reaches the renderer's state record; declared a friend by VolumeRenderer.
class VolumeRendererTestAccess
{
public:
    static VolumeRendererPrivate *d(VolumeRenderer &renderer) { return renderer.d; }
};

// The current context's OpenGL 3.3 functions (a context must be current).
inline QOpenGLFunctions_3_3_Core *currentGL()
{
    return QOpenGLContext::currentContext()->versionFunctions<QOpenGLFunctions_3_3_Core>();
}

// An OpenGL context with the render window's surface format, current on an
// offscreen surface, shared by the GL tests. Tests skip (with the reason) only
// when no context can be made at all.
class GLTestContext
{
public:
    GLTestContext();
    ~GLTestContext();

    // Creates the context and makes it current; false with a reason otherwise.
    bool create(QString *why);
    bool makeCurrent();
    QOpenGLContext *context() const { return m_context.data(); }
    QOpenGLFunctions_3_3_Core *gl() const { return m_gl; }

    // glGetError as text; empty when there was no error.
    QString glError() const;

private:
    QScopedPointer<QOffscreenSurface> m_surface;
    QScopedPointer<QOpenGLContext> m_context;
    QOpenGLFunctions_3_3_Core *m_gl = nullptr;
};

#define CALDRITH_REQUIRE_GL(context)                                                               \
    do {                                                                                           \
        QString why_;                                                                              \
        if (!(context).create(&why_))                                                              \
            QSKIP(qPrintable(QStringLiteral("No OpenGL context: ") + why_));                       \
    } while (false)

#define CALDRITH_NO_GL_ERROR(context)                                                              \
    do {                                                                                           \
        const QString error_ = (context).glError();                                                \
        QVERIFY2(error_.isEmpty(), qPrintable(error_));                                            \
    } while (false)

#endif
