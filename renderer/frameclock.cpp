/*
 * Times frames by pairing a GPU clock reading at the start with a timestamp query at the end, in a
 * ring of slots so that several frames can be in flight. beginFrame picks a slot and endFrame
 * closes it, so they are called in pairs; poll later turns finished queries into the last
 * full-frame time. Without GPU timestamps the CPU timer measures instead. Frame ends go into a
 * second ring, which recentRate reads.
 */
#include "renderer/frameclock.h"

#include <QOpenGLFunctions_3_3_Core>

#include <algorithm>

FrameClock::FrameClock(QOpenGLFunctions_3_3_Core &gl, Source source)
    : m_gl(gl)
    , m_context(QOpenGLContext::currentContext())
{
    // Stays 0 when the CPU source is asked for, which leads to the same path as a driver without
    // timestamp bits.
    GLint bits = 0;
    if (source == Source::GpuWhereAvailable)
        gl.glGetQueryiv(GL_TIMESTAMP, GL_QUERY_COUNTER_BITS, &bits);
    m_gpuClock = bits > 0;
    if (m_gpuClock) {
        for (Slot &slot : m_slots)
            gl.glGenQueries(1, &slot.query);
    }
    m_cpu.start();
}

FrameClock::~FrameClock()
{
    // Raw query objects: deleted only through their own context, otherwise
    // left to it.
    if (!m_gpuClock || !m_context || QOpenGLContext::currentContext() != m_context)
        return;
    for (Slot &slot : m_slots)
        m_gl.glDeleteQueries(1, &slot.query);
}

void FrameClock::beginFrame(bool full)
{
    m_current = nullptr;
    m_frameFull = full;
    m_cpuStart = m_cpu.nsecsElapsed();
    if (!m_gpuClock)
        return;
    // Collecting first may free the very slot this frame is about to take.
    poll();
    Slot &slot = m_slots[size_t(m_next)];
    if (slot.waiting)
        return; // the GPU is four frames behind: this one goes unmeasured
    GLint64 now = 0;
    m_gl.glGetInteger64v(GL_TIMESTAMP, &now);
    slot.startNs = now;
    slot.full = full;
    m_current = &slot;
}

void FrameClock::endFrame()
{
    const qint64 end = m_cpu.nsecsElapsed();
    m_ends[size_t(m_endCount % int(m_ends.size()))] = end;
    ++m_endCount;
    if (!m_gpuClock) {
        if (m_frameFull)
            m_lastFullNs = end - m_cpuStart;
        return;
    }
    // No slot was free for this frame; m_next stays put and keeps pointing at the oldest query.
    if (!m_current)
        return;
    m_gl.glQueryCounter(m_current->query, GL_TIMESTAMP);
    m_current->waiting = true;
    m_current = nullptr;
    m_next = (m_next + 1) % int(m_slots.size());
}

void FrameClock::recordFullFrame(qint64 ns)
{
    m_ends[size_t(m_endCount % int(m_ends.size()))] = m_cpu.nsecsElapsed();
    ++m_endCount;
    m_lastFullNs = ns;
}

bool FrameClock::pending() const
{
    return std::any_of(m_slots.begin(), m_slots.end(), [](const Slot &s) { return s.waiting; });
}

void FrameClock::poll()
{
    // Oldest first: the slots after the next one to be used.
    for (int k = 0; k < int(m_slots.size()); ++k) {
        Slot &slot = m_slots[size_t((m_next + k) % int(m_slots.size()))];
        if (!slot.waiting)
            continue;
        GLint available = 0;
        m_gl.glGetQueryObjectiv(slot.query, GL_QUERY_RESULT_AVAILABLE, &available);
        // Timestamps complete in the order they were issued, so later slots cannot be ready
        // either.
        if (!available)
            return;
        GLuint64 end = 0;
        m_gl.glGetQueryObjectui64v(slot.query, GL_QUERY_RESULT, &end);
        slot.waiting = false;
        if (slot.full)
            m_lastFullNs = std::max<qint64>(0, qint64(end) - slot.startNs);
    }
}

double FrameClock::recentRate() const
{
    const int stored = std::min(m_endCount, int(m_ends.size()));
    if (stored < 2)
        return 0.0;
    auto end = [this](int back) {
        return m_ends[size_t((m_endCount - 1 - back) % int(m_ends.size()))];
    };
    const qint64 last = end(0);
    // With ends at 0, 400, 800 and 1200 ms, back stops at 2 because the end at 0 is 1200 ms old; 2
    // intervals in 800 ms give 2.5 frames per second.
    int back = 1;
    while (back + 1 < stored && last - end(back + 1) <= 1000000000)
        ++back;
    const qint64 span = last - end(back);
    return span > 0 ? double(back) * 1e9 / double(span) : 0.0;
}
