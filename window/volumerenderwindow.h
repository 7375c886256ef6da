#ifndef CALDRITH_VOLUMERENDERWINDOW_H
#define CALDRITH_VOLUMERENDERWINDOW_H

#include "window/glwindow.h"

#include <QImage>
#include <QPointF>

#include <memory>

class QOpenGLFramebufferObject;

class VolumeRenderer;

// The OpenGL window that shows the volume: owns the renderer, sets it up on
// first exposure (preparing a volume read before that), follows resizes,
// draws the requested frames, and turns mouse drags and the wheel into
// turns, pans, light direction, zoom and crop handles' moves.
class VolumeRenderWindow : public GLWindow
{
    Q_OBJECT

public:
    explicit VolumeRenderWindow(VolumeRenderer *renderer);
    ~VolumeRenderWindow() override;

    VolumeRenderer *renderer() const { return m_renderer; }
    // The renderer has been set up and frames can be drawn.
    bool isReady() const { return m_ready; }

    bool initialize() override;
    // A preview, or the next step of a full frame (true once it is complete).
    bool render() override;
    // About how long one step of a full frame may keep the window from
    // answering.
    static constexpr qint64 stepBudgetNs = 35'000'000;

    // Draws a full frame of the current view at this size off screen, as
    // --snapshot does, in steps between events as the window's own full
    // frames (the window shows what it showed meanwhile), reporting
    // imageProgress; imageFinished hands the picture over (top row first,
    // RGBA), or a null image with why (empty when cancelled). False, with
    // error set, when the view is not set up, an image is being drawn or
    // the size cannot be drawn.
    bool startImage(const QSize &size, QString *error);
    // Stops the image being drawn: imageFinished with a null image follows.
    void cancelImage();
    bool isDrawingImage() const { return bool(m_image); }
    // The size of the window's frames in pixels.
    QSize pixelSize() const;
    // The driver's debug messages in the log (--verbose): a debug context,
    // and the renderer's debug logging once set up. Before the window is
    // first shown.
    void setGLDebugLogging(bool on);

signals:
    // Emitted once, after the renderer has been set up.
    void ready();
    void imageProgress(double fraction);
    void imageFinished(const QImage &image, const QString &error);

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private slots:
    void rendererWantsDraw();
    void imageStep();

private:
    void updateViewport();
    // The image's end: the window's own frames again.
    void endImage(const QImage &image, const QString &error);

    VolumeRenderer *m_renderer;
    QPointF m_lastMousePosition;
    int m_cropFace = -1; // the crop handle a left drag moves
    bool m_ready = false;
    bool m_debugLogging = false;
    quint64 m_volumesShown = 0; // the first frame of each new volume is logged
    std::unique_ptr<QOpenGLFramebufferObject> m_image; // the image being drawn
    QSize m_imageSize;
};

#endif
