/*
 * Lets the user pick or play the frames of a series and keeps at most one frame awaited. The
 * slider, playback and requestFrame all end in request, which emits frameRequested; the owner
 * answers with showFrame or frameFailed. Until then m_requested holds the frame and tick asks for
 * nothing more. The running timer itself is the playing state.
 */
#include "ui/timeseriescontrols.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QSettings>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace {
const QString rateKey = QStringLiteral("timeSeries/rate");
const QString loopKey = QStringLiteral("timeSeries/loop");
constexpr double defaultRate = 5.0;
} // namespace

TimeSeriesControls::TimeSeriesControls(QWidget *parent)
    : QGroupBox(tr("Time"), parent)
    , m_slider(new QSlider(Qt::Horizontal, this))
    , m_label(new QLabel(this))
    , m_play(new QToolButton(this))
    , m_rate(new QDoubleSpinBox(this))
    , m_loop(new QCheckBox(tr("Loop"), this))
{
    setObjectName(QStringLiteral("timeSeriesControls"));
    m_slider->setObjectName(QStringLiteral("frameSlider"));
    m_slider->setToolTip(tr("The frame of the time series shown"));
    m_label->setObjectName(QStringLiteral("frameLabel"));
    m_play->setObjectName(QStringLiteral("playButton"));
    m_play->setCheckable(true);
    m_play->setToolTip(tr("Play the frames one after another at the rate"));
    m_rate->setObjectName(QStringLiteral("frameRateSpinBox"));
    m_rate->setRange(0.1, 60.0);
    m_rate->setDecimals(1);
    m_rate->setSingleStep(1.0);
    m_rate->setSuffix(tr(" frames/s"));
    m_rate->setToolTip(tr("Frames per second while playing"));
    m_loop->setObjectName(QStringLiteral("loopCheckBox"));
    m_loop->setToolTip(tr("Start again from the first frame after the last"));

    auto *layout = new QGridLayout(this);
    layout->addWidget(m_slider, 0, 0, 1, 3);
    layout->addWidget(m_label, 1, 0, 1, 3);
    layout->addWidget(m_play, 2, 0);
    layout->addWidget(m_rate, 2, 1);
    layout->addWidget(m_loop, 2, 2);

    const QSettings settings;
    // Stored text that is no number reads as 0 and becomes 0.1, so the division below never meets
    // zero. The values are set before the connections, so reading them does not write them back.
    m_rate->setValue(std::clamp(settings.value(rateKey, defaultRate).toDouble(), 0.1, 60.0));
    m_loop->setChecked(settings.value(loopKey, true).toBool());
    m_timer.setTimerType(Qt::PreciseTimer);
    // 5 frames/s give 200 ms, 60 give 17 ms.
    m_timer.setInterval(int(std::lround(1000.0 / m_rate->value())));

    connect(m_slider, &QSlider::valueChanged, this, [this](int frame) { request(frame); });
    connect(m_play, &QToolButton::toggled, this, &TimeSeriesControls::setPlaying);
    connect(m_rate, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, [this](double r) {
        m_timer.setInterval(int(std::lround(1000.0 / r)));
        QSettings().setValue(rateKey, r);
    });
    connect(m_loop, &QCheckBox::toggled, this, [](bool on) { QSettings().setValue(loopKey, on); });
    connect(&m_timer, &QTimer::timeout, this, &TimeSeriesControls::tick);
    // Gives the button its text; nothing was playing, so no signal goes out. The empty series then
    // hides the group.
    setPlaying(false);
    setSeries(0, 0.0, QString());
}

void TimeSeriesControls::setSeries(int frames, double interval, const QString &unit)
{
    setPlaying(false);
    m_frames = frames;
    m_interval = interval;
    m_unit = unit;
    m_shown = 0;
    // A frame still awaited belongs to the old series.
    m_requested = -1;
    {
        // A new range or value would otherwise look like the user moving the slider and ask for a
        // frame.
        const QSignalBlocker blocker(m_slider);
        m_slider->setRange(0, std::max(frames - 1, 0));
        m_slider->setValue(0);
    }
    updateLabel();
    setVisible(frames > 1);
}

bool TimeSeriesControls::isPlaying() const
{
    return m_timer.isActive();
}

double TimeSeriesControls::rate() const
{
    return m_rate->value();
}

bool TimeSeriesControls::loops() const
{
    return m_loop->isChecked();
}

void TimeSeriesControls::setRate(double framesPerSecond)
{
    m_rate->setValue(framesPerSecond);
}

void TimeSeriesControls::setLoop(bool on)
{
    m_loop->setChecked(on);
}

void TimeSeriesControls::setPlaying(bool on)
{
    // With fewer than two frames a click on Play is undone: the button is unchecked again below.
    on = on && m_frames > 1;
    {
        // The button's toggled signal leads back into this method.
        const QSignalBlocker blocker(m_play);
        m_play->setChecked(on);
    }
    m_play->setText(on ? tr("Pause") : tr("Play"));
    if (on == m_timer.isActive())
        return;
    if (on) {
        // Played to the end without looping: playing again starts over.
        if (m_shown == m_frames - 1 && !loops())
            request(0);
        m_timer.start();
    } else {
        m_timer.stop();
    }
    emit playingChanged(on);
}

void TimeSeriesControls::showFrame(int frame)
{
    m_shown = frame;
    // Only the awaited frame ends the wait: if 3 arrives while 7 is asked for, 7 stays awaited.
    if (m_requested == frame)
        m_requested = -1;
    {
        const QSignalBlocker blocker(m_slider);
        m_slider->setValue(frame);
    }
    updateLabel();
}

void TimeSeriesControls::frameFailed(int frame)
{
    // A failure of a frame that a later request has replaced changes nothing.
    if (m_requested != frame)
        return;
    m_requested = -1;
    setPlaying(false);
    showFrame(m_shown);
}

void TimeSeriesControls::tick()
{
    if (m_requested >= 0)
        return; // the last frame asked for is not ready yet
    // Counted from the frame shown: after the last of 10, index 9, the next would be 10, which
    // becomes 0 when looping.
    int next = m_shown + 1;
    if (next >= m_frames) {
        if (!loops()) {
            setPlaying(false);
            return;
        }
        next = 0;
    }
    request(next);
}

void TimeSeriesControls::requestFrame(int frame)
{
    if (frame < 0 || frame >= m_frames)
        return;
    {
        // The slider moves silently, so the request below is the only one.
        const QSignalBlocker blocker(m_slider);
        m_slider->setValue(frame);
    }
    request(frame);
}

void TimeSeriesControls::request(int frame)
{
    if (frame == m_shown && m_requested < 0)
        return;
    // Going back to the shown frame while another is awaited is still announced, but leaves
    // nothing to wait for: with 3 shown and 7 asked for, asking for 3 sets -1. This is set before
    // the signal, because a slot may call showFrame at once and its clearing must come last.
    m_requested = frame == m_shown ? -1 : frame;
    emit frameRequested(frame);
}

void TimeSeriesControls::updateLabel()
{
    // Frames count from 1 here but time from 0: index 3 of 10 at an interval of 2.5 s reads "Frame
    // 4 of 10 (t = 7.5 s)".
    QString text = tr("Frame %1 of %2").arg(m_shown + 1).arg(m_frames);
    if (m_interval > 0.0) {
        text += tr(" (t = %1%2)")
                    .arg(m_shown * m_interval, 0, 'g', 6)
                    .arg(m_unit.isEmpty() ? QString() : QLatin1Char(' ') + m_unit);
    }
    m_label->setText(text);
}
