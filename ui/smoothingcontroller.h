#ifndef CALDRITH_SMOOTHINGCONTROLLER_H
#define CALDRITH_SMOOTHINGCONTROLLER_H

#include <QObject>

class QTimer;
class VolumeRenderer;

// The smoothing the user asks for, and the loads it costs. This is the one
// place the requested smoothing lives: the controls show it, loads are
// started with it. Without a volume the renderer just takes it; with one,
// a change is a load of the shown volume, started once the controls have
// been still for settleMs (typing "1.5" or clicking the arrows is one
// change, not several), in the background. A load in flight with other
// smoothing starts over with the new one.
class SmoothingController : public QObject
{
    Q_OBJECT

public:
    static constexpr int settleMs = 400;

    SmoothingController(VolumeRenderer *renderer, QObject *parent);

    bool smooth() const { return m_smooth; }
    float sigma() const { return m_sigma; }

    // The user changed a control: applied once the controls are still.
    void request(bool smooth, float sigma);
    // A whole view was set: applied at once.
    void requestNow(bool smooth, float sigma);
    // A load starts with the requested smoothing.
    void loadStarted();
    // Back to the smoothing the shown volume was prepared with (a load was
    // cancelled); nothing waits any more.
    void revert();

signals:
    // The requested smoothing needs a load: the one in flight again, or the
    // shown volume prepared again. Loads read smooth() and sigma().
    void loadNeeded();

private:
    void apply();
    bool costsALoad() const;

    VolumeRenderer *m_renderer;
    QTimer *m_settle;
    bool m_smooth;
    float m_sigma;
    // The smoothing of the load in flight (meaningful while one runs).
    bool m_loadSmooth = true;
    float m_loadSigma = 0.0f;
};

#endif
