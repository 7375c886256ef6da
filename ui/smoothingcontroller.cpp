/*
 * Holds the smoothing asked for and decides whether it can just be stored or costs a load. Both
 * kinds of request end in apply, at once or after the settling timer, and apply either writes to
 * the renderer or emits loadNeeded. Whoever starts a load must call loadStarted, as later requests
 * are compared with what was noted there.
 */
#include "ui/smoothingcontroller.h"

#include "renderer/viewstate.h"
#include "renderer/volumerenderer.h"

#include <QTimer>

namespace {

// Whether two smoothing settings give the same volume (sigma counts only
// when smoothing is on).
bool same(bool smoothA, float sigmaA, bool smoothB, float sigmaB)
{
    // With both off, sigmas of 1 and 2 count as the same.
    return smoothA == smoothB && (!smoothA || sigmaA == sigmaB);
}

} // namespace

SmoothingController::SmoothingController(VolumeRenderer *renderer, QObject *parent)
    : QObject(parent)
    , m_renderer(renderer)
    , m_settle(new QTimer(this))
    , m_smooth(renderer->smoothVolume())
    , m_sigma(renderer->gaussianSigma())
{
    m_settle->setObjectName(QStringLiteral("smoothingTimer"));
    m_settle->setSingleShot(true);
    m_settle->setInterval(settleMs);
    connect(m_settle, &QTimer::timeout, this, &SmoothingController::apply);
}

bool SmoothingController::costsALoad() const
{
    return m_renderer->volumeLoaded() || m_renderer->isLoading();
}

void SmoothingController::request(bool smooth, float sigma)
{
    m_smooth = smooth;
    m_sigma = sigma;
    if (costsALoad())
        m_settle->start();
    else
        apply();
}

void SmoothingController::requestNow(bool smooth, float sigma)
{
    m_smooth = smooth;
    m_sigma = sigma;
    m_settle->stop();
    apply();
}

void SmoothingController::apply()
{
    // Checked first: during a load the smoothing in flight counts, not that of the volume still
    // shown.
    if (m_renderer->isLoading()) {
        if (!same(m_smooth, m_sigma, m_loadSmooth, m_loadSigma))
            emit loadNeeded();
        return;
    }
    if (!m_renderer->volumeLoaded()) {
        // Only stored: the next load prepares with it.
        ViewState state = m_renderer->viewState();
        state.setSmoothing(m_smooth);
        state.setSigma(m_sigma);
        m_renderer->setViewState(state);
        return;
    }
    if (!same(m_smooth, m_sigma, m_renderer->smoothVolume(), m_renderer->gaussianSigma()))
        emit loadNeeded();
}

void SmoothingController::loadStarted()
{
    // The load takes the latest request, so a waiting one is settled.
    m_settle->stop();
    m_loadSmooth = m_smooth;
    m_loadSigma = m_sigma;
}

void SmoothingController::revert()
{
    m_settle->stop();
    m_smooth = m_renderer->smoothVolume();
    m_sigma = m_renderer->gaussianSigma();
}
