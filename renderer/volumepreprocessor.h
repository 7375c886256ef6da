#ifndef CALDRITH_VOLUMEPREPROCESSOR_H
#define CALDRITH_VOLUMEPREPROCESSOR_H

#include "renderer/shaderbuilder.h"
#include "volume/volumeloader.h"

#include <QByteArray>
#include <QOpenGLTexture>
#include <QString>

#include <memory>

using VolumeTexture = std::unique_ptr<QOpenGLTexture>;

// The arithmetic of the preprocessing, free of GL.
namespace preprocessing {

// What the gradient pass multiplies intensities by so that the significant
// bits fill [0, 1]: 2^bits / 2^typeBits when 0 < actualBits < the type's bits,
// else 1. bitsUsed: the bits the intensities count with (the type's bits
// unless fewer are given).
float intensityScale(VolumeDataType type, int actualBits, quint8 &bitsUsed);

// Work groups of 8 invocations that cover an axis of this many voxels.
GLuint workGroups(int voxels);

} // namespace preprocessing

// Turns voxels read from disk into the texture the slices sample: uploads
// them, smooths them with a Gaussian (optional) and computes gradients, on the
// GPU. The result is an RGBA32F 3D texture of W x D x H texels: the unit
// gradient in rgb, the intensity in a. Owns the smoothing and gradient programs.
class VolumePreprocessor
{
public:
    explicit VolumePreprocessor(QOpenGLFunctions_3_3_Core &gl);

    bool create(const ShaderBuilder &shaders, QString &error);

    struct Outcome
    {
        bool ok = false;
        QString error;       // why it failed, for the user (also logged)
        quint8 bitsUsed = 0; // the bits the intensities were scaled from
        qint64 uploadMs = -1;
        qint64 computeMs = -1;
    };
    // data: exactly the voxels meta describes. On success volume holds the
    // result (the same texture when it already had this size, a new one
    // otherwise); on failure volume is left as it was.
    Outcome process(const VolumeMetaData &meta, const QByteArray &data, bool smooth, float sigma,
                    VolumeTexture &volume);

    // Tests: pretend the GPU's largest 3D texture is this many texels per
    // side (0: ask the GPU).
    void setTextureSizeLimit(int texels) { m_sizeLimit = texels; }

    const QOpenGLShaderProgram *smoothingProgram() const { return m_gaussian.get(); }
    const QOpenGLShaderProgram *gradientProgram() const { return m_gradient.get(); }

private:
    bool allocate(QOpenGLTexture &texture, const char *what, Outcome &outcome);

    QOpenGLFunctions_3_3_Core &m_gl;
    ShaderProgram m_gaussian;
    ShaderProgram m_gradient;
    int m_sizeLimit = 0;
};

#endif
