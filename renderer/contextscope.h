#ifndef CALDRITH_CONTEXTSCOPE_H
#define CALDRITH_CONTEXTSCOPE_H

#include <QOpenGLContext>

// Makes a context current for a scope and afterwards puts back whatever was
// current before (a load can start inside a frame, which goes on drawing).
class ContextScope
{
public:
    ContextScope(QOpenGLContext *context, QSurface *surface)
        : m_context(context)
        , m_previous(QOpenGLContext::currentContext())
        , m_previousSurface(m_previous ? m_previous->surface() : nullptr)
    {
        if (m_previous == context) {
            m_current = true;
            return;
        }
        m_changed = true;
        m_current = context && surface && context->makeCurrent(surface);
    }
    ~ContextScope()
    {
        if (!m_changed)
            return;
        if (m_previous && m_previousSurface)
            m_previous->makeCurrent(m_previousSurface);
        else if (m_context && QOpenGLContext::currentContext() == m_context)
            m_context->doneCurrent();
    }
    ContextScope(const ContextScope &) = delete;
    ContextScope &operator=(const ContextScope &) = delete;
    bool isCurrent() const { return m_current; }

private:
    QOpenGLContext *m_context;
    QOpenGLContext *m_previous;
    QSurface *m_previousSurface;
    bool m_changed = false;
    bool m_current = false;
};

#endif
