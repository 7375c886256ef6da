// GL set-up of the renderer: requirement check, diagnostics, shader programs,
// buffers and framebuffers, and their release.

#include "renderer/volumerenderer.h"

#include "renderer/glcompute.h"
#include "renderer/glrequirements.h"
#include "renderer/volumerenderer_p.h"

#include <QDebug>
#include <QFile>
#include <QOpenGLBuffer>
#include <QOpenGLContext>
#include <QOpenGLDebugMessage>
#include <QOpenGLFramebufferObject>
#include <QOpenGLShaderProgram>
#include <QOpenGLTexture>
#include <QOpenGLVertexArrayObject>

namespace glcompute {
// Takes a renderer from a current OpenGL context to one that can draw, and back again.
// initialize() loads the 3.3 core functions, collects the extension names, checks the requirements
// against them, then builds the shader programs and the vertex buffers; a failing step leaves its
// reason in m_errorMessage and ends the set-up. The context is stored last, so a null d->context
// means "not set up", which glReady() and the load calls test. updateFBOs() can run once that is
// done and again when the size changes. These three entry points are filled during the requirement
// check and are null before it.
BindImageTextureFn bindImageTexture = nullptr;
DispatchComputeFn dispatchCompute = nullptr;
MemoryBarrierFn memoryBarrier = nullptr;
} // namespace glcompute

#ifndef GL_COMPUTE_SHADER
// Compute shaders entered core OpenGL with 4.3, so headers of an older level may lack the name
// that compileComputeThroughGL() needs.
#define GL_COMPUTE_SHADER 0x91B9
#endif

namespace {

// glGetString and glGetStringi return null on an error; the callers then get an empty array and
// can go on logging.
QByteArray glText(const GLubyte *text)
{
    return text ? QByteArray(reinterpret_cast<const char *>(text)) : QByteArray();
}

} // namespace

// The caller must have made the context current. The order matters: each step uses what the one
// before set up, and false is returned at the first that fails, with m_errorMessage set.
bool VolumeRenderer::initialize()
{
    d->frameTimer.start();
    qDebug() << "VolumeRenderer initialize";

    if (initializeOpenGLFunctions()) {
        qDebug() << "All OpenGL 3.3 core functions initialized";
    } else {
        qWarning() << "initializeOpenGLFunctions returned false, something may be broken...";
        // Every later step calls through these entry points.
        m_errorMessage = tr("The OpenGL 3.3 core functions are not available in this context.");
        return false;
    }

    const QByteArray glslVersion = glText(glGetString(GL_SHADING_LANGUAGE_VERSION));
    const QByteArray version = glText(glGetString(GL_VERSION));
    const QByteArray renderer = glText(glGetString(GL_RENDERER));
    const QByteArray vendor = glText(glGetString(GL_VENDOR));
    qDebug().noquote().nospace() << "OpenGL information dump:\nGL vendor: " << vendor
                                 << "\nGL renderer: " << renderer << "\nGL version: " << version
                                 << "\nGLSL version: " << glslVersion;

    // A core profile no longer gives the extensions as one string through glGetString, so they are
    // counted and fetched by index.
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    QString extensionList;
    for (GLint i = 0; i < count; ++i) {
        const QString name = QString::fromLatin1(glText(glGetStringi(GL_EXTENSIONS, GLuint(i))));
        // checkGLRequirements() looks the features up in this list, so it has to be filled before
        // that call.
        d->supportedExtensions.append(name);
        extensionList += name + QLatin1Char(' ');
    }
    qDebug().nospace() << "Extensions supported: \n" << extensionList;

    if (!checkGLRequirements()) {
        qCritical() << "A required OpenGL feature are missing in the current context, can not "
                       "proceed";
        return false;
    }
    if (!initShaders())
        return false;
    if (!initBuffers())
        return false;

    d->volumeTexture = new QOpenGLTexture(QOpenGLTexture::Target3D);
    // Stored only after shaders and buffers exist. Until then loadNow() keeps a volume as pending
    // data and startJob() refuses to load.
    d->context = QOpenGLContext::currentContext();
    qDebug() << "Renderer init in " << d->frameTimer.elapsed() << "ms";
    return true;
}

// Decides from its arguments alone and makes no GL call, so the version and the extensions can
// come from anywhere. It stops at the first missing feature, which is the one named in
// errorMessage; on success errorMessage is left as it was.
bool VolumeRenderer::checkRequirements(int major, int minor, const QStringList &extensions,
                                       QString &errorMessage)
{
    for (const glrequirements::Result &r : glrequirements::check(major, minor, extensions)) {
        if (r.present) {
            qDebug().noquote() << r.extension + QStringLiteral("... ok");
        } else {
            qCritical().noquote() << r.extension + QStringLiteral("... MISSING!");
            errorMessage =
                tr("Required OpenGL extension %1 not available, sorry :/").arg(r.extension);
            return false;
        }
    }
    return true;
}

// Needs the extension list from initialize() and a current context. After success the three
// glcompute pointers can be called; after a failure they keep their former values.
bool VolumeRenderer::checkGLRequirements()
{
    qDebug() << "Checking GL requirements";
    GLint major = 0;
    GLint minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    if (!checkRequirements(major, minor, d->supportedExtensions, m_errorMessage))
        return false;

    // Some drivers hand out an address for any name, so these are resolved
    // only now that the features are known to exist.
    QOpenGLContext *context = QOpenGLContext::currentContext();
    const char *const names[] = {"glBindImageTexture", "glDispatchCompute", "glMemoryBarrier"};
    // The addresses are collected here first and assigned after the loop, so that one unresolved
    // name cannot leave the pointers partly set.
    QFunctionPointer resolved[3] = {};
    for (int i = 0; i < 3; ++i) {
        resolved[i] = context ? context->getProcAddress(names[i]) : nullptr;
        if (!resolved[i]) {
            qCritical() << "OpenGL entry point" << names[i] << "could not be resolved";
            m_errorMessage =
                tr("The OpenGL entry point %1 could not be resolved.").arg(QLatin1String(names[i]));
            return false;
        }
    }
    // The indices follow the order of names above: 0 is glBindImageTexture, 1 glDispatchCompute, 2
    // glMemoryBarrier. A change to one list has to be made in the other, as the casts would hide a
    // mix-up.
    glcompute::bindImageTexture = reinterpret_cast<glcompute::BindImageTextureFn>(resolved[0]);
    glcompute::dispatchCompute = reinterpret_cast<glcompute::DispatchComputeFn>(resolved[1]);
    glcompute::memoryBarrier = reinterpret_cast<glcompute::MemoryBarrierFn>(resolved[2]);
    return true;
}

void VolumeRenderer::processLogMessage(const QOpenGLDebugMessage &msg)
{
    qWarning() << "GL error: " << msg;
}

// The pattern is read as each shader file is opened, so it has to be set before initialize() to
// have an effect on its programs.
void VolumeRenderer::setShaderSourcePattern(const QString &pattern)
{
    d->shaderSourcePattern = pattern;
}

// Compiles the stages, then links them. An empty geometry name means a program without that stage.
// The result belongs to the renderer as its QObject parent; on failure it is null, the half-made
// program is gone and m_errorMessage tells which stage or link failed.
QOpenGLShaderProgram *VolumeRenderer::createShader(const QString &vertex, const QString &fragment,
                                                   const QString &geometry)
{
    const bool hasGeometry = !geometry.isEmpty();
    {
        // QDebug writes its message when it is destroyed, so the block ends the line before
        // compiling can log anything of its own.
        QDebug line = qDebug();
        line << "Create Program: VShader " << vertex;
        if (hasGeometry)
            line << ", GShader " << geometry;
        line << ", FShader " << fragment;
    }

    auto *program = new QOpenGLShaderProgram(this);
    // What differs between the stages, so that one loop can compile them. errorText is only marked
    // for translation in the table; tr() translates it when an error is reported.
    struct Stage
    {
        QOpenGLShader *shader;
        QString name;
        const char *extension;
        const char *logTitle;
        const char *errorText;
    };
    QVector<Stage> stages;
    // The program is the parent of each shader object. Deleting the program after an error
    // therefore also frees the shaders the loop had not reached.
    stages.append({new QOpenGLShader(QOpenGLShader::Vertex, program), vertex, "vert",
                   "Vertex shader compilation error:",
                   QT_TR_NOOP("Vertex shader %1 compilation error:\n%2")});
    if (hasGeometry) {
        stages.append({new QOpenGLShader(QOpenGLShader::Geometry, program), geometry, "geom",
                       "Geometry shader compilation error:",
                       QT_TR_NOOP("Geometry shader %1 compilation error:\n%2")});
    }
    stages.append({new QOpenGLShader(QOpenGLShader::Fragment, program), fragment, "frag",
                   "Fragment shader compilation error:",
                   QT_TR_NOOP("Fragment shader %1 compilation error:\n%2")});

    for (const Stage &stage : stages) {
        const QString path = shaderPath(stage.name, QLatin1String(stage.extension));
        const bool compiled = stage.shader->compileSourceFile(path);
        const QString log = stage.shader->log();
        if (!compiled) {
            qCritical().noquote() << QLatin1String(stage.logTitle) + QLatin1Char('\n') + log;
            m_errorMessage = tr(stage.errorText).arg(path, log);
            delete program;
            return nullptr;
        }
        program->addShader(stage.shader);
    }

    program->create();
    // The binding of an output to a colour number takes effect at the next link, so it must come
    // before linkProgram(), and it needs the program's GL name, which create() provides.
    glBindFragDataLocation(program->programId(), 0, "fragColor");
    return linkProgram(program);
}

// Has the same contract as createShader(): a linked program owned by the renderer, or null with
// m_errorMessage set. The source is the file with the extension "compute".
QOpenGLShaderProgram *VolumeRenderer::createComputeShader(const QString &name)
{
    qDebug() << "Create compute shader: " << name;
    auto *program = new QOpenGLShaderProgram(this);
    const QString path = shaderPath(name, QStringLiteral("compute"));
    QString log;
    bool compiled = false;
    // forceComputeThroughGL takes the direct path even where Qt could make the shader itself.
    if (!d->forceComputeThroughGL && QOpenGLShader::hasOpenGLShaders(QOpenGLShader::Compute)) {
        auto *shader = new QOpenGLShader(QOpenGLShader::Compute, program);
        compiled = shader->compileSourceFile(path);
        log = shader->log();
        if (compiled)
            program->addShader(shader);
    } else {
        // Qt makes compute shaders only on GL 4.3 and later; a 3.3 to 4.2
        // context that has GL_ARB_compute_shader compiles them through GL.
        compiled = compileComputeThroughGL(*program, path, log);
    }
    if (!compiled) {
        qCritical().noquote() << QStringLiteral("Compute shader compilation error:\n") + log;
        m_errorMessage = tr("Compute shader %1 compilation error:\n%2").arg(path, log);
        delete program;
        return nullptr;
    }
    return linkProgram(program);
}

// On success the compiled shader is attached to the program, which still has to be linked. On
// failure log holds the reason, from the file, the context or the compiler, and the caller reports
// it and deletes the program.
bool VolumeRenderer::compileComputeThroughGL(QOpenGLShaderProgram &program, const QString &path,
                                             QString &log)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        log = tr("Could not read %1: %2").arg(path, file.errorString());
        return false;
    }
    const QByteArray source = file.readAll();
    // The GL program has to exist before a shader can be attached by its programId().
    if (!program.create()) {
        log = tr("Could not create a shader program.");
        return false;
    }
    const GLuint shader = glCreateShader(GL_COMPUTE_SHADER);
    if (shader == 0) {
        log = tr("This OpenGL context cannot create compute shaders.");
        return false;
    }
    const char *text = source.constData();
    // With an explicit length GL reads exactly the bytes of the file and does not look for a
    // terminating zero.
    const GLint length = GLint(source.size());
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);
    GLint status = GL_FALSE;
    GLint logLength = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
    // The reported length counts the terminating zero, so a length of 1 is an empty log. For a
    // length of 120 the buffer gets 120 bytes: up to 119 characters and the zero at which fromUtf8
    // stops.
    if (logLength > 1) {
        QByteArray info(logLength, '\0');
        glGetShaderInfoLog(shader, logLength, nullptr, info.data());
        log = QString::fromUtf8(info.constData());
    }
    if (status == GL_TRUE)
        glAttachShader(program.programId(), shader);
    // Freed with the program it is attached to, or now when it failed.
    glDeleteShader(shader);
    return status == GL_TRUE;
}

// Takes over the program: it comes back linked, or it is deleted and null comes back. Callers must
// not use their own pointer after a failure. A log that comes with a successful link is reported
// as a warning only.
QOpenGLShaderProgram *VolumeRenderer::linkProgram(QOpenGLShaderProgram *program)
{
    const bool linked = program->link();
    const QString log = program->log();
    if (!linked) {
        qCritical().noquote() << QStringLiteral("Shader linking errors:\n") + log;
        m_errorMessage = tr("Shader linking error:\n%1").arg(log);
        delete program;
        return nullptr;
    }
    if (!log.isEmpty())
        qWarning().noquote() << QStringLiteral("Shader linking warnings:\n") + log;
    qDebug() << "Program creation successful";
    return program;
}

// The two-argument arg() fills both places in one pass. With the pattern "shaders/%1.%2", the name
// "blur" and the extension "frag" it gives "shaders/blur.frag".
QString VolumeRenderer::shaderPath(const QString &name, const QString &extension) const
{
    return d->shaderSourcePattern.arg(name, extension);
}

// The && chain stops at the first program that fails, so m_errorMessage keeps that program's error
// and the later ones are not attempted. blur and merge share the vertex stage fsquad.
bool VolumeRenderer::initShaders()
{
    qDebug() << "Initializing shaders";
    const QString none;
    return (d->transformProgram =
                createShader(QStringLiteral("transform"), QStringLiteral("transform"), none)) &&
           (d->colorProgram =
                createShader(QStringLiteral("color"), QStringLiteral("color"), none)) &&
           (d->bboxProgram = createShader(QStringLiteral("bbox"), QStringLiteral("bbox"),
                                          QStringLiteral("bbox"))) &&
           (d->sliceProgram =
                createShader(QStringLiteral("slice"), QStringLiteral("slice"), none)) &&
           (d->blurProgram =
                createShader(QStringLiteral("fsquad"), QStringLiteral("blur"), none)) &&
           (d->mergeProgram =
                createShader(QStringLiteral("fsquad"), QStringLiteral("merge"), none)) &&
           (d->gaussianProgram = createComputeShader(QStringLiteral("gaussian"))) &&
           (d->gradientProgram = createComputeShader(QStringLiteral("gradient")));
}

// On success the array stays bound, so the buffer bindings and attribute layouts that follow are
// recorded in it; the caller releases it. On failure vao is null.
bool VolumeRenderer::createVertexArray(QOpenGLVertexArrayObject *&vao)
{
    vao = new QOpenGLVertexArrayObject(this);
    if (!vao->create()) {
        m_errorMessage = tr("Could not create vertex array object.");
        delete vao;
        vao = nullptr;
        return false;
    }
    vao->bind();
    return true;
}

// Leaves the new buffer bound. An index buffer must be made while its vertex array is bound, as
// the array records that binding; a vertex buffer is recorded later, by glVertexAttribPointer.
bool VolumeRenderer::createBuffer(QOpenGLBuffer *&buffer, QOpenGLBuffer::Type type)
{
    buffer = new QOpenGLBuffer(type);
    if (!buffer->create()) {
        m_errorMessage = tr("Could not create buffer object.");
        delete buffer;
        buffer = nullptr;
        return false;
    }
    buffer->bind();
    return true;
}

// Makes a vertex array with one buffer of bytes bytes, laid out as tightly packed positions of
// three floats in attribute 0. Both are unbound again on success.
bool VolumeRenderer::createStreamBuffer(QOpenGLVertexArrayObject *&vao, QOpenGLBuffer *&buffer,
                                        int bytes)
{
    if (!createVertexArray(vao) || !createBuffer(buffer, QOpenGLBuffer::VertexBuffer))
        return false;
    // The usage pattern is handed to GL by allocate(), so it is set first. allocate() without data
    // only reserves the storage; the vertices are written later.
    buffer->setUsagePattern(QOpenGLBuffer::StreamDraw);
    buffer->allocate(bytes);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    vao->release();
    buffer->release();
    return true;
}

// Makes the box, whose geometry stays fixed, and the two buffers rewritten while drawing. The
// box's array must stay bound from its creation to the last attribute call.
bool VolumeRenderer::initBuffers()
{
    if (!createVertexArray(d->bboxVAO) ||
        !createBuffer(d->bboxBuffer, QOpenGLBuffer::VertexBuffer) ||
        !createBuffer(d->bboxIndexBuffer, QOpenGLBuffer::IndexBuffer))
        return false;

    // Corner positions (3 floats each), then the corners moved into [0, 1]^3
    // as homogeneous colours (4 floats each).
    QVector<float> vertices;
    // 8 positions of 3 floats and 8 colours of 4 make 56 floats, or 224 bytes.
    vertices.reserve(8 * 3 + 8 * 4);
    for (int i = 0; i < 8; ++i) {
        const QVector3D &c = d->box.corner(i);
        vertices << c.x() << c.y() << c.z();
    }
    // Moves the corners by half a unit along each axis: a coordinate of -0.5 becomes 0 and one of
    // 0.5 becomes 1.
    QMatrix4x4 toUnit;
    toUnit.translate(0.5f, 0.5f, 0.5f);
    for (const QVector4D &c : d->box.transformedCorners4D(toUnit))
        vertices << c.x() << c.y() << c.z() << c.w();
    d->bboxBuffer->allocate(vertices.constData(), int(vertices.size() * sizeof(float)));

    static const GLushort indices[] = {// two triangles per face: z-, x+, z+, x-, y-, y+
                                       0, 3, 1, 0, 2, 3, 7, 5, 1, 7, 1, 3, 4, 5, 6, 5, 7, 6, 2, 0,
                                       4, 2, 4, 6, 4, 1, 5, 4, 0, 1, 2, 7, 3, 2, 6, 7,
                                       // the 12 edges
                                       0, 1, 1, 3, 3, 2, 2, 0, 0, 4, 2, 6, 1, 5, 3, 7, 4, 5, 5, 7,
                                       7, 6, 6, 4};
    // Both offsets are in bytes, as the draw calls take them. The triangles use 6 faces * 2 * 3 =
    // 36 indices of 2 bytes, so the 24 edge indices begin at byte 72. More triangles in the table
    // would need a new bboxLineOffset.
    d->bboxTriangleOffset = 0;
    d->bboxLineOffset = 36 * sizeof(GLushort);
    d->bboxIndexBuffer->allocate(indices, sizeof(indices));

    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    // Attribute 1 starts behind the 24 position floats, at byte 96. Its stride of 16 steps over
    // four floats while only three are read, so w is skipped.
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 16,
                          reinterpret_cast<const void *>(8 * 3 * sizeof(float)));
    // The vertex array is released first. Releasing the index buffer while the array is bound
    // would remove the index binding from it, and indexed drawing would have no indices.
    d->bboxVAO->release();
    d->bboxBuffer->release();
    d->bboxIndexBuffer->release();

    // The light buffer has room for two points (6 floats, 24 bytes). The slice buffer holds
    // sliceRingSize slots of sliceSlotVertices positions each.
    return createStreamBuffer(d->lightVAO, d->lightBuffer, 2 * 3 * sizeof(float)) &&
           createStreamBuffer(d->sliceVAO, d->sliceBuffer,
                              sliceRingSize * sliceSlotVertices * 3 * sizeof(float));
}

// Guards work that makes GL calls. Without a set-up context it answers false silently, as this is
// a normal state; with the wrong context current it also warns, naming the operation.
bool VolumeRenderer::glReady(const char *operation) const
{
    if (!d->context)
        return false; // not set up (or already released): nothing to do
    if (QOpenGLContext::currentContext() == d->context)
        return true;
    qWarning() << operation << "skipped: the renderer's OpenGL context is not current";
    return false;
}

// Replaces the five framebuffers with ones of the current viewport size. Either all five are valid
// afterwards or all five are null, so a null pointer is enough to tell that depth of field cannot
// be drawn.
bool VolumeRenderer::updateFBOs()
{
    if (!glReady("Framebuffer update"))
        return false;
    // The old framebuffers go before new ones are made, so both sets never take GPU memory at
    // once.
    const std::array<QOpenGLFramebufferObject **, 5> buffers = {
        &d->sliceFBO, &d->eyeFBO[0], &d->eyeFBO[1], &d->intermediateFBO[0], &d->intermediateFBO[1]};
    for (QOpenGLFramebufferObject **slot : buffers) {
        delete *slot;
        *slot = nullptr;
    }

    // Makes a half-float colour image without depth or stencil and binds it to whichever texture
    // unit is active, so glActiveTexture has to be called before it.
    auto create = [this] {
        auto *fbo = new QOpenGLFramebufferObject(d->viewportWidth, d->viewportHeight,
                                                 QOpenGLFramebufferObject::NoAttachment,
                                                 GL_TEXTURE_2D, GL_RGBA16F);
        glBindTexture(GL_TEXTURE_2D, fbo->texture());
        return fbo;
    };

    glActiveTexture(GL_TEXTURE4);
    d->sliceFBO = create();

    // The accumulation images are sampled between texels by the blur.
    glActiveTexture(GL_TEXTURE5);
    for (QOpenGLFramebufferObject **slot :
         {&d->eyeFBO[0], &d->eyeFBO[1], &d->intermediateFBO[0], &d->intermediateFBO[1]}) {
        *slot = create();
        // The filters go to the texture that create() has just bound to unit 5.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }

    for (QOpenGLFramebufferObject **slot : buffers) {
        if ((*slot)->isValid())
            continue;
        qWarning().noquote()
            << QStringLiteral("Could not create the %1x%2 framebuffers for depth of field; frames "
                              "are drawn without it until the size changes")
                   .arg(d->viewportWidth)
                   .arg(d->viewportHeight);
        // One invalid framebuffer discards the valid ones too, which keeps the all-or-none rule.
        for (QOpenGLFramebufferObject **fbo : buffers) {
            delete *fbo;
            *fbo = nullptr;
        }
        // The failed allocations' errors belong to this call.
        for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
        }
        return false;
    }
    qDebug() << "Framebuffer objects updated";
    return true;
}

// Needs the renderer's context current, since the deletions free GL objects. The pointers are
// nulled as they go, so a second call finds nothing to free.
void VolumeRenderer::releaseGLResources()
{
    for (GLsync &fence : d->sliceFences) {
        if (fence) {
            glDeleteSync(fence);
            fence = nullptr;
        }
    }
    for (QOpenGLFramebufferObject **fbo : {&d->sliceFBO, &d->eyeFBO[0], &d->eyeFBO[1],
                                           &d->intermediateFBO[0], &d->intermediateFBO[1]}) {
        delete *fbo;
        *fbo = nullptr;
    }
    for (QOpenGLBuffer **buffer :
         {&d->bboxBuffer, &d->bboxIndexBuffer, &d->lightBuffer, &d->sliceBuffer}) {
        delete *buffer; // QOpenGLBuffer's destructor frees its GL object
        *buffer = nullptr;
    }
    delete d->volumeTexture;
    d->volumeTexture = nullptr;
    // With this cleared, frameCount(), textureCount() and volumeTextureBytes() answer 0. The null
    // context makes glReady() refuse later GL work without a warning.
    d->volumeLoaded = false;
    d->context = nullptr;
}
