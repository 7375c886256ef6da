// The load call: reading a volume and preparing it on the GPU, with its
// outcome as the return value.

#include "renderer/volumerenderer.h"

#include "renderer/gaussiankernel.h"
#include "renderer/volumerenderer_p.h"

#include <QDebug>
#include <QFile>
#include <QOpenGLContext>

namespace {

// Makes a context current for a scope and afterwards puts back whatever was
// current before (a load can start inside a frame, which goes on drawing).
class ContextScope
{
public:
    ContextScope(QOpenGLContext *context, QSurface *surface)
        : m_context(context)
        , m_previous(QOpenGLContext::currentContext())
        , m_previousSurface(m_previous ? m_previous->surface() : nullptr)
    {
        if (m_previous == context) {
            m_current = true;
            return;
        }
        m_changed = true;
        m_current = context && surface && context->makeCurrent(surface);
    }
    ~ContextScope()
    {
        if (!m_changed)
            return;
        if (m_previous && m_previousSurface)
            m_previous->makeCurrent(m_previousSurface);
        else if (m_context && QOpenGLContext::currentContext() == m_context)
            m_context->doneCurrent();
    }
    ContextScope(const ContextScope &) = delete;
    ContextScope &operator=(const ContextScope &) = delete;
    bool isCurrent() const { return m_current; }

private:
    QOpenGLContext *m_context;
    QOpenGLContext *m_previous;
    QSurface *m_previousSurface;
    bool m_changed = false;
    bool m_current = false;
};

} // namespace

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
    if (loaded && metaData)
        *metaData = record;
    return loaded;
}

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

    if (!d->context) {
        // Kept until the renderer is set up, so that a volume chosen before
        // the window was first shown is not lost.
        d->metaData = metaData;
        d->pendingData = data;
        qDebug() << "Volume data waits for the renderer to be set up";
        emit requestUpdate();
        return true;
    }

    const ContextScope scope(d->context, d->surface);
    if (!scope.isCurrent()) {
        d->loadError = tr("The volume could not be prepared: the renderer's OpenGL context "
                          "cannot be made current.");
        qWarning().noquote() << d->loadError;
        return false;
    }
    const VolumeMetaData previous = d->metaData;
    d->metaData = metaData;
    processVolume(data);
    data.clear();
    if (d->processingFailed) {
        d->metaData = previous;
        qWarning() << "The volume could not be prepared on the GPU; the previous volume stays";
        if (d->loadError.isEmpty())
            d->loadError = tr("The volume could not be prepared on the GPU.");
        return false;
    }
    emit requestDraw();
    return true;
}

bool VolumeRenderer::processPendingVolume()
{
    if (d->pendingData.isEmpty())
        return true;
    const QByteArray data = std::exchange(d->pendingData, QByteArray());
    processVolume(data);
    if (d->processingFailed) {
        qWarning() << "The volume read before set-up could not be prepared on the GPU";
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

void VolumeRenderer::processVolume(const QByteArray &data)
{
    d->processingFailed = !glReady("Volume processing");
    if (d->processingFailed)
        return;
    qDebug() << "Initializing volume 3D texture";
    const VolumePreprocessor::Outcome outcome = d->preprocessor->process(
        d->metaData, data, d->smoothVolume, d->gaussianSigma, d->volumeTexture);
    d->loadTimings.uploadMs = outcome.uploadMs;
    d->loadTimings.computeMs = outcome.computeMs;
    d->frameTimer.restart();
    if (!outcome.ok) {
        d->processingFailed = true;
        d->loadError = outcome.error;
        return;
    }
    d->metaData.actualbits = outcome.bitsUsed;
    d->volumeLoaded = true;
    ++d->processedVolumes;
}

quint64 VolumeRenderer::processedVolumeCount() const
{
    return d->processedVolumes;
}

const QByteArray &VolumeRenderer::pendingData() const
{
    return d->pendingData;
}

void VolumeRenderer::clearPendingData()
{
    d->pendingData = QByteArray();
}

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

VolumeRenderer::LoadTimings VolumeRenderer::loadTimings() const
{
    return d->loadTimings;
}
