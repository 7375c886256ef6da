#ifndef CALDRITH_GLWINDOW_H
#define CALDRITH_GLWINDOW_H

#include <QOpenGLFunctions>
#include <QWindow>

class QOpenGLContext;

// A top-level OpenGL window that creates its context the first time it is
// exposed, initialises its subclass once and then renders on request, once per
// request or continuously. A failed set-up is reported through
// initializeFailed and leaves the window inert.
class GLWindow : public QWindow, public QOpenGLFunctions
{
    Q_OBJECT

public:
    GLWindow();
    ~GLWindow() override;

    // The context's format once it exists, the requested one before.
    QSurfaceFormat format() const override;

    // Called once with the context current; false ends rendering for good.
    virtual bool initialize();
    // Draws into the current context; true when a frame is complete and is
    // shown (false: the frame goes on later, what is shown stays).
    virtual bool render();

    QOpenGLContext *glContext() const { return context; }
    bool isAnimating() const { return animating; }

signals:
    void initializeFailed(const QString &error);

public slots:
    void setAnimating(bool animating);
    void renderLater();
    void renderNow();

protected:
    bool event(QEvent *event) override;
    void exposeEvent(QExposeEvent *event) override;

private:
    bool initFailed;
    QOpenGLContext *context;
    bool updatePending;
    bool animating;
    bool initializing;
};

#endif
