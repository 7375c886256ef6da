/*
 * Runs the frame loop of an OpenGL window on Qt's event queue. renderLater() posts an update
 * request, event() turns it into renderNow(), and that sets up the context if needed, calls the
 * subclass's render() and swaps the buffers. An exposure calls renderNow() directly. The flags
 * keep requests from piling up, block a second set-up during the first, and stop drawing after a
 * failed one.
 */
#include "window/glwindow.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QOpenGLContext>

GLWindow::GLWindow()
    : QWindow(static_cast<QWindow *>(nullptr))
    , initFailed(false)
    , context(nullptr)
    , updatePending(false)
    , animating(false)
    , initializing(false)
{
    setSurfaceType(QSurface::OpenGLSurface);
}

GLWindow::~GLWindow() = default;

QSurfaceFormat GLWindow::format() const
{
    return context ? context->format() : requestedFormat();
}

bool GLWindow::initialize()
{
    return true;
}

bool GLWindow::render()
{
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    return true;
}

void GLWindow::setAnimating(bool animating)
{
    this->animating = animating;
    if (animating)
        renderLater();
}

void GLWindow::renderLater()
{
    // Several requests before the next event become one frame.
    if (updatePending)
        return;
    updatePending = true;
    QCoreApplication::postEvent(this, new QEvent(QEvent::UpdateRequest));
}

void GLWindow::renderNow()
{
    // The set-up guard also stops re-entry from a nested event loop, for
    // example a message box opened while initialize() runs.
    if (initFailed || initializing || !isExposed())
        return;

    bool needsInitialize = false;
    if (!context) {
        initializing = true;
        qDebug() << "GLWindow requires initialization";
        qDebug() << "Desired surface format: " << requestedFormat();
        context = new QOpenGLContext(this);
        context->setFormat(requestedFormat());
        if (!context->create()) {
            qCritical() << "OpenGL context creation failed";
            initFailed = true;
            emit initializeFailed(
                tr("OpenGL context creation has failed. Caldrith can not be used."));
            return;
        }
        qDebug() << "OpenGL context created";
        qDebug() << "Actual surface format: " << context->format();
        needsInitialize = true;
    }

    if (!context->makeCurrent(this)) {
        qDebug() << "Frame skipped: the OpenGL context cannot be made current on the window";
        // Without dropping the context, the next call would find one and skip initialize();
        // without clearing the flag, the guard at the top would refuse every later call.
        if (needsInitialize) { // set up at the next exposure instead
            delete context;
            context = nullptr;
            initializing = false;
        }
        return;
    }

    if (needsInitialize) {
        // Resolves the GL entry points, which needs the current context, and comes first so that
        // initialize() can already use them.
        initializeOpenGLFunctions();
        initFailed = !initialize();
        if (initFailed) {
            qCritical() << "initialize returned error";
            return;
        }
        initializing = false;
    }

    // A frame that goes on later asks for its own next turn.
    if (!render())
        return;
    context->swapBuffers(this);
    if (animating)
        renderLater();
}

bool GLWindow::event(QEvent *event)
{
    if (event->type() == QEvent::UpdateRequest) {
        // Cleared before drawing, so that a renderLater() made during renderNow() posts a new
        // event; otherwise an animation would stop after one frame.
        updatePending = false;
        renderNow();
        return true;
    }
    return QWindow::event(event);
}

void GLWindow::exposeEvent(QExposeEvent *)
{
    if (isExposed())
        renderNow();
}
