#ifndef CALDRITH_VOLUMEPREPROCESSOR_H
#define CALDRITH_VOLUMEPREPROCESSOR_H

#include "renderer/capabilities.h"
#include "renderer/emptyspace.h"
#include "renderer/shaderbuilder.h"
#include "volume/bricklayout.h"
#include "volume/volumeloader.h"

#include <QByteArray>
#include <QOpenGLTexture>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>
#include <vector>

using VolumeTexture = std::unique_ptr<QOpenGLTexture>;

// The prepared volume's texture format and its size per voxel; and the
// compact layout's, for volumes the full one does not fit: the intensity
// alone, whose gradients the slices compute as they are drawn.
constexpr QOpenGLTexture::TextureFormat volumeTextureFormat = QOpenGLTexture::RGBA16_UNorm;
constexpr int volumeTexelBytes = 8;
constexpr QOpenGLTexture::TextureFormat compactVolumeTextureFormat = QOpenGLTexture::R16_UNorm;
constexpr int compactVolumeTexelBytes = 2;
// What preparing a voxel takes of the GPU's memory at the most (the
// voxels as read, two smoothing intermediates, or one and the result): what
// the memory budget is held against.
constexpr int volumePreparingBytes = 12;       // float intermediates, the full result
constexpr int compactVolumePreparingBytes = 6; // 16-bit intermediates, the compact result

// The arithmetic of the preprocessing, free of GL.
namespace preprocessing {

// What the gradient pass multiplies intensities by so that the significant
// bits fill [0, 1]: 2^bits / 2^typeBits when 0 < actualBits < the type's bits,
// else 1. bitsUsed: the bits the intensities count with (the type's bits
// unless fewer are given).
float intensityScale(VolumeDataType type, int actualBits, quint8 &bitsUsed);

// Work groups of 8 invocations that cover an axis of this many voxels.
GLuint workGroups(int voxels);

// How many units of work (layers to upload, rows of work groups to dispatch)
// the next step takes so that it lasts about budgetNs: from the cost of a
// unit measured so far (0: not yet measured, so one unit), growing at most
// fourfold from the last step (a first estimate may be off), at least one,
// at most what remains.
qint64 unitsForBudget(qint64 budgetNs, qint64 unitNs, qint64 lastUnits, qint64 remaining);

// One dispatch of a compute pass over rows of work groups: rows run along x
// (every group of a row in one dispatch), gy rows make a layer, and a step
// covering whole layers is one dispatch of several layers.
struct DispatchRange
{
    GLuint baseY = 0;  // first row, in work groups
    GLuint baseZ = 0;  // first layer, in work groups
    GLuint rows = 0;   // work groups along y
    GLuint layers = 0; // work groups along z
};
// The dispatch that starts at row `first` (counting rows layer by layer) and
// covers at most `wanted` rows without crossing a layer unless it starts at
// one and covers whole layers.
DispatchRange dispatchRange(qint64 first, qint64 wanted, GLuint gy);

} // namespace preprocessing

// Turns voxels read from disk into the texture the slices sample: uploads
// them, smooths them with a Gaussian (optional) and computes gradients, on the
// GPU. The result is a 16-bit normalised RGBA 3D texture of W x D x H texels
// (8 bytes per voxel): the unit gradient in rgb (each component g stored as
// (32767 g + 32768) / 65535, so that 0 and +-1 are exact), the intensity in a. Owns the smoothing
// and gradient programs. The work runs in steps of bounded length (start, then Job::step), between
// which the context may draw frames with the previous volume.
class VolumePreprocessor
{
public:
    explicit VolumePreprocessor(QOpenGLFunctions_3_3_Core &gl,
                                const RendererCapabilities &capabilities = RendererCapabilities());
    ~VolumePreprocessor();

    bool create(const ShaderBuilder &shaders, QString &error);

    struct Outcome
    {
        bool ok = false;
        QString error;       // why it failed, for the user (also logged)
        quint8 bitsUsed = 0; // the bits the intensities were scaled from
        qint64 uploadMs = -1;
        qint64 computeMs = -1;
        // The range of stored intensities in each cell of the result, for
        // skipping what cannot be seen (empty: not measured).
        emptyspace::CellRanges ranges;
        // The bricks the result is split into, one texture each (one brick:
        // the whole volume in one texture).
        QVector<bricklayout::Brick> bricks;
    };

    enum class Stage
    {
        Uploading,
        Smoothing,
        Gradients,
        Done
    };

    class Job;

    // Begins preparing data (exactly the voxels meta describes): checks the
    // size against the GPU, splits it into bricks where one texture cannot
    // hold it, and allocates the first one's intensity texture, with the
    // context current. Null, with outcome.error, when that fails. A result
    // in one texture goes into reuse when it is a texture of the right size (only for work
    // that ends before the next frame: it is overwritten step by step), into
    // a new texture otherwise.
    // The job keeps data until it is uploaded: pass it on (moved) so that
    // the bytes are freed then.
    // compact: the result in the compact layout (a single channel; every
    // channel reads the intensity).
    std::unique_ptr<Job> start(const VolumeMetaData &meta, QByteArray data, bool smooth,
                               float sigma, QOpenGLTexture *reuse, Outcome &outcome,
                               bool compact = false);

    // What a volume may be: the GPU's largest 3D texture (known once
    // created), or the capabilities' when smaller, and the memory budget.
    VolumeLimits limits() const;
    // The budget in bytes (0: the capabilities', else three quarters of the
    // driver's reported memory where it tells, else 2 GiB).
    void setMemoryBudget(qint64 bytes) { m_budget = bytes; }
    qint64 memoryBudget() const;

    // What a compute pass reads its voxels from, as an image: the intensity
    // as uploaded (8 or 16 bits), a 16-bit or a float intermediate.
    enum Source
    {
        R8,
        R16,
        R32F,
        Sources
    };

    // The passes along x of 8-bit voxels (y and z, and 16-bit voxels, have
    // programs of their own).
    const QOpenGLShaderProgram *smoothingProgram() const { return m_gaussian[0][1][0][R8].get(); }
    const QOpenGLShaderProgram *threeTapSmoothingProgram() const
    {
        return m_gaussian[0][0][0][R8].get();
    }
    // The full layout's, of smoothed voxels.
    const QOpenGLShaderProgram *gradientProgram() const { return m_gradient[0][R32F].get(); }

private:
    friend class Job;
    bool allocate(QOpenGLTexture &texture, const char *what, Outcome &outcome);

    QOpenGLFunctions_3_3_Core &m_gl;
    // The smoothing passes: [compact: writing 16-bit intermediates][3 taps,
    // 9 taps (5 and 7 padded)][along x, y, z][what they read]; null for
    // sources a pass never reads (x reads the intensity, y and z the
    // intermediates).
    ShaderProgram m_gaussian[2][2][3][Sources];
    // The gradient pass: [compact: writing the intensity alone][what it
    // reads: the intensity without smoothing, else the last intermediate].
    ShaderProgram m_gradient[2][Sources];
    const int m_sizeLimit; // 0: the GPU's own
    const int m_stepUnits; // a step's units at most; 0: by time
    const qint64 m_capabilityBudget;
    qint64 m_budget = 0;
    qint64 m_driverMemory = 0; // what the driver reports, in bytes; 0: it does not tell
    GLint m_gpuSizeLimit = 0;
    qint64 m_gpuTextureBytes = 0; // 0: no limit beyond the sides
};

// One volume on its way through the stages, brick by brick when it is split
// (each brick through every stage before the next). Every call needs the context
// the preprocessor was made in to be current, destruction too (it frees the
// textures it holds); each step puts back the GL state it changes.
class VolumePreprocessor::Job
{
public:
    ~Job();
    Job(const Job &) = delete;
    Job &operator=(const Job &) = delete;

    // Does the work of the current stage for about budgetMs (at least one
    // unit: a layer to upload or a row of work groups; at most the
    // capabilities' loadStepUnits when they give some), or all of the
    // stage's remaining work when budgetMs is 0, and waits for the GPU to
    // finish it; a stage's large texture is allocated in a step of its own.
    // True once every stage is done or one failed (outcome().ok tells).
    bool step(qint64 budgetMs);
    // The same by work instead of time: at most this many units (at least
    // one), so that how many steps a volume takes follows from its size.
    bool stepUnits(qint64 units);
    Stage stage() const { return m_stage; }
    // How much of the current stage is done, 0 to 1.
    double stageFraction() const;
    // Steps taken so far.
    int steps() const { return m_steps; }

    // The large texture the current stage needs before its work and that
    // has no storage yet (null: none). step() allocates it; it may instead
    // be allocated in another context of the same share group, and
    // storageAllocated() called once that is complete.
    QOpenGLTexture *pendingTexture();
    void storageAllocated(bool ok, GLenum error, qint64 ns);

    // After the last step: the outcome (ok, bits, timings, bricks) and the
    // result: a texture a brick, or none when the reused texture holds it.
    const Outcome &outcome() const { return m_outcome; }
    std::vector<VolumeTexture> takeResults() { return std::move(m_results); }

private:
    friend class VolumePreprocessor;
    Job(VolumePreprocessor &owner, const VolumeMetaData &meta, QByteArray data, bool smooth,
        float sigma, bool compact, QVector<bricklayout::Brick> bricks);
    // Sets the stages going for brick m_brick: its size, and the textures
    // its upload needs.
    bool beginBrick();
    // A step of the units unitsOf gives for the units the stage has left.
    bool stepBy(const std::function<qint64(qint64)> &unitsOf);
    // Smoothing runs along x, y and z in turn, each pass over every row.
    static constexpr int smoothingPasses = 3;
    qint64 layerRows() const { return qint64(m_gy) * m_gz; }
    qint64 stageUnits() const;
    void upload(qint64 first, qint64 count);
    Source intensitySource() const { return m_meta.type == USHORT ? R16 : R8; }
    Source intermediateSource() const { return m_compact ? R16 : R32F; }
    void dispatch(QOpenGLShaderProgram &program, const preprocessing::DispatchRange &range);
    void smooth(int pass, const preprocessing::DispatchRange &range);
    void smoothingPassDone(int pass);
    void gradients(const preprocessing::DispatchRange &range);
    void readRanges();
    void releaseIntermediates();
    void nextStage();

    VolumePreprocessor &m_owner;
    QOpenGLFunctions_3_3_Core &m_gl;
    VolumeMetaData m_meta;
    QByteArray m_data; // released once uploaded
    bool m_smooth;
    bool m_compact;
    QVector<float> m_kernel;
    int m_kernelSize = 0;
    float m_scale = 1.0f;
    QVector<bricklayout::Brick> m_bricks;
    int m_brick = 0; // the one in the stages
    // The current brick's voxels (file axes) and work groups.
    int m_w = 0, m_h = 0, m_d = 0;
    GLuint m_gx = 0, m_gy = 0, m_gz = 0;
    VolumeTexture m_intensity;
    VolumeTexture m_smoothed[2]; // the passes' results; the first holds the last
    VolumeTexture m_fresh;
    std::vector<VolumeTexture> m_results; // the bricks done
    VolumeTexture m_ranges;               // one texel per work group of the gradient pass
    QOpenGLTexture *m_result = nullptr;   // set once it has storage
    bool m_smoothedReady[2] = {false, false};
    Stage m_stage = Stage::Uploading;
    qint64 m_done = 0;      // units of the current stage done
    qint64 m_unitNs = 0;    // measured cost of one unit of the current stage
    qint64 m_lastUnits = 0; // units of the last step
    qint64 m_uploadNs = 0;
    qint64 m_computeNs = 0;
    int m_steps = 0;
    Outcome m_outcome;
};

#endif
