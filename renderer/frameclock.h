#ifndef CALDRITH_FRAMECLOCK_H
#define CALDRITH_FRAMECLOCK_H

#include <QElapsedTimer>
#include <QOpenGLContext>
#include <QPointer>

#include <array>

class QOpenGLFunctions_3_3_Core;

// How long frames take, from the start of drawing until the GPU has finished
// them, measured without waiting for the GPU: the GPU's clock is read when a
// frame starts and a timestamp query is placed after its last command; the
// result is collected once the GPU has passed it. Also keeps when the last
// frames ended, for the rate at which frames are drawn. Owns its queries.
class FrameClock
{
public:
    // Where the times come from: the GPU's timestamps where the driver has
    // them, else the CPU's time of issuing the frame (or that always).
    enum class Source
    {
        GpuWhereAvailable,
        Cpu
    };
    // With the context current.
    explicit FrameClock(QOpenGLFunctions_3_3_Core &gl, Source source = Source::GpuWhereAvailable);
    // Whether the GPU's timestamps are used.
    bool usesGpuClock() const { return m_gpuClock; }
    ~FrameClock();
    FrameClock(const FrameClock &) = delete;
    FrameClock &operator=(const FrameClock &) = delete;

    void beginFrame(bool full);
    void endFrame();
    // A full frame drawn in steps between other work ended; its steps took
    // this long in all (measured by the caller, each step finished).
    void recordFullFrame(qint64 ns);
    // Collects the frames the GPU has finished (context current).
    void poll();
    // Whether frames wait to be collected by poll().
    bool pending() const;

    // Nanoseconds of the last full frame collected; 0 before one.
    qint64 lastFullFrameNs() const { return m_lastFullNs; }
    // Frames per second over the frames that ended in the last second (at
    // least the last two frames' interval); 0 before two frames.
    double recentRate() const;

private:
    struct Slot
    {
        GLuint query = 0;
        qint64 startNs = 0;
        bool full = false;
        bool waiting = false;
    };

    QOpenGLFunctions_3_3_Core &m_gl;
    QPointer<QOpenGLContext> m_context;
    bool m_gpuClock = false; // timestamp queries count; otherwise the CPU's time of draw
    std::array<Slot, 4> m_slots;
    int m_next = 0;
    Slot *m_current = nullptr; // measuring the frame being drawn
    bool m_frameFull = false;
    QElapsedTimer m_cpu;
    qint64 m_cpuStart = 0;
    qint64 m_lastFullNs = 0;
    std::array<qint64, 16> m_ends{}; // CPU times of the last frame ends, a ring
    int m_endCount = 0;
};

#endif
