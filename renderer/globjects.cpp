#include "renderer/globjects.h"

namespace globjects {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("VolumeRenderer", text);
}

} // namespace

VertexArray makeVertexArray(QString &error)
{
    auto vao = std::make_unique<QOpenGLVertexArrayObject>();
    if (!vao->create()) {
        error = tr("Could not create vertex array object.");
        return nullptr;
    }
    return vao;
}

Buffer makeBuffer(QOpenGLBuffer::Type type, QOpenGLBuffer::UsagePattern usage, const void *data,
                  int bytes, QString &error)
{
    auto buffer = std::make_unique<QOpenGLBuffer>(type);
    if (!buffer->create()) {
        error = tr("Could not create buffer object.");
        return nullptr;
    }
    buffer->setUsagePattern(usage);
    buffer->bind();
    if (data)
        buffer->allocate(data, bytes);
    else
        buffer->allocate(bytes);
    return buffer;
}

} // namespace globjects
