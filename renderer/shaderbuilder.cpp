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

} // namespace

QByteArray ShaderBuilder::source(const QString &file, const QByteArray &defines, QString &log,
                                 QString &included) const
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        log = tr("Could not read %1: %2").arg(file, in.errorString());
        return QByteArray();
    }
    const QList<QByteArray> lines = in.readAll().split('\n');
    QByteArray text;
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const int open = line.indexOf('"');
        const int close = line.lastIndexOf('"');
        const QString name = QString::fromUtf8(line.mid(open + 1, close - open - 1));
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        if (!line.startsWith("#include") || open < 0 || close <= open || dot <= 0 ||
            name.contains(QLatin1Char('/'))) {
            text += lines[i] + (i + 1 < lines.size() ? "\n" : "");
            continue;
        }
        QFile part(path(name.left(dot), name.mid(dot + 1)));
        if (!part.open(QIODevice::ReadOnly)) {
            // Left as it is: the compiler then names the line it cannot take.
            text += lines[i] + "\n";
            continue;
        }
        // Messages count the included file's lines as source 1, then the
        // file's own again.
        included = part.fileName();
        text += "#line 1 1\n" + part.readAll() + "\n#line " + QByteArray::number(i + 2) + " 0\n";
    }
    return withDefines(text, defines);
}

bool ShaderBuilder::compile(QOpenGLShader &shader, const QString &file, const QByteArray &defines,
                            QString &log) const
{
    QString included;
    const QByteArray text = source(file, defines, log, included);
    if (text.isNull())
        return false;
    const bool compiled = shader.compileSourceCode(text);
    log = shader.log();
    if (!compiled && !included.isEmpty())
        log += tr("(Lines 1:N are %1's.)").arg(included);
    return compiled;
}

ShaderProgram ShaderBuilder::build(const QString &vertex, const QString &fragment,
                                   const QString &geometry, QString &error,
                                   const QByteArray &defines) const
{
    const bool hasGeometry = !geometry.isEmpty();
    {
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
        auto *shader = new QOpenGLShader(stage.type, program.get());
        const QString file = path(stage.name, QLatin1String(stage.extension));
        QString log;
        const bool compiled = compile(*shader, file, defines, log);
        if (!compiled) {
            qCritical().noquote() << QLatin1String(stage.logTitle) + QLatin1Char('\n') + log;
            error = tr(stage.errorText).arg(file, log);
            return nullptr;
        }
        program->addShader(shader);
    }

    program->create();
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
    if (!m_computeThroughGL && QOpenGLShader::hasOpenGLShaders(QOpenGLShader::Compute)) {
        auto *shader = new QOpenGLShader(QOpenGLShader::Compute, program.get());
        compiled = compile(*shader, file, defines, log);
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

bool ShaderBuilder::compileComputeThroughGL(QOpenGLShaderProgram &program, const QString &file,
                                            const QByteArray &defines, QString &log) const
{
    QString included;
    const QByteArray text = source(file, defines, log, included);
    if (text.isNull())
        return false;
    if (!program.create()) {
        log = tr("Could not create a shader program.");
        return false;
    }
    const GLuint shader = m_gl.glCreateShader(GL_COMPUTE_SHADER);
    if (shader == 0) {
        log = tr("This OpenGL context cannot create compute shaders.");
        return false;
    }
    const char *data = text.constData();
    const GLint length = GLint(text.size());
    m_gl.glShaderSource(shader, 1, &data, &length);
    m_gl.glCompileShader(shader);
    GLint status = GL_FALSE;
    GLint logLength = 0;
    m_gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    m_gl.glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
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
