/*
 * Turns the bytes of a volume into the 3D textures its slices are drawn from, using compute
 * shaders. create() asks the driver what it can hold and builds the shader variants; start() then
 * checks the data against those limits, splits it into bricks and returns a Job. Repeated step()
 * calls take each brick through uploading, optional smoothing and gradients, a step being either
 * one texture allocation or a bounded piece of work. The job's stage, its count of units done and
 * the brick index carry the state between steps. Done is reached after success and failure alike,
 * so the outcome's ok tells them apart. The GL context must be current in all of this.
 */
#include "renderer/volumepreprocessor.h"

#include "renderer/gaussiankernel.h"
#include "renderer/glcompute.h"
#include "renderer/globjects.h"
#include "renderer/glstate.h"
#include "renderer/textureunits.h"
#include "volume/volumelevels.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QOpenGLContext>

#include <algorithm>
#include <cmath>

namespace {

// A 3D texture with one mip level and the given format, storage not yet allocated.
VolumeTexture makeTexture(QOpenGLTexture::TextureFormat format, int w, int h, int d)
{
    // The texture object exists in GL after create(), but its format, size and level count can
    // only be chosen while it has no storage, so all of them are set here before a caller
    // allocates.
    auto texture = std::make_unique<QOpenGLTexture>(QOpenGLTexture::Target3D);
    texture->create();
    texture->setMipLevels(1);
    texture->setMipLevelRange(0, 0);
    texture->setSize(w, h, d);
    texture->setFormat(format);
    return texture;
}

// An intermediate of the preprocessing: one channel, read and written as
// an image.
VolumeTexture makeIntermediateTexture(QOpenGLTexture::TextureFormat format, int w, int h, int d)
{
    auto texture = makeTexture(format, w, h, d);
    texture->setMinMagFilters(QOpenGLTexture::Nearest, QOpenGLTexture::Nearest);
    return texture;
}

// Allocates a texture's storage; error receives what GL reported.
bool allocateStorage(QOpenGLFunctions_3_3_Core &gl, QOpenGLTexture &texture, GLenum &error)
{
    // Errors of earlier calls must not be taken for this allocation's.
    globjects::clearErrors(gl);
    texture.allocateStorage();
    error = gl.glGetError();
    // GL's error is asked for as well as Qt's flag: a driver out of memory reports it through
    // glGetError.
    return error == GL_NO_ERROR && texture.isStorageAllocated();
}

// Says (and logs) that a texture could not be allocated.
QString allocationFailure(const QOpenGLTexture &texture, const char *what, GLenum error)
{
    // The error is printed as four hexadecimal digits: GL_OUT_OF_MEMORY appears as 0x0505.
    const QString text =
        QStringLiteral("Could not allocate the %1 texture of %2x%3x%4 voxels (GL error 0x%5); "
                       "the volume is too large for this GPU")
            .arg(QLatin1String(what))
            .arg(texture.width())
            .arg(texture.height())
            .arg(texture.depth())
            .arg(error, 4, 16, QLatin1Char('0'));
    qWarning().noquote() << text;
    return text;
}

// The GPU's memory as the driver reports it (NVIDIA's and AMD's
// extensions), in bytes; 0 where it does not tell.
qint64 reportedMemory(QOpenGLFunctions_3_3_Core &gl)
{
    const QOpenGLContext *context = QOpenGLContext::currentContext();
    if (!context)
        return 0;
    // Four values because the ATI query writes four integers, where the NVIDIA one writes a single
    // one; the first is used in both cases. With neither extension they stay zero, which gives the
    // "not told" answer.
    GLint values[4] = {0, 0, 0, 0};
    globjects::clearErrors(gl);
    if (context->hasExtension(QByteArrayLiteral("GL_NVX_gpu_memory_info"))) {
        constexpr GLenum dedicatedKb = 0x9047; // GPU_MEMORY_INFO_DEDICATED_VIDMEM_NVX
        gl.glGetIntegerv(dedicatedKb, values);
    } else if (context->hasExtension(QByteArrayLiteral("GL_ATI_meminfo"))) {
        constexpr GLenum textureFreeKb = 0x87FC; // TEXTURE_FREE_MEMORY_ATI
        gl.glGetIntegerv(textureFreeKb, values);
    }
    if (gl.glGetError() != GL_NO_ERROR)
        return 0;
    // The drivers answer in KiB. Widening before the multiplication matters: 8 GiB is 8388608 KiB,
    // whose byte count no longer fits 32 bits.
    return qint64(std::max(values[0], 0)) * 1024;
}

// The most bytes one 3D texture of the GPU holds, as its proxy textures
// answer (16-bit texels at the largest side, the most layers that pass),
// with room to spare; 0 where the largest side's cube passes (the sides are the limit) or the
// driver does not answer.
qint64 largestTextureBytes(QOpenGLFunctions_3_3_Core &gl, GLint side)
{
    // Finds the largest layer count by bisection. With a side of 2048 and 512 layers passing, the
    // texture would hold 2048 * 2048 * 512 * 2 bytes = 4 GiB, and 3 GiB is returned. The proxy
    // target only asks whether a texture would be accepted; no memory is allocated for the trials.
    if (side <= 0)
        return 0;
    globjects::clearErrors(gl);
    // Latches to false at the first GL error, so one unanswered trial makes the whole result 0
    // even if later ones seem to pass.
    bool answered = true;
    const auto passes = [&](GLint layers) {
        gl.glTexImage3D(GL_PROXY_TEXTURE_3D, 0, GL_R16, side, side, layers, 0, GL_RED,
                        GL_UNSIGNED_SHORT, nullptr);
        // A refused proxy texture reports a width of 0 and raises no error, which is how a refusal
        // differs from a driver that does not answer.
        GLint width = 0;
        gl.glGetTexLevelParameteriv(GL_PROXY_TEXTURE_3D, 0, GL_TEXTURE_WIDTH, &width);
        answered = answered && gl.glGetError() == GL_NO_ERROR;
        return width > 0;
    };
    if (passes(side) || !answered)
        return 0;
    // Passing layers below, failing ones above.
    GLint pass = 0, fail = side;
    // The full side has failed already, so the answer lies in [pass, fail). Each trial halves that
    // gap and the loop ends with the two adjacent; pass stays 0 when not even one layer is
    // accepted.
    while (fail - pass > 1) {
        const GLint mid = pass + (fail - pass) / 2;
        (passes(mid) ? pass : fail) = mid;
    }
    // A quarter below it: a driver pads rows and layers its own way, more
    // for other shapes than this one's.
    return answered && pass > 0 ? qint64(side) * side * pass * 2 / 4 * 3 : 0;
}

// The image format a pass declares for what it reads, as a define.
QByteArray sourceDefine(VolumePreprocessor::Source source)
{
    // Indexed by the enum's value, as is the table in sourceFormat: the order of both must follow
    // Source, and the two must agree, since the format bound to an image unit has to match the one
    // the shader declares.
    static const char *const names[] = {"r8", "r16", "r32f"};
    return QByteArray("#define SOURCE ") + names[source] + '\n';
}

GLenum sourceFormat(VolumePreprocessor::Source source)
{
    static const GLenum formats[] = {GL_R8, GL_R16, GL_R32F};
    return formats[source];
}

} // namespace

namespace preprocessing {

// Gives the part of the type's range that the data uses, and the bits that stand for it. For 12
// bits stored in USHORT: 4096 / 65536 = 0.0625, bitsUsed 12. A bit count of zero or less, or one
// that fills the type or exceeds it, gives a scale of 1 and the type's own 16 or 8 bits.
float intensityScale(VolumeDataType type, int actualBits, quint8 &bitsUsed)
{
    const int typeBits = type == USHORT ? 16 : 8;
    if (actualBits > 0 && actualBits < typeBits) {
        bitsUsed = quint8(actualBits);
        return float(std::pow(2.0, actualBits) / std::pow(2.0, typeBits));
    }
    bitsUsed = quint8(typeBits);
    return 1.0f;
}

// Groups of 8 voxels, rounded up so that a partial group at the edge is still dispatched: 96
// voxels need 12 groups, 100 need 13. The 64-bit sum keeps the + 7 from overflowing.
GLuint workGroups(int voxels)
{
    return GLuint((qint64(voxels) + 7) / 8);
}

// Predicts how many units fit the budget from the cost of the last step's. With 100 ms to spend
// and 2 ms a unit, 50 would fit; after a step of 5 units the growth limit allows 20. An unmeasured
// cost (0) gives one unit, as a trial.
qint64 unitsForBudget(qint64 budgetNs, qint64 unitNs, qint64 lastUnits, qint64 remaining)
{
    qint64 units = 1;
    if (unitNs > 0) {
        units = budgetNs / unitNs;
        // One quick measurement may not be typical, so a step grows to at most four times the one
        // before.
        if (lastUnits > 0)
            units = std::min(units, lastUnits * 4);
    }
    // At least one unit, even if it costs more than the budget, or the load would never advance.
    // The inner max keeps the upper bound from falling below the lower one.
    return std::clamp<qint64>(units, 1, std::max<qint64>(remaining, 1));
}

// Turns a run of work group rows, counted through the volume, into one box that a single dispatch
// can cover, so it may cover fewer than wanted. With gy = 13, first = 30 and wanted = 40, it
// starts at layer 2, row 4 and takes the 9 rows left there; the next call, from 39, takes 3 whole
// layers (39 rows). gy must not be 0.
DispatchRange dispatchRange(qint64 first, qint64 wanted, GLuint gy)
{
    DispatchRange range;
    range.baseZ = GLuint(first / gy);
    range.baseY = GLuint(first % gy);
    // Whole layers are possible only from a layer's first row; otherwise the box would leave out
    // the rows before baseY in the layers after the first.
    if (range.baseY == 0 && wanted >= qint64(gy)) {
        range.rows = gy;
        range.layers = GLuint(wanted / gy);
    } else {
        range.rows = GLuint(std::min<qint64>(wanted, gy - range.baseY));
        range.layers = 1;
    }
    return range;
}

} // namespace preprocessing

VolumePreprocessor::~VolumePreprocessor() = default;

VolumePreprocessor::VolumePreprocessor(QOpenGLFunctions_3_3_Core &gl,
                                       const RendererCapabilities &capabilities)
    : m_gl(gl)
    , m_sizeLimit(capabilities.maxTextureSide)
    , m_stepUnits(capabilities.loadStepUnits)
    , m_capabilityBudget(capabilities.gpuMemoryBudget)
{
}

// Needed before start() and limits(), which rely on what is measured here. Shader variants are
// compiled for the combinations a job can select, and the first that fails to build ends the
// set-up with its message in error.
bool VolumePreprocessor::create(const ShaderBuilder &shaders, QString &error)
{
    m_gl.glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &m_gpuSizeLimit);
    m_driverMemory = reportedMemory(m_gl);
    m_gpuTextureBytes = largestTextureBytes(m_gl, m_gpuSizeLimit);
    qDebug() << "Largest 3D texture:" << m_gpuSizeLimit << "per side," << m_gpuTextureBytes
             << "bytes (0: no limit beyond the sides)";
    for (int compact = 0; compact < 2; ++compact) {
        // Smoothing keeps its intermediate results in 16-bit normalized textures for the compact
        // layout and in float ones for the full layout.
        const Source intermediate = compact ? R16 : R32F;
        for (int source = 0; source < Sources; ++source) {
            for (int nine = 0; nine < 2; ++nine) {
                for (int axis = 0; axis < 3; ++axis) {
                    // The x pass reads the uploaded intensity, so R8 or R16; the y and z passes
                    // read what an earlier pass wrote, so the layout's intermediate format alone.
                    // Other pairs never occur and are not built.
                    if (axis == 0 ? source == R32F : source != intermediate)
                        continue;
                    const QByteArray defines = QByteArray("#define TAPS ") + (nine ? "9" : "3") +
                                               "\n#define AXIS " + QByteArray::number(axis) + '\n' +
                                               sourceDefine(Source(source)) +
                                               (compact ? "#define COMPACT\n" : "");
                    ShaderProgram &program = m_gaussian[compact][nine][axis][source];
                    if (!(program =
                              shaders.buildCompute(QStringLiteral("gaussian"), error, defines)))
                        return false;
                }
            }
        }
    }
    for (int compact = 0; compact < 2; ++compact) {
        for (int source = 0; source < Sources; ++source) {
            // Compact intermediates are R16, so its gradients never read float. The full layout
            // needs all sources: R8 or R16 without smoothing, R32F after it.
            if (compact && source == R32F)
                continue;
            const QByteArray defines =
                sourceDefine(Source(source)) + (compact ? "#define COMPACT\n" : "");
            if (!(m_gradient[compact][source] =
                      shaders.buildCompute(QStringLiteral("gradient"), error, defines)))
                return false;
        }
    }
    return true;
}

// Allocates at once, for the textures a brick needs before its first step. The large ones go
// through pendingTexture() and storageAllocated() instead.
bool VolumePreprocessor::allocate(QOpenGLTexture &texture, const char *what, Outcome &outcome)
{
    GLenum error = GL_NO_ERROR;
    if (allocateStorage(m_gl, texture, error))
        return true;
    outcome.error = allocationFailure(texture, what, error);
    return false;
}

// Returns null when the volume cannot be prepared. On success the job keeps its own outcome, and
// the one passed in is not filled further. The first brick's intensity and range textures are
// allocated before this returns.
std::unique_ptr<VolumePreprocessor::Job>
VolumePreprocessor::start(const VolumeMetaData &m, QByteArray data, bool smooth, float sigma,
                          QOpenGLTexture *reuse, Outcome &outcome, bool compact)
{
    QElapsedTimer timer;
    timer.start();
    // Never read past the data, never exceed what the GPU can hold.
    const qint64 needed = volumeLoadedBytes(m);
    if (needed <= 0 || data.size() < needed) {
        qWarning() << "Volume data holds" << data.size() << "bytes, but" << needed
                   << "are needed; processing aborted";
        return nullptr;
    }
    // Loads check this before reading; a record made otherwise is checked here.
    outcome.error = volumeLimitsError(m, limits());
    if (!outcome.error.isEmpty()) {
        qWarning().noquote() << outcome.error;
        return nullptr;
    }

    // Uses the same limits as the check above, plus the layout, which decides the bytes a voxel
    // takes and so whether and how the volume is split.
    QVector<bricklayout::Brick> bricks = volumelevels::bricksOf(m, limits(), compact);
    if (bricks.isEmpty()) {
        // (The limits allow it at some level, but not in this layout.)
        outcome.error = QStringLiteral("Volume of %1 voxels does not fit the textures of this GPU "
                                       "in this layout")
                            .arg(volumeSizeText(m));
        qWarning().noquote() << outcome.error;
        return nullptr;
    }
    if (bricks.size() > 1)
        qDebug().noquote() << QStringLiteral("Volume of %1 voxels split into %2 bricks")
                                  .arg(volumeSizeText(m))
                                  .arg(bricks.size());
    std::unique_ptr<Job> job(
        new Job(*this, m, std::move(data), smooth, sigma, compact, std::move(bricks)));
    // A texture of the right size is written over; otherwise a new one is
    // allocated when the gradients begin, and the previous volume stays
    // until the result is complete.
    const int w = int(m.width), h = int(m.height), depth = int(m.depth);
    // The finished texture stores the volume with its y and z swapped, hence height against depth
    // here. Setting m_result now makes pendingTexture() skip the gradients' allocation, and the
    // job later hands back no texture of its own. Volumes of several bricks never reuse.
    if (job->m_bricks.size() == 1 && reuse && reuse->isCreated() && reuse->width() == w &&
        reuse->height() == depth && reuse->depth() == h &&
        reuse->format() == (compact ? compactVolumeTextureFormat : volumeTextureFormat))
        job->m_result = reuse;
    if (!job->beginBrick()) {
        outcome.error = job->m_outcome.error;
        return nullptr;
    }
    // The checks and the first brick's allocations count as upload time; later steps add to it.
    job->m_uploadNs = timer.nsecsElapsed();
    return job;
}

// The side is the smaller of the driver's and the configured one: 16384 with a configured 2048
// gives 2048. If only one is known it is taken alone, and with neither the side is 0.
VolumeLimits VolumePreprocessor::limits() const
{
    VolumeLimits limits;
    GLint side = m_gpuSizeLimit;
    if (m_sizeLimit > 0)
        side = side > 0 ? std::min(side, GLint(m_sizeLimit)) : GLint(m_sizeLimit);
    limits.maxSide = quint32(std::max(side, 0));
    limits.maxTextureBytes = m_gpuTextureBytes;
    limits.budgetBytes = memoryBudget();
    limits.bytesPerVoxel = volumePreparingBytes;
    limits.compactBytesPerVoxel = compactVolumePreparingBytes;
    return limits;
}

// The first positive value wins: the explicit budget, the one from the capabilities, the driver's
// figure, then 2 GiB. A reported 8 GiB becomes 6 GiB.
qint64 VolumePreprocessor::memoryBudget() const
{
    constexpr qint64 fallback = qint64(2) << 30;
    // Of what the driver reports, a quarter is left to the framebuffers,
    // the tables and everything else.
    return m_budget > 0             ? m_budget
           : m_capabilityBudget > 0 ? m_capabilityBudget
           : m_driverMemory > 0     ? m_driverMemory / 4 * 3
                                    : fallback;
}

// Holds a reference to the owner, whose programs and settings each step uses, so the preprocessor
// must outlive its jobs.
VolumePreprocessor::Job::Job(VolumePreprocessor &owner, const VolumeMetaData &meta, QByteArray data,
                             bool smooth, float sigma, bool compact,
                             QVector<bricklayout::Brick> bricks)
    : m_owner(owner)
    , m_gl(owner.m_gl)
    , m_meta(meta)
    , m_data(std::move(data))
    , m_smooth(smooth)
    , m_compact(compact)
    , m_bricks(std::move(bricks))
{
    if (smooth)
        m_kernel = gaussianKernel1D(sigma, m_kernelSize);
    m_scale = preprocessing::intensityScale(meta.type, meta.actualbits, m_outcome.bitsUsed);
    m_outcome.bricks = m_bricks;
    // The ranges cover the whole volume from the start; each finished brick fills in its own
    // cells, see readRanges().
    emptyspace::CellRanges &ranges = m_outcome.ranges;
    ranges.width = int(meta.width);
    ranges.height = int(meta.height);
    ranges.depth = int(meta.depth);
    ranges.packed.resize(ranges.cellsX() * ranges.cellsY() * ranges.cellsZ());
}

// Sets the sizes that the later stages of this brick work with, and allocates its inputs. Called
// by start() for the first brick and by nextStage() for the others; on false, m_outcome holds the
// reason and the caller must end the job.
bool VolumePreprocessor::Job::beginBrick()
{
    const std::array<quint32, 3> size = m_bricks[m_brick].storedSize();
    m_w = int(size[0]);
    m_h = int(size[1]);
    m_d = int(size[2]);
    m_gx = preprocessing::workGroups(m_w);
    m_gy = preprocessing::workGroups(m_h);
    m_gz = preprocessing::workGroups(m_d);
    m_smoothedReady[0] = m_smoothedReady[1] = false;
    m_intensity = makeIntermediateTexture(intensitySource() == R16 ? QOpenGLTexture::R16_UNorm
                                                                   : QOpenGLTexture::R8_UNorm,
                                          m_w, m_h, m_d);
    if (!m_owner.allocate(*m_intensity, "intensity", m_outcome))
        return false;
    // One texel for each work group of the gradients' dispatch, that is for each 8 x 8 x 8 voxels,
    // partial groups at the edges included.
    m_ranges = makeTexture(QOpenGLTexture::R32U, int(m_gx), int(m_gy), int(m_gz));
    m_ranges->setMinMagFilters(QOpenGLTexture::Nearest, QOpenGLTexture::Nearest);
    return m_owner.allocate(*m_ranges, "intensity range", m_outcome);
}

// The job's textures are freed with it, so its context has to be current here too.
VolumePreprocessor::Job::~Job() = default;

// A unit is one voxel layer while uploading and one row of work groups along x in the compute
// stages. Smoothing counts its passes one after another, so a single m_done tells both the pass
// and the row.
qint64 VolumePreprocessor::Job::stageUnits() const
{
    switch (m_stage) {
    case Stage::Uploading:
        return m_d;
    case Stage::Smoothing:
        return smoothingPasses * layerRows();
    case Stage::Gradients:
        return layerRows();
    case Stage::Done:
        break;
    }
    return 0;
}

// Halfway through a stage in the second of four bricks gives (1 + 0.5) / 4 = 0.375.
double VolumePreprocessor::Job::stageFraction() const
{
    // Of every brick's share of the stage.
    const qint64 units = stageUnits();
    const double brick = units > 0 ? double(m_done) / double(units) : 1.0;
    return (m_brick + brick) / std::max<int>(m_bricks.size(), 1);
}

// Returns the texture whose storage must exist before the stage can go on, or null when work can
// proceed. The object is created on the first call and the same one returned until
// storageAllocated() reports on it, so asking twice is harmless. The allocation itself is left to
// the caller, who need not be stepBy().
QOpenGLTexture *VolumePreprocessor::Job::pendingTexture()
{
    // Each large texture is allocated in a step of its own, when its stage
    // begins: allocation costs time in proportion to its size.
    if (m_stage == Stage::Smoothing) {
        for (int i = 0; i < 2; ++i) {
            if (m_smoothedReady[i])
                continue;
            if (!m_smoothed[i])
                m_smoothed[i] = makeIntermediateTexture(
                    intermediateSource() == R16 ? QOpenGLTexture::R16_UNorm : QOpenGLTexture::R32F,
                    m_w, m_h, m_d);
            return m_smoothed[i].get();
        }
    }
    if (m_stage == Stage::Gradients && !m_result) {
        if (!m_fresh) {
            m_fresh = makeTexture(m_compact ? compactVolumeTextureFormat : volumeTextureFormat, m_w,
                                  m_d, m_h);
            m_fresh->setMinMagFilters(QOpenGLTexture::Linear, QOpenGLTexture::Linear);
            m_fresh->setWrapMode(QOpenGLTexture::ClampToEdge);
            // Every channel the intensity: the slices read it as alpha.
            if (m_compact)
                m_fresh->setSwizzleMask(QOpenGLTexture::RedValue, QOpenGLTexture::RedValue,
                                        QOpenGLTexture::RedValue, QOpenGLTexture::RedValue);
        }
        return m_fresh.get();
    }
    return nullptr;
}

// Records the result of allocating pendingTexture(), whoever did it; ns is the time that took. The
// smoothing textures count as compute time, the volume's as upload time.
void VolumePreprocessor::Job::storageAllocated(bool ok, GLenum error, qint64 ns)
{
    QOpenGLTexture *texture = pendingTexture();
    if (!texture)
        return;
    // m_fresh is null during smoothing, so anything pending then differs from it.
    const bool smoothed = texture != m_fresh.get();
    (smoothed ? m_computeNs : m_uploadNs) += ns;
    ++m_steps;
    if (ok) {
        if (smoothed)
            m_smoothedReady[texture == m_smoothed[0].get() ? 0 : 1] = true;
        else
            m_result = m_fresh.get();
        return;
    }
    m_outcome.error = allocationFailure(*texture, smoothed ? "smoothed" : "volume", error);
    // The previous volume stays; nothing of this one is kept.
    releaseIntermediates();
    m_results.clear();
    // Ends the job with ok still false; the next step returns at once.
    m_stage = Stage::Done;
}

void VolumePreprocessor::Job::releaseIntermediates()
{
    m_fresh.reset();
    for (VolumeTexture &t : m_smoothed)
        t.reset();
    m_intensity.reset();
    m_ranges.reset();
    // May point into m_fresh, freed above. A reused texture belongs to the caller and is merely
    // forgotten.
    m_result = nullptr;
}

// A budget of 0 or less asks for all that remains of the stage, though smoothing still stops at
// the end of a pass. With a budget, a configured unit count takes precedence over measured time.
bool VolumePreprocessor::Job::step(qint64 budgetMs)
{
    if (budgetMs > 0 && m_owner.m_stepUnits > 0)
        return stepUnits(m_owner.m_stepUnits);
    return stepBy([&](qint64 remaining) {
        return budgetMs <= 0 ? remaining
                             : preprocessing::unitsForBudget(budgetMs * 1000000, m_unitNs,
                                                             m_lastUnits, remaining);
    });
}

bool VolumePreprocessor::Job::stepUnits(qint64 units)
{
    return stepBy([&](qint64 remaining) { return std::clamp<qint64>(units, 1, remaining); });
}

// Runs one step and returns true once the job has ended. unitsOf is given the units left in the
// stage, at least 1 because a completed stage is left straight away, and answers how many to do.
bool VolumePreprocessor::Job::stepBy(const std::function<qint64(qint64)> &unitsOf)
{
    if (m_stage == Stage::Done)
        return true;
    // An allocation takes up the whole step, so its cost is not mistaken for that of the stage's
    // units.
    if (QOpenGLTexture *texture = pendingTexture()) {
        QElapsedTimer timer;
        timer.start();
        GLenum error = GL_NO_ERROR;
        const bool ok = allocateStorage(m_gl, *texture, error);
        storageAllocated(ok, error, timer.nsecsElapsed());
        return m_stage == Stage::Done;
    }
    QElapsedTimer timer;
    timer.start();
    const qint64 wanted = unitsOf(stageUnits() - m_done);
    qint64 done = wanted;
    if (m_stage == Stage::Uploading) {
        upload(m_done, wanted);
    } else {
        // A step stays within one smoothing pass: the next reads its result.
        const int pass = int(m_done / layerRows());
        const qint64 first = m_done % layerRows();
        const preprocessing::DispatchRange range =
            preprocessing::dispatchRange(first, std::min(wanted, layerRows() - first), m_gy);
        // The box may hold fewer rows than wanted, so progress and the cost of a unit are reckoned
        // from what was really dispatched.
        done = qint64(range.rows) * range.layers;
        if (m_stage == Stage::Smoothing)
            smooth(pass, range);
        else
            gradients(range);
        if (m_stage == Stage::Smoothing && first + done == layerRows())
            smoothingPassDone(pass);
    }
    // Each step ends with its work done, so that it takes the time it was
    // given and not the next frame's.
    m_gl.glFinish();
    const qint64 ns = timer.nsecsElapsed();
    (m_stage == Stage::Uploading ? m_uploadNs : m_computeNs) += ns;
    // Meaningful only because glFinish() has waited: without it the time would be that of queueing
    // commands, and the next step's size would be far too large.
    m_unitNs = ns / std::max<qint64>(done, 1);
    m_lastUnits = done;
    m_done += done;
    ++m_steps;
    if (m_done >= stageUnits())
        nextStage();
    return m_stage == Stage::Done;
}

void VolumePreprocessor::Job::nextStage()
{
    m_done = 0;
    // A unit of the next stage costs something else, so its first step is a trial of one unit
    // again.
    m_unitNs = 0;
    m_lastUnits = 0;
    switch (m_stage) {
    case Stage::Uploading:
        // The GPU has its own copy now (of every brick's, once the last has
        // its own).
        if (m_brick + 1 == m_bricks.size())
            m_data = QByteArray();
        // A provisional figure, replaced when the last brick is done.
        m_outcome.uploadMs = m_uploadNs / 1000000;
        qDebug() << "Intensity volume uploaded to GL in " << m_outcome.uploadMs << "ms";
        if (m_smooth)
            qDebug() << "Using gaussian kernel of size " << m_kernelSize;
        m_stage = m_smooth ? Stage::Smoothing : Stage::Gradients;
        break;
    case Stage::Smoothing:
        m_stage = Stage::Gradients;
        break;
    case Stage::Gradients:
        // Frames sample the finished volume.
        glcompute::memoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT);
        m_intensity.reset();
        m_smoothed[0].reset();
        // Must come before m_brick moves on, since it places the cells by the current brick and
        // its sizes. The update barrier above makes the shader's writes visible to glGetTexImage.
        readRanges();
        m_results.push_back(std::move(m_fresh)); // null where the reused texture holds it
        // Otherwise the next brick would take this one's texture for its own and pendingTexture()
        // would allocate none.
        m_result = nullptr;
        if (++m_brick < m_bricks.size()) {
            if (beginBrick()) {
                m_stage = Stage::Uploading;
                break;
            }
            // The next brick's textures could not be allocated. Bricks already finished are
            // dropped too, so a caller never gets part of a volume.
            releaseIntermediates();
            m_results.clear();
            m_stage = Stage::Done;
            break;
        }
        // A lone null means the reused texture holds the volume; an empty list says so to the
        // caller.
        if (m_results.size() == 1 && !m_results.front())
            m_results.clear();
        m_outcome.computeMs = m_computeNs / 1000000;
        m_outcome.uploadMs = m_uploadNs / 1000000; // with the volume texture's allocation
        qDebug() << "Smoothing and gradient calculation using compute shader in "
                 << m_outcome.computeMs << "ms";
        m_outcome.ok = true;
        m_stage = Stage::Done;
        break;
    case Stage::Done:
        break;
    }
    if (m_stage == Stage::Gradients && m_scale != 1.0f) {
        qDebug() << "Data is rescaled to " << int(m_meta.actualbits) << "bit range, using "
                 << m_scale << " scale";
    }
}

// Copies count layers of the current brick, from its layer first on, out of the data of the whole
// volume.
void VolumePreprocessor::Job::upload(qint64 first, qint64 count)
{
    // The brick's layers, read out of the whole volume's.
    const int bytes = m_meta.type == USHORT ? 2 : 1;
    const bricklayout::Brick &brick = m_bricks[m_brick];
    const qint64 row = qint64(m_meta.width);
    const qint64 layer = row * m_meta.height;
    // Index of the first voxel to read. In a volume 100 wide and 50 high, a brick stored from (10,
    // 5, 20) with first = 3 starts at 23 * 5000 + 5 * 100 + 10 = 115510, or byte 231020 for 16-bit
    // data. The 64-bit operands keep large volumes from overflowing.
    const qint64 at = (qint64(brick.storedFrom[2]) + first) * layer +
                      qint64(brick.storedFrom[1]) * row + brick.storedFrom[0];
    const glstate::TextureBinding unit(m_gl, textureunit::intensity, GL_TEXTURE_3D,
                                       m_intensity->textureId());
    // GL has to step through the source by the whole volume's rows and layers, not the brick's,
    // and rows have no padding to a multiple of four bytes.
    const glstate::PixelUnpacking unpacking(m_gl, 1, GLint(m_meta.width), GLint(m_meta.height));
    m_gl.glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, GLint(first), m_w, m_h, GLsizei(count), GL_RED,
                         bytes == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE,
                         m_data.constData() + at * bytes);
}

// The program must be bound already, as glUniform3i sets the bound one. The base is in voxels, 8
// to a group, so row 7 begins at voxel 56; x starts at 0 because whole rows are dispatched. ivSize
// passes the true size, which the rounded-up groups can exceed: 13 groups span 104 voxels of 100.
void VolumePreprocessor::Job::dispatch(QOpenGLShaderProgram &program,
                                       const preprocessing::DispatchRange &range)
{
    m_gl.glUniform3i(program.uniformLocation("ivBase"), 0, GLint(range.baseY * 8),
                     GLint(range.baseZ * 8));
    m_gl.glUniform3i(program.uniformLocation("ivSize"), m_w, m_h, m_d);
    glcompute::dispatchCompute(m_gx, range.rows, range.layers);
}

// Called when a pass's last row has been dispatched. The first image has to stay after the y pass
// has read it: the z pass writes its result there, and the gradients read that.
void VolumePreprocessor::Job::smoothingPassDone(int pass)
{
    // The next pass (or the gradients) samples this one's result.
    glcompute::memoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
    // Each intermediate is freed once read for the last time: the peak
    // memory of a load is what its largest stage holds at once.
    if (pass == 0)
        m_intensity.reset();
    else if (pass == smoothingPasses - 1)
        m_smoothed[1].reset();
}

// Needs both images allocated and, for passes after the first, the pass before it complete: a
// voxel's result draws on neighbours along the axis.
void VolumePreprocessor::Job::smooth(int pass, const preprocessing::DispatchRange &range)
{
    // x: intensity into the first image, y: into the second, z: back into the first.
    QOpenGLTexture &source = pass == 0 ? *m_intensity : *m_smoothed[pass == 1 ? 0 : 1];
    const Source read = pass == 0 ? intensitySource() : intermediateSource();
    QOpenGLTexture &target = *m_smoothed[pass == 1 ? 1 : 0];
    const bool three = m_kernelSize == 3;
    QOpenGLShaderProgram &program = *m_owner.m_gaussian[m_compact][!three][pass][read];
    const glstate::Pipeline pipeline(m_gl);
    const glstate::ImageBinding input(m_gl, imageunit::source, source.textureId(), GL_READ_ONLY,
                                      sourceFormat(read));
    const glstate::ImageBinding output(m_gl, imageunit::smoothed, target.textureId(), GL_READ_WRITE,
                                       sourceFormat(intermediateSource()));
    program.bind();
    program.setUniformValue("imgSource", GLint(imageunit::source));
    program.setUniformValue("imgTarget", GLint(imageunit::smoothed));
    // The kernel in the middle of the program's taps, zeros around it.
    float weights[9] = {};
    // A kernel of 5 in the 9-tap program lands in weights[2] to weights[6]; one of 3 fills its own
    // program exactly. The kernel must have no more than 9 entries, and an odd count to be
    // centred.
    const int taps = three ? 3 : 9;
    for (int i = 0; i < m_kernelSize; ++i)
        weights[(taps - m_kernelSize) / 2 + i] = m_kernel[i];
    program.setUniformValueArray("afWeights", weights, taps, 1);
    dispatch(program, range);
}

// Writes the final volume into m_result, the new or the reused texture, and binds the range image
// beside it. The input is the first smoothed image, where the z pass left its result, or the
// intensity itself without smoothing.
void VolumePreprocessor::Job::gradients(const preprocessing::DispatchRange &range)
{
    const Source read = m_smooth ? intermediateSource() : intensitySource();
    QOpenGLShaderProgram &program = *m_owner.m_gradient[m_compact][read];
    const glstate::Pipeline pipeline(m_gl);
    const QOpenGLTexture &source = m_smooth ? *m_smoothed[0] : *m_intensity;
    const glstate::ImageBinding input(m_gl, imageunit::source, source.textureId(), GL_READ_ONLY,
                                      sourceFormat(read));
    const glstate::ImageBinding output(
        m_gl, imageunit::volume, m_result->textureId(), GL_READ_WRITE,
        GLenum(m_compact ? compactVolumeTextureFormat : volumeTextureFormat));
    program.bind();
    program.setUniformValue("imgSource", GLint(imageunit::source));
    program.setUniformValue("imgTarget", GLint(imageunit::volume));
    // The share of the type's range the data uses, from intensityScale(): 0.0625 for 12-bit values
    // in 16 bits, 1 when they fill it.
    program.setUniformValue("fMaxValue", m_scale);
    const glstate::ImageBinding ranges(m_gl, imageunit::ranges, m_ranges->textureId(),
                                       GL_WRITE_ONLY, GL_R32UI);
    program.setUniformValue("imgRanges", GLint(imageunit::ranges));
    dispatch(program, range);
}

// Copies the brick's cells from the GPU into the ranges of the whole volume, then frees the
// texture. One failed read empties the ranges for good, and later bricks then skip theirs: ranges
// with gaps would not describe the volume.
void VolumePreprocessor::Job::readRanges()
{
    emptyspace::CellRanges &ranges = m_outcome.ranges;
    if (ranges.isEmpty()) {
        m_ranges.reset(); // an earlier brick's could not be read
        return;
    }
    emptyspace::CellRanges brick;
    brick.width = m_w;
    brick.height = m_h;
    brick.depth = m_d;
    // glGetTexImage writes the complete texture, so the buffer must hold one value for every work
    // group.
    brick.packed.resize(int(m_gx * m_gy * m_gz));
    const glstate::TextureBinding unit(m_gl, textureunit::intensity, GL_TEXTURE_3D,
                                       m_ranges->textureId());
    globjects::clearErrors(m_gl);
    m_gl.glGetTexImage(GL_TEXTURE_3D, 0, GL_RED_INTEGER, GL_UNSIGNED_INT, brick.packed.data());
    if (m_gl.glGetError() != GL_NO_ERROR) {
        // Without them every slice is drawn whole, as before they existed.
        qWarning() << "Could not read the volume's intensity ranges back; empty space is drawn";
        ranges = emptyspace::CellRanges();
    } else {
        const bricklayout::Brick &b = m_bricks[m_brick];
        emptyspace::placeCells(ranges, brick, b.storedFrom, b.from, b.to);
    }
    m_ranges.reset();
}
