// Loading a volume and turning it into the shaded-volume texture on the GPU.

#include "renderer/volumerenderer.h"

#include "renderer/gaussiankernel.h"
#include "renderer/glcompute.h"
#include "renderer/volumerenderer_p.h"

#include <QDebug>
#include <QFile>
#include <QOpenGLPixelTransferOptions>
#include <QOpenGLShaderProgram>
#include <QOpenGLTexture>

#include <cmath>
#include <limits>
#include <memory>

namespace {

// A 3D texture with one mip level and the given format, storage not yet allocated.
std::unique_ptr<QOpenGLTexture> makeTexture(QOpenGLTexture::TextureFormat format, int w, int h,
                                            int d)
{
    // Only describes the texture; the caller allocates the storage, normally through
    // allocateChecked(). Needs a current context for create().
    auto texture = std::make_unique<QOpenGLTexture>(QOpenGLTexture::Target3D);
    texture->create();
    texture->setMipLevels(1);
    // With the range held to level 0 the texture is complete with its single level.
    texture->setMipLevelRange(0, 0);
    // Size and format must be set before the storage is allocated, as they are fixed from then on.
    texture->setSize(w, h, d);
    texture->setFormat(format);
    return texture;
}

// An intermediate of the preprocessing: one channel read as alpha, fetched
// texel by texel.
std::unique_ptr<QOpenGLTexture> makeIntermediateTexture(QOpenGLTexture::TextureFormat format, int w,
                                                        int h, int d)
{
    auto texture = makeTexture(format, w, h, d);
    texture->setMinMagFilters(QOpenGLTexture::Nearest, QOpenGLTexture::Nearest);
    texture->setWrapMode(QOpenGLTexture::ClampToBorder);
    texture->setBorderColor(0, 0, 0, 0);
    // Red is moved to alpha and the other channels read as zero, so a stored value v arrives in
    // the shader as (0, 0, 0, v).
    texture->setSwizzleMask(QOpenGLTexture::ZeroValue, QOpenGLTexture::ZeroValue,
                            QOpenGLTexture::ZeroValue, QOpenGLTexture::RedValue);
    return texture;
}

} // namespace

// Reads the record and leaves the voxels to the other overload. The timings are reset only once
// the metadata could be read, so a file that fails here leaves the former ones in place.
bool VolumeRenderer::loadVolume(const QString &fileName, VolumeMetaData *metaData)
{
    d->frameTimer.restart();
    d->loadError.clear();
    VolumeMetaData record{};
    if (!d->loader->getMetadata(QFile(fileName), record, &d->loadError)) {
        qWarning() << "VolumeLoader returned false while loading metadata, aborting loading";
        return false;
    }
    qDebug() << "Metadata loaded: " << record;
    d->loadTimings = LoadTimings();
    d->loadTimings.metadataMs = d->frameTimer.restart();
    qDebug() << "Metadata loaded in " << d->loadTimings.metadataMs << "ms";

    const bool loaded = loadVolume(record);
    // The caller's record is written only on success, and as read from the file: a bit depth that
    // processVolume() fills in goes to d->metaData, not to this copy.
    if (loaded && metaData)
        *metaData = record;
    return loaded;
}

// Reads the voxels, publishes them as pending data and lets the handler of requestUpdate() prepare
// them. The outcome comes back through d->processingFailed, not through a return value.
bool VolumeRenderer::loadVolume(const VolumeMetaData &metaData)
{
    // A record that cannot describe its data is refused before anything
    // changes, so the previous volume stays.
    d->loadError.clear();
    if (metaData.width == 0 || metaData.height == 0 || metaData.depth == 0) {
        d->loadError = QStringLiteral("Volume \"%1\" has no voxels: its size is %2")
                           .arg(metaData.name, volumeSizeText(metaData));
        qWarning().noquote() << d->loadError;
        return false;
    }

    d->frameTimer.restart();
    // The reader delivers exactly the voxels the record describes, or nothing.
    QByteArray data = d->loader->readVolume(metaData, d->loadCancelCheck, &d->loadError);
    if (data.isEmpty()) {
        qWarning() << "VolumeLoader returned no data, aborting";
        return false;
    }
    d->loadTimings.readMs = d->frameTimer.restart();
    qDebug() << "Volume loaded from file in " << d->loadTimings.readMs << "ms";

    // processVolume() takes size and type from d->metaData, so the new record must be in place
    // before the signal. The old one is kept to go back to if preparing fails.
    const VolumeMetaData previous = d->metaData;
    d->metaData = metaData;
    d->pendingData = data;
    data.clear(); // the pending copy is then the only one, released after processing
    d->processingFailed = false;
    // The flag is read straight after this, so the handler must run within the emit, through a
    // direct connection. One queued for later could not report its failure here, and the load
    // would count as successful.
    emit requestUpdate();
    if (d->processingFailed) {
        d->metaData = previous;
        d->pendingData.clear();
        qWarning() << "The volume could not be prepared on the GPU; the previous volume stays";
        // Some failures set only the flag, such as a context that is not current or too little
        // data; they get this general text. processingFailure() has already stored a more exact
        // one.
        if (d->loadError.isEmpty())
            d->loadError = tr("The volume could not be prepared on the GPU.");
        return false;
    }
    emit requestDraw();
    return true;
}

void VolumeRenderer::setLoadCancelCheck(const VolumeLoader::CancelCheck &cancelled)
{
    d->loadCancelCheck = cancelled;
}

QVector<float> VolumeRenderer::computeGaussianKernel(int &n) const
{
    return gaussianKernel(d->gaussianSigma, n);
}

// Allocates the storage and reports whether the GPU really provided it. On failure the reason is
// already recorded, so the caller just returns and its unique_ptrs free what was made so far.
bool VolumeRenderer::allocateChecked(QOpenGLTexture &texture, const char *what)
{
    // Errors of earlier calls must not be taken for this allocation's.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
    texture.allocateStorage();
    const GLenum error = glGetError();
    if (error == GL_NO_ERROR && texture.isStorageAllocated())
        return true;
    processingFailure(
        QStringLiteral("Could not allocate the %1 texture of %2x%3x%4 voxels (GL error 0x%5); "
                       "the volume is too large for this GPU")
            .arg(QLatin1String(what))
            .arg(texture.width())
            .arg(texture.height())
            .arg(texture.depth())
            .arg(error, 4, 16, QLatin1Char('0')));
    // The error code is padded to four hex digits: 1285, out of memory, shows as 0x0505.
    return false;
}

// Leaves both traces loadVolume() looks at: the flag that makes it restore the previous record and
// the text it passes on.
void VolumeRenderer::processingFailure(const QString &why)
{
    qWarning().noquote() << why;
    d->loadError = why;
    d->processingFailed = true;
}

// Uploads the voxels, smooths them if asked, and computes the result texture from them. The
// intensity sits on texture unit 2, the smoothed copy on unit 3 and the result on unit 0. Every
// early return comes before the previous texture is replaced or written, so up to there a failure
// costs nothing. d->metaData must already describe the data.
void VolumeRenderer::processVolume(const QByteArray &data)
{
    d->processingFailed = !glReady("Volume processing");
    if (d->processingFailed)
        return;
    qDebug() << "Initializing volume 3D texture";
    d->frameTimer.restart();
    const VolumeMetaData &m = d->metaData;
    const bool wide = m.type == USHORT;

    // Never read past the data, never exceed what the GPU can hold.
    const qint64 needed = volumeVoxelBytes(m);
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &maxSize);
    if (needed <= 0 || data.size() < needed) {
        qWarning() << "Volume data holds" << data.size() << "bytes, but" << needed
                   << "are needed; processing aborted";
        d->processingFailed = true;
        return;
    }
    // Passing this also guarantees that the conversions to int below fit, as maxSize is itself an
    // int.
    if (m.width > quint32(maxSize) || m.height > quint32(maxSize) || m.depth > quint32(maxSize)) {
        processingFailure(QStringLiteral("Volume of %1 voxels exceeds the largest 3D texture of "
                                         "this GPU (%2 per side)")
                              .arg(volumeSizeText(m))
                              .arg(maxSize));
        return;
    }
    const int w = int(m.width), h = int(m.height), depth = int(m.depth);

    // The result texture is allocated first and the previous one is kept until
    // everything is in place, so a failure leaves the previous volume shown.
    // A volume of the same size reuses the previous texture: the gradient
    // pass, which comes last, overwrites it.
    QOpenGLTexture *result = d->volumeTexture;
    std::unique_ptr<QOpenGLTexture> fresh;
    // The result swaps the last two axes: a volume of 512 x 256 x 100 becomes a texture 512 wide,
    // 100 high and 256 deep. The comparison therefore matches height with depth and depth with
    // height.
    const bool reuse = result->isCreated() && result->isStorageAllocated() &&
                       result->width() == w && result->height() == depth && result->depth() == h;
    if (!reuse) {
        fresh = makeTexture(QOpenGLTexture::RGBA32F, w, depth, h);
        if (!allocateChecked(*fresh, "volume"))
            return;
        result = fresh.get();
    }

    // Both formats are normalised: the shader reads the full range of the type as 0 to 1, whether
    // the voxels have 8 or 16 bits.
    auto intensity =
        makeTexture(wide ? QOpenGLTexture::R16_UNorm : QOpenGLTexture::R8_UNorm, w, h, depth);
    intensity->setMinMagFilters(QOpenGLTexture::Nearest, QOpenGLTexture::Nearest);
    intensity->setWrapMode(QOpenGLTexture::ClampToBorder);
    intensity->setBorderColor(0, 0, 0, 0);
    intensity->setSwizzleMask(QOpenGLTexture::ZeroValue, QOpenGLTexture::ZeroValue,
                              QOpenGLTexture::ZeroValue, QOpenGLTexture::RedValue);
    if (!allocateChecked(*intensity, "intensity"))
        return;
    QOpenGLPixelTransferOptions unpack;
    // Voxel rows follow each other without padding. With GL's default alignment of 4, a row of
    // five 8-bit voxels would be taken as 8 bytes and every later row would be shifted.
    unpack.setAlignment(1);
    intensity->setData(QOpenGLTexture::Red, wide ? QOpenGLTexture::UInt16 : QOpenGLTexture::UInt8,
                       data.constData(), &unpack);
    glActiveTexture(GL_TEXTURE2);
    intensity->bind();
    d->loadTimings.uploadMs = d->frameTimer.restart();
    qDebug() << "Intensity volume uploaded to GL in " << d->loadTimings.uploadMs << "ms";

    // Groups of 8 voxels per axis, rounded up so the edge is covered: 100 voxels give 107 / 8 = 13
    // groups, which reach to 104. Rounding down would leave the last 4 voxels out.
    const GLuint gx = GLuint((qint64(w) + 7) / 8);
    const GLuint gy = GLuint((qint64(h) + 7) / 8);
    const GLuint gz = GLuint((qint64(depth) + 7) / 8);

    std::unique_ptr<QOpenGLTexture> smoothed;
    if (d->smoothVolume) {
        smoothed = makeIntermediateTexture(QOpenGLTexture::R32F, w, h, depth);
        if (!allocateChecked(*smoothed, "smoothed"))
            return;
        glActiveTexture(GL_TEXTURE3);
        smoothed->bind();
        // GL_TRUE binds all layers, so the shader can write the whole 3D texture and not just one
        // slice. Image units are counted apart from texture units: this is image unit 1, while the
        // same texture is on texture unit 3.
        glcompute::bindImageTexture(1, smoothed->textureId(), 0, GL_TRUE, 0, GL_READ_WRITE,
                                    GL_R32F);

        d->gaussianProgram->bind();
        d->gaussianProgram->setUniformValue("texVolume", 2);
        d->gaussianProgram->setUniformValue("imgTarget", 1);
        int n = 0;
        const QVector<float> kernel = computeGaussianKernel(n);
        qDebug() << "Using gaussian kernel of size " << n;
        // Centres the kernel on its voxel: with n = 5 half is 2, so the offsets start at -2 and
        // end at +2.
        const int half = (n - 1) / 2;
        d->gaussianProgram->setUniformValueArray("afWeights", kernel.constData(), kernel.size(), 1);
        // Integer vectors: QOpenGLShaderProgram only sets float ones.
        glUniform3i(d->gaussianProgram->uniformLocation("ivSize"), n, n, n);
        glUniform3i(d->gaussianProgram->uniformLocation("ivOffset"), -half, -half, -half);
        glcompute::dispatchCompute(gx, gy, gz);
        // Makes the image writes visible to texture fetches. Without it the gradient pass could
        // read texels from before the smoothing.
        glcompute::memoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
        glcompute::bindImageTexture(1, 0, 0, GL_TRUE, 0, GL_READ_WRITE, GL_R32F);
        d->gaussianProgram->release();
    }

    if (!reuse) {
        // From here on nothing returns early. The old texture is deleted only now that every
        // allocation has succeeded.
        delete d->volumeTexture;
        d->volumeTexture = fresh.release();
        result = d->volumeTexture;
    }
    result->setMinMagFilters(QOpenGLTexture::Linear, QOpenGLTexture::Linear);
    result->setWrapMode(QOpenGLTexture::ClampToEdge);
    glActiveTexture(GL_TEXTURE0);
    result->bind();
    glcompute::bindImageTexture(0, result->textureId(), 0, GL_TRUE, 0, GL_READ_WRITE, GL_RGBA32F);

    d->gradientProgram->bind();
    // Chooses the gradient's input by texture unit: the smoothed copy if there is one, else the
    // raw intensity.
    d->gradientProgram->setUniformValue("texVolume", d->smoothVolume ? 3 : 2);
    d->gradientProgram->setUniformValue("imgTarget", 0);
    const int typeBits = wide ? 16 : 8;
    const int bits = m.actualbits;
    if (bits > 0 && bits < typeBits) {
        // The share of the type's range the data uses: 12 bits stored in 16 give 4096 / 65536 =
        // 0.0625.
        const float factor = float(std::pow(2.0, bits) / std::pow(2.0, typeBits));
        qDebug() << "Data is rescaled to " << bits << "bit range, using " << factor << " scale";
        d->gradientProgram->setUniformValue("fMaxValue", factor);
    } else {
        // A bit depth of 0, or one not below the type's, counts as the full range. It is written
        // back so that the record states the depth actually used.
        d->metaData.actualbits = quint8(typeBits);
        d->gradientProgram->setUniformValue("fMaxValue", 1.0f);
    }
    glcompute::dispatchCompute(gx, gy, gz);
    glcompute::memoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
    d->gradientProgram->release();

    // Dispatching only queues the work. Waiting for the GPU makes the time below cover the
    // computation and not just the calls.
    glFinish();
    d->loadTimings.computeMs = d->frameTimer.restart();
    qDebug() << "Smoothing and gradient calculation using compute shader in "
             << d->loadTimings.computeMs << "ms";
    glcompute::bindImageTexture(0, 0, 0, GL_TRUE, 0, GL_READ_WRITE, GL_RGBA32F);
    // Set only at the very end; a failed attempt leaves the earlier value, which still fits the
    // volume that stays.
    d->volumeLoaded = true;
    // The temporaries go with their unique_ptrs; unit 0 stays active with the result bound.
}

// A reference to the member, not a copy: after clearPendingData() it refers to an empty array.
const QByteArray &VolumeRenderer::pendingData() const
{
    return d->pendingData;
}

// Assigning a new array drops this hold on the buffer, so the memory is freed once nobody else
// shares it.
void VolumeRenderer::clearPendingData()
{
    d->pendingData = QByteArray();
}

// Each load clears the text as it starts, so it belongs to the latest attempt.
QString VolumeRenderer::lastLoadError() const
{
    return d->loadError;
}

bool VolumeRenderer::lastProcessingFailed() const
{
    return d->processingFailed;
}

bool VolumeRenderer::volumeLoaded() const
{
    return d->volumeLoaded;
}

// metadataMs is measured only when loading by file name; loading from a record leaves the value as
// it was.
VolumeRenderer::LoadTimings VolumeRenderer::loadTimings() const
{
    return d->loadTimings;
}
