#include "renderer/volumepreprocessor.h"

#include "renderer/gaussiankernel.h"
#include "renderer/glcompute.h"
#include "renderer/globjects.h"
#include "renderer/glstate.h"
#include "renderer/textureunits.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QOpenGLPixelTransferOptions>

#include <cmath>

namespace {

// A 3D texture with one mip level and the given format, storage not yet allocated.
VolumeTexture makeTexture(QOpenGLTexture::TextureFormat format, int w, int h, int d)
{
    auto texture = std::make_unique<QOpenGLTexture>(QOpenGLTexture::Target3D);
    texture->create();
    texture->setMipLevels(1);
    texture->setMipLevelRange(0, 0);
    texture->setSize(w, h, d);
    texture->setFormat(format);
    return texture;
}

// An intermediate of the preprocessing: one channel read as alpha, fetched
// texel by texel, zero outside.
VolumeTexture makeIntermediateTexture(QOpenGLTexture::TextureFormat format, int w, int h, int d)
{
    auto texture = makeTexture(format, w, h, d);
    texture->setMinMagFilters(QOpenGLTexture::Nearest, QOpenGLTexture::Nearest);
    texture->setWrapMode(QOpenGLTexture::ClampToBorder);
    texture->setBorderColor(0, 0, 0, 0);
    texture->setSwizzleMask(QOpenGLTexture::ZeroValue, QOpenGLTexture::ZeroValue,
                            QOpenGLTexture::ZeroValue, QOpenGLTexture::RedValue);
    return texture;
}

} // namespace

namespace preprocessing {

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

GLuint workGroups(int voxels)
{
    return GLuint((qint64(voxels) + 7) / 8);
}

} // namespace preprocessing

VolumePreprocessor::VolumePreprocessor(QOpenGLFunctions_3_3_Core &gl)
    : m_gl(gl)
{
}

bool VolumePreprocessor::create(const ShaderBuilder &shaders, QString &error)
{
    return (m_gaussian = shaders.buildCompute(QStringLiteral("gaussian"), error)) &&
           (m_gradient = shaders.buildCompute(QStringLiteral("gradient"), error));
}

bool VolumePreprocessor::allocate(QOpenGLTexture &texture, const char *what, Outcome &outcome)
{
    // Errors of earlier calls must not be taken for this allocation's.
    globjects::clearErrors(m_gl);
    texture.allocateStorage();
    const GLenum error = m_gl.glGetError();
    if (error == GL_NO_ERROR && texture.isStorageAllocated())
        return true;
    outcome.error =
        QStringLiteral("Could not allocate the %1 texture of %2x%3x%4 voxels (GL error 0x%5); "
                       "the volume is too large for this GPU")
            .arg(QLatin1String(what))
            .arg(texture.width())
            .arg(texture.height())
            .arg(texture.depth())
            .arg(error, 4, 16, QLatin1Char('0'));
    qWarning().noquote() << outcome.error;
    return false;
}

VolumePreprocessor::Outcome VolumePreprocessor::process(const VolumeMetaData &m,
                                                        const QByteArray &data, bool smooth,
                                                        float sigma, VolumeTexture &volume)
{
    Outcome outcome;
    QElapsedTimer timer;
    timer.start();
    const bool wide = m.type == USHORT;

    // Never read past the data, never exceed what the GPU can hold.
    const qint64 needed = volumeVoxelBytes(m);
    if (needed <= 0 || data.size() < needed) {
        qWarning() << "Volume data holds" << data.size() << "bytes, but" << needed
                   << "are needed; processing aborted";
        return outcome;
    }
    GLint maxSize = 0;
    m_gl.glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &maxSize);
    if (m_sizeLimit > 0)
        maxSize = std::min(maxSize, GLint(m_sizeLimit));
    if (m.width > quint32(maxSize) || m.height > quint32(maxSize) || m.depth > quint32(maxSize)) {
        outcome.error = QStringLiteral("Volume of %1 voxels exceeds the largest 3D texture of "
                                       "this GPU (%2 per side)")
                            .arg(volumeSizeText(m))
                            .arg(maxSize);
        qWarning().noquote() << outcome.error;
        return outcome;
    }
    const int w = int(m.width), h = int(m.height), depth = int(m.depth);

    // The result is allocated first and the previous texture kept until
    // everything is in place, so a failure leaves the previous volume shown.
    // A texture of the same size is reused: the gradient pass, which comes
    // last, overwrites it.
    QOpenGLTexture *result = volume.get();
    VolumeTexture fresh;
    const bool reuse = result && result->isStorageAllocated() && result->width() == w &&
                       result->height() == depth && result->depth() == h;
    if (!reuse) {
        fresh = makeTexture(QOpenGLTexture::RGBA32F, w, depth, h);
        if (!allocate(*fresh, "volume", outcome))
            return outcome;
        result = fresh.get();
    }

    VolumeTexture intensity = makeIntermediateTexture(
        wide ? QOpenGLTexture::R16_UNorm : QOpenGLTexture::R8_UNorm, w, h, depth);
    if (!allocate(*intensity, "intensity", outcome))
        return outcome;
    QOpenGLPixelTransferOptions unpack;
    unpack.setAlignment(1);
    intensity->setData(QOpenGLTexture::Red, wide ? QOpenGLTexture::UInt16 : QOpenGLTexture::UInt8,
                       data.constData(), &unpack);
    glstate::Pipeline pipeline(m_gl);
    glstate::TextureBinding intensityUnit(m_gl, textureunit::intensity, GL_TEXTURE_3D,
                                          intensity->textureId());
    outcome.uploadMs = timer.restart();
    qDebug() << "Intensity volume uploaded to GL in " << outcome.uploadMs << "ms";

    const GLuint gx = preprocessing::workGroups(w);
    const GLuint gy = preprocessing::workGroups(h);
    const GLuint gz = preprocessing::workGroups(depth);

    VolumeTexture smoothed;
    GLuint gradientSource = textureunit::intensity;
    glstate::TextureBinding smoothedUnit(m_gl, textureunit::smoothed, GL_TEXTURE_3D, 0);
    if (smooth) {
        smoothed = makeIntermediateTexture(QOpenGLTexture::R32F, w, h, depth);
        if (!allocate(*smoothed, "smoothed", outcome))
            return outcome;
        smoothedUnit.bind(smoothed->textureId());
        glcompute::bindImageTexture(imageunit::smoothed, smoothed->textureId(), 0, GL_TRUE, 0,
                                    GL_READ_WRITE, GL_R32F);
        m_gaussian->bind();
        m_gaussian->setUniformValue("texVolume", GLint(textureunit::intensity));
        m_gaussian->setUniformValue("imgTarget", GLint(imageunit::smoothed));
        int n = 0;
        const QVector<float> kernel = gaussianKernel(sigma, n);
        qDebug() << "Using gaussian kernel of size " << n;
        const int half = (n - 1) / 2;
        m_gaussian->setUniformValueArray("afWeights", kernel.constData(), kernel.size(), 1);
        // Integer vectors: QOpenGLShaderProgram only sets float ones.
        m_gl.glUniform3i(m_gaussian->uniformLocation("ivSize"), n, n, n);
        m_gl.glUniform3i(m_gaussian->uniformLocation("ivOffset"), -half, -half, -half);
        glcompute::dispatchCompute(gx, gy, gz);
        glcompute::memoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
        glcompute::bindImageTexture(imageunit::smoothed, 0, 0, GL_TRUE, 0, GL_READ_WRITE, GL_R32F);
        gradientSource = textureunit::smoothed;
    }

    if (!reuse)
        volume = std::move(fresh);
    result->setMinMagFilters(QOpenGLTexture::Linear, QOpenGLTexture::Linear);
    result->setWrapMode(QOpenGLTexture::ClampToEdge);
    glcompute::bindImageTexture(imageunit::volume, result->textureId(), 0, GL_TRUE, 0,
                                GL_READ_WRITE, GL_RGBA32F);
    m_gradient->bind();
    m_gradient->setUniformValue("texVolume", GLint(gradientSource));
    m_gradient->setUniformValue("imgTarget", GLint(imageunit::volume));
    const float scale = preprocessing::intensityScale(m.type, m.actualbits, outcome.bitsUsed);
    if (scale != 1.0f) {
        qDebug() << "Data is rescaled to " << int(m.actualbits) << "bit range, using " << scale
                 << " scale";
    }
    m_gradient->setUniformValue("fMaxValue", scale);
    glcompute::dispatchCompute(gx, gy, gz);
    glcompute::memoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
    glcompute::bindImageTexture(imageunit::volume, 0, 0, GL_TRUE, 0, GL_READ_WRITE, GL_RGBA32F);

    m_gl.glFinish();
    outcome.computeMs = timer.restart();
    qDebug() << "Smoothing and gradient calculation using compute shader in " << outcome.computeMs
             << "ms";
    outcome.ok = true;
    return outcome;
}
