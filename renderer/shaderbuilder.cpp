/*
 * Turns named shader sources into linked OpenGL programs, either from vertex, fragment and
 * optional geometry stages or from one compute stage. Both routes turn a name into a file, put the
 * caller's defines into its text, compile into a new program and finish in link(). A failure at
 * any step is logged, written to error and answered with null, and the unfinished program is
 * destroyed with its stages. The OpenGL context must be current for either route.
 */
#include "renderer/shaderbuilder.h"

#include <QDebug>
#include <QFile>
#include <QOpenGLFunctions_3_3_Core>
#include <QVector>

#ifndef GL_COMPUTE_SHADER
#define GL_COMPUTE_SHADER 0x91B9
#endif

// The functions object is kept by reference, so it must outlive the builder; the pattern is
// copied.
ShaderBuilder::ShaderBuilder(QOpenGLFunctions_3_3_Core &gl, const QString &pattern,
                             bool computeThroughGL)
    : m_gl(gl)
    , m_pattern(pattern)
    , m_computeThroughGL(computeThroughGL)
{
}

QString ShaderBuilder::path(const QString &name, const QString &extension) const
{
    // Both markers are replaced in one pass, so a name that contains "%2" stays as it is. The
    // pattern "shaders/%1.%2" with "slice" and "frag" gives "shaders/slice.frag".
    return m_pattern.arg(name, extension);
}

namespace {

// A source file's text with the defines after its first line (the #version).
// The source with defines after its #version line.
QByteArray withDefines(QByteArray text, const QByteArray &defines)
{
    if (defines.isEmpty())
        return text;
    // GLSL wants #version ahead of other directives, so the defines cannot simply go first. In
    // "#version 330\n..." the newline is at 12 and the defines go in at 13. They must end in a
    // newline themselves, as #line has to start its own line.
    const int lineEnd = text.indexOf('\n');
    // "#line 2": compiler messages keep the file's own line numbers.
    text.insert(lineEnd < 0 ? text.size() : lineEnd + 1, defines + "#line 2\n");
    return text;
}

bool compileWithDefines(QOpenGLShader &shader, const QString &file, const QByteArray &defines)
{
    QFile source(file);
    // Without defines the file is not opened here at all: Qt reads it itself.
    if (defines.isEmpty() || !source.open(QIODevice::ReadOnly))
        return shader.compileSourceFile(file); // a failure is logged the same way
    return shader.compileSourceCode(withDefines(source.readAll(), defines));
}

} // namespace

ShaderProgram ShaderBuilder::build(const QString &vertex, const QString &fragment,
                                   const QString &geometry, QString &error,
                                   const QByteArray &defines) const
{
    const bool hasGeometry = !geometry.isEmpty();
    {
        // QDebug writes its message when it is destroyed, so this scope puts the line out before
        // any compiler message.
        QDebug line = qDebug();
        line << "Create Program: VShader " << vertex;
        if (hasGeometry)
            line << ", GShader " << geometry;
        line << ", FShader " << fragment;
    }

    auto program = std::make_unique<QOpenGLShaderProgram>();
    struct Stage
    {
        QOpenGLShader::ShaderTypeBit type;
        QString name;
        const char *extension;
        const char *logTitle;
        // Kept untranslated: QT_TR_NOOP only marks the text for the translators, and tr() looks it
        // up when a stage fails.
        const char *errorText;
    };
    QVector<Stage> stages;
    stages.append({QOpenGLShader::Vertex, vertex, "vert", "Vertex shader compilation error:",
                   QT_TR_NOOP("Vertex shader %1 compilation error:\n%2")});
    if (hasGeometry) {
        stages.append({QOpenGLShader::Geometry, geometry, "geom",
                       "Geometry shader compilation error:",
                       QT_TR_NOOP("Geometry shader %1 compilation error:\n%2")});
    }
    stages.append({QOpenGLShader::Fragment, fragment, "frag", "Fragment shader compilation error:",
                   QT_TR_NOOP("Fragment shader %1 compilation error:\n%2")});

    for (const Stage &stage : stages) {
        // The program is the parent and deletes the shader, also on the early return below.
        auto *shader = new QOpenGLShader(stage.type, program.get());
        const QString file = path(stage.name, QLatin1String(stage.extension));
        const bool compiled = compileWithDefines(*shader, file, defines);
        const QString log = shader->log();
        if (!compiled) {
            qCritical().noquote() << QLatin1String(stage.logTitle) + QLatin1Char('\n') + log;
            error = tr(stage.errorText).arg(file, log);
            return nullptr;
        }
        program->addShader(shader);
    }

    program->create();
    // The output's location takes effect at the next link, so it has to be set before link().
    m_gl.glBindFragDataLocation(program->programId(), 0, "fragColor");
    return link(std::move(program), error);
}

ShaderProgram ShaderBuilder::buildCompute(const QString &name, QString &error,
                                          const QByteArray &defines) const
{
    qDebug() << "Create compute shader: " << name;
    auto program = std::make_unique<QOpenGLShaderProgram>();
    const QString file = path(name, QStringLiteral("compute"));
    QString log;
    bool compiled = false;
    // Either branch leaves its messages in log and its result in compiled, so the failure handling
    // below serves both.
    if (!m_computeThroughGL && QOpenGLShader::hasOpenGLShaders(QOpenGLShader::Compute)) {
        auto *shader = new QOpenGLShader(QOpenGLShader::Compute, program.get());
        compiled = compileWithDefines(*shader, file, defines);
        log = shader->log();
        if (compiled)
            program->addShader(shader);
    } else {
        // Qt makes compute shaders only on GL 4.3 and later; a 3.3 to 4.2
        // context that has GL_ARB_compute_shader compiles them through GL.
        compiled = compileComputeThroughGL(*program, file, defines, log);
    }
    if (!compiled) {
        qCritical().noquote() << QStringLiteral("Compute shader compilation error:\n") + log;
        error = tr("Compute shader %1 compilation error:\n%2").arg(file, log);
        return nullptr;
    }
    return link(std::move(program), error);
}

// Reports through log rather than error, also when the file cannot be read or no GL object can be
// made; buildCompute() wraps that text in its own message.
bool ShaderBuilder::compileComputeThroughGL(QOpenGLShaderProgram &program, const QString &file,
                                            const QByteArray &defines, QString &log) const
{
    QFile source(file);
    if (!source.open(QIODevice::ReadOnly)) {
        log = tr("Could not read %1: %2").arg(file, source.errorString());
        return false;
    }
    const QByteArray text = withDefines(source.readAll(), defines);
    // The program object must exist before its id is used for attaching. The shader is attached to
    // it directly and not through addShader().
    if (!program.create()) {
        log = tr("Could not create a shader program.");
        return false;
    }
    const GLuint shader = m_gl.glCreateShader(GL_COMPUTE_SHADER);
    if (shader == 0) {
        log = tr("This OpenGL context cannot create compute shaders.");
        return false;
    }
    // Points into text, which must stay alive until glShaderSource() has copied it. The length is
    // passed along, so no terminator is relied on.
    const char *data = text.constData();
    const GLint length = GLint(text.size());
    m_gl.glShaderSource(shader, 1, &data, &length);
    m_gl.glCompileShader(shader);
    GLint status = GL_FALSE;
    GLint logLength = 0;
    m_gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    m_gl.glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
    // The length counts the terminating null, so 1 means an empty log.
    if (logLength > 1) {
        QByteArray info(logLength, '\0');
        m_gl.glGetShaderInfoLog(shader, logLength, nullptr, info.data());
        log = QString::fromUtf8(info.constData());
    }
    if (status == GL_TRUE)
        m_gl.glAttachShader(program.programId(), shader);
    // Freed with the program it is attached to, or now when it failed.
    m_gl.glDeleteShader(shader);
    return status == GL_TRUE;
}

// Takes the program over: on failure it is destroyed on return, which is why its log is copied
// first. On success it goes back to the caller.
ShaderProgram ShaderBuilder::link(ShaderProgram program, QString &error) const
{
    const bool linked = program->link();
    const QString log = program->log();
    if (!linked) {
        qCritical().noquote() << QStringLiteral("Shader linking errors:\n") + log;
        error = tr("Shader linking error:\n%1").arg(log);
        return nullptr;
    }
    // A link that succeeds can still leave messages.
    if (!log.isEmpty())
        qWarning().noquote() << QStringLiteral("Shader linking warnings:\n") + log;
    qDebug() << "Program creation successful";
    return program;
}
