#ifndef CALDRITH_SHADERBUILDER_H
#define CALDRITH_SHADERBUILDER_H

#include <QCoreApplication>
#include <QOpenGLShaderProgram>
#include <QString>

#include <memory>

class QOpenGLFunctions_3_3_Core;

using ShaderProgram = std::unique_ptr<QOpenGLShaderProgram>;

// Compiles and links the renderer's programs from their sources, logging each
// step; on failure the program is null and error holds the translated reason.
// Parts of the renderer build their own programs through one builder.
class ShaderBuilder
{
    Q_DECLARE_TR_FUNCTIONS(ShaderBuilder)

public:
    // pattern: where sources are read from, %1 the base name and %2 the stage
    // ("vert", "geom", "frag", "compute"). computeThroughGL compiles compute
    // shaders through GL even where Qt could (the path of GL < 4.3 drivers).
    ShaderBuilder(QOpenGLFunctions_3_3_Core &gl, const QString &pattern, bool computeThroughGL);

    // Vertex and fragment stages, and a geometry stage unless it is empty.
    // defines (lines such as "#define NAME") go after each source's #version
    // line: variants of one source. A source's line #include "NAME.EXT"
    // takes the text of that file of the pattern in its place (one level:
    // an included file includes nothing).
    ShaderProgram build(const QString &vertex, const QString &fragment, const QString &geometry,
                        QString &error, const QByteArray &defines = QByteArray()) const;
    ShaderProgram buildCompute(const QString &name, QString &error,
                               const QByteArray &defines = QByteArray()) const;

private:
    QString path(const QString &name, const QString &extension) const;
    // The file's text with its includes in place and the defines after its
    // #version line; null when it cannot be read (log says why). included:
    // the file included, if any (the compiler's source 1).
    QByteArray source(const QString &path, const QByteArray &defines, QString &log,
                      QString &included) const;
    bool compile(QOpenGLShader &shader, const QString &path, const QByteArray &defines,
                 QString &log) const;
    bool compileComputeThroughGL(QOpenGLShaderProgram &program, const QString &path,
                                 const QByteArray &defines, QString &log) const;
    ShaderProgram link(ShaderProgram program, QString &error) const;

    QOpenGLFunctions_3_3_Core &m_gl;
    QString m_pattern;
    bool m_computeThroughGL;
};

#endif
