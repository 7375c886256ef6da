#include "common/gltestcontext.h"
#include "common/logcapture.h"
#include "window/offscreenrenderer.h"

#include <QDir>
#include <QFile>
#include <QOpenGLBuffer>
#include <QOpenGLDebugMessage>
#include <QOpenGLFramebufferObject>
#include <QOpenGLShaderProgram>
#include <QOpenGLTexture>
#include <QOpenGLVertexArrayObject>
#include <QTemporaryDir>
#include <QtTest>

// The renderer's GL set-up on a real context: diagnostics, the parts'
// eleven programs, their buffers and the framebuffers.
class tst_RendererGLSetup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void initializeLogsAndBuildsEverything();
    void shaderFailures_data();
    void shaderFailures();
    void boundingBoxBuffers();
    void streamBuffers();
    void framebuffers();
    void framebufferFailuresAndMissingContext();
    void debugMessagesAreLoggedAsWarnings();

private:
    // One context serves the tests that build a VolumeRenderer directly, so bindings and the
    // active texture unit left behind by one test are still there in the next.
    GLTestContext m_gl;
};

namespace {

using D = VolumeRendererPrivate;
QVector<const QOpenGLShaderProgram *> programs(D *d)
{
    return {
        d->overlays->lineProgram(),
        d->overlays->boxProgram(),
        d->slices->plainProgram(),
        d->slices->correctedProgram(),
        d->slices->tableProgram(false),
        d->slices->tableProgram(true),
        d->slices->raysProgram(),
        d->depthOfField->blurProgram(),
        d->depthOfField->nearBlurProgram(),
        d->depthOfField->wideBlurProgram(),
        d->depthOfField->occlusionProgram(),
        d->depthOfField->mergeProgram(),
        d->plain->compositeProgram(),
        d->plain->terminateProgram(),
        d->preprocessor->threeTapSmoothingProgram(),
        d->preprocessor->smoothingProgram(),
        d->preprocessor->gradientProgram(),
    };
}

// The bound vertex array takes three tightly packed floats per vertex from
// buffer as attribute 0, and nothing else.
void checkPositionAttribute(QOpenGLFunctions_3_3_Core *gl, GLuint buffer)
{
    // The queries read the state of the vertex array, which remembers the buffer of each
    // attribute. They therefore work while nothing is bound to GL_ARRAY_BUFFER. A failing QCOMPARE
    // leaves only this helper, not the test that called it.
    GLint value = 0;
    gl->glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &value);
    QCOMPARE(value, GL_TRUE);
    gl->glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_SIZE, &value);
    QCOMPARE(value, 3);
    gl->glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_TYPE, &value);
    QCOMPARE(value, GL_FLOAT);
    // A stride of 0 is how GL expresses tightly packed data: with three floats, each vertex starts
    // 12 bytes after the one before.
    gl->glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &value);
    QCOMPARE(value, 0);
    gl->glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &value);
    QCOMPARE(GLuint(value), buffer);
    gl->glGetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &value);
    QCOMPARE(value, GL_FALSE);
}

// The four colour targets of the depth of field pass. Entries are null while the pass has no
// framebuffers, which the failure test relies on.
QVector<QOpenGLFramebufferObject *> framebuffersOf(D *d)
{
    const DepthOfFieldPass &dof = *d->depthOfField;
    return {dof.eye(0), dof.eye(1), dof.intermediate(0), dof.intermediate(1)};
}

} // namespace

void tst_RendererGLSetup::initTestCase()
{
    CALDRITH_REQUIRE_GL(m_gl);
}

void tst_RendererGLSetup::initializeLogsAndBuildsEverything()
{
    VolumeRenderer renderer;
    LogCapture log;
    QVERIFY2(renderer.initialize(), qPrintable(renderer.errorMessage()));
    CALDRITH_NO_GL_ERROR(m_gl);
    QVERIFY(renderer.errorMessage().isEmpty());

    const QStringList m = log.messages();
    int at = 0;
    auto expectNext = [&](const QString &start) {
        for (; at < m.size(); ++at) {
            if (m[at].startsWith(start))
                return true;
        }
        return false;
    };
    QVERIFY(expectNext(QStringLiteral("VolumeRenderer initialize")));
    QVERIFY(expectNext(QStringLiteral("All OpenGL 3.3 core functions initialized")));
    QVERIFY(expectNext(QStringLiteral("OpenGL information dump:\n")));
    const QStringList dump = m[at].split(QLatin1Char('\n'));
    QCOMPARE(dump.size(), 5);
    QVERIFY(dump[1].startsWith(QLatin1String("GL vendor: ")));
    QVERIFY(dump[2].startsWith(QLatin1String("GL renderer: ")));
    QVERIFY(dump[3].startsWith(QLatin1String("GL version: ")));
    QVERIFY(dump[4].startsWith(QLatin1String("GLSL version: ")));
    QVERIFY(expectNext(QStringLiteral("Extensions supported: \n\"")));
    QVERIFY(m[at].endsWith(QLatin1String(" \"")));
    QVERIFY(expectNext(QStringLiteral("Checking GL requirements")));
    QCOMPARE(m[++at], QStringLiteral("GL_ARB_geometry_shader4... ok"));
    QCOMPARE(m[++at], QStringLiteral("GL_ARB_compute_shader... ok"));
    QCOMPARE(m[++at], QStringLiteral("GL_ARB_shader_image_load_store... ok"));
    QVERIFY(expectNext(QStringLiteral("Initializing shaders")));

    const QStringList creations = {
        "Create Program: VShader  \"color\" , FShader  \"color\"",
        "Create Program: VShader  \"bbox\" , GShader  \"bbox\" , FShader  \"bbox\"",
        "Create Program: VShader  \"slice\" , FShader  \"slice\"",
        "Create Program: VShader  \"slice\" , FShader  \"slice\"",
        "Create Program: VShader  \"fsquad\" , FShader  \"slice\"",
        "Create Program: VShader  \"fsquad\" , FShader  \"blur\"",
        "Create Program: VShader  \"fsquad\" , FShader  \"blur\"",
        "Create Program: VShader  \"fsquad\" , FShader  \"merge\"",
        "Create Program: VShader  \"fsquad\" , FShader  \"composite\"",
        "Create Program: VShader  \"fsquad\" , FShader  \"terminate\"",
        "Create compute shader:  \"gaussian\"",
        "Create compute shader:  \"gaussian\"",
        "Create compute shader:  \"gradient\"",
    };
    for (const QString &creation : creations) {
        QVERIFY2(expectNext(creation), qPrintable(creation));
        QVERIFY(expectNext(QStringLiteral("Program creation successful")));
    }
    QVERIFY(expectNext(QStringLiteral("Renderer init in ")));
    QVERIFY(m[at].endsWith(QLatin1String("ms")));
    QVERIFY(log.messages(QtWarningMsg).isEmpty());
    QVERIFY(log.messages(QtCriticalMsg).isEmpty());

    D *d = VolumeRendererTestAccess::d(renderer);
    for (const QOpenGLShaderProgram *p : programs(d)) {
        QVERIFY(p);
        QVERIFY(p->isLinked());
    }
    QVERIFY(d->shown.isEmpty()); // made by the first volume
    QVERIFY(!d->volumeLoaded);
    QVERIFY(d->supportedExtensions.contains(QStringLiteral("GL_ARB_compute_shader")));

    // Every fragment stage writes its output to colour 0 (but the marking
    // of opaque pixels, which writes only depth).
    for (const QOpenGLShaderProgram *p : programs(d).mid(0, 12))
        QCOMPARE(m_gl.gl()->glGetFragDataLocation(p->programId(), "fragColor"), 0);

    // Released with the context current, every part goes.
    renderer.releaseGLResources();
    CALDRITH_NO_GL_ERROR(m_gl);
    QVERIFY(!d->overlays && !d->slices && !d->depthOfField && !d->plain && !d->preprocessor);
}

void tst_RendererGLSetup::shaderFailures_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("find");
    QTest::addColumn<QString>("replace");
    QTest::addColumn<QString>("logTitle");
    QTest::addColumn<QString>("errorStart"); // %1: the path of the changed file
    QTest::addColumn<int>("builtBefore");    // programs that exist afterwards
    QTest::addColumn<bool>("computeThroughGL");

    QTest::newRow("syntax error in slice.frag") << "slice.frag"
                                                << "float I = voxel.a;"
                                                << "float I = voxel.a"
                                                << "Fragment shader compilation error:"
                                                << "Fragment shader %1 compilation error:\n"
                                                << 2 << false;
    QTest::newRow("vertex stage fails first") << "color.vert"
                                              << "gl_Position = mMVP * vertPosition;"
                                              << "gl_Position = undefinedThing;"
                                              << "Vertex shader compilation error:"
                                              << "Vertex shader %1 compilation error:\n"
                                              << 0 << false;
    QTest::newRow("geometry stage fails") << "bbox.geom"
                                          << "EndPrimitive();"
                                          << "EndPrimitive("
                                          << "Geometry shader compilation error:"
                                          << "Geometry shader %1 compilation error:\n"
                                          << 1 << false;
    QTest::newRow("geometry without max_vertices does not link")
        << "bbox.geom"
        << "layout(triangle_strip, max_vertices = 6) out;"
        << "layout(triangle_strip) out;"
        << "Shader linking errors:"
        << "Shader linking error:\n"
        << 1 << false;
    QTest::newRow("interface blocks that differ do not link")
        << "slice.frag"
        << "    vec3 tex;\n} fsIn;"
        << "    vec3 tex;\n    vec4 extra;\n} fsIn;"
        << "Shader linking errors:"
        << "Shader linking error:\n"
        << 2 << false;
    QTest::newRow("compute shader fails") << "gradient.compute"
                                          << "float value = intensity(top, last);"
                                          << "float value = intensity(top);"
                                          << "Compute shader compilation error:"
                                          << "Compute shader %1 compilation error:\n"
                                          << 122 << false;
    QTest::newRow("compute shader built through GL fails")
        << "gaussian.compute"
        << "float value = 0.0;"
        << "float value = 0.0"
        << "Compute shader compilation error:"
        << "Compute shader %1 compilation error:\n"
        << 106 << true;
    QTest::newRow("error in the corrected variant of slice.frag")
        << "slice.frag"
        << "alpha = 1.0 - pow(1.0 - alpha, fOpacityExponent);"
        << "alpha = 1.0 - pow(1.0 - alpha, fOpacityExponent)"
        << "Fragment shader compilation error:"
        << "Fragment shader %1 compilation error:\n"
        << 3 << false;
    QTest::newRow("error in the tables variant of slice.frag")
        << "slice.frag"
        << "float alpha = texture(texOpacity, s * vOpacityLookup.x + vOpacityLookup.y).r;"
        << "float alpha = texture(texOpacity, s * vOpacityLookup.x + vOpacityLookup.y).r"
        << "Fragment shader compilation error:"
        << "Fragment shader %1 compilation error:\n"
        << 4 << false;
    QTest::newRow("error in the marching variant of slice.frag")
        << "slice.frag"
        << "        sum = marchPlanes(first, last, base, along, 0.0);"
        << "        sum = marchPlanes(first, last, base, along, 0.0)"
        << "Fragment shader compilation error:"
        << "Fragment shader %1 compilation error:\n"
        << 10 << false;
    QTest::newRow("error in the gradient's variant of slice.frag")
        << "slice.frag"
        << "    N = mGradient * N;"
        << "    N = mGradient * N"
        << "Fragment shader compilation error:"
        << "Fragment shader %1 compilation error:\n"
        << 42 << false;
    QTest::newRow("error in the depth-of-field runs' variant of slice.frag")
        << "slice.frag"
        << "    bool front = iFront != 0;"
        << "    bool front = iFront != 0"
        << "Fragment shader compilation error:"
        << "Fragment shader %1 compilation error:\n"
        << 11 << false;
    QTest::newRow("error in the rays' variant of slice.frag")
        << "slice.frag"
        << "    fragColor = vec4(zFirst, zLast, 0.0, 0.0);"
        << "    fragColor = vec4(zFirst, zLast, 0.0, 0.0)"
        << "Fragment shader compilation error:"
        << "Fragment shader %1 compilation error:\n"
        << 98 << false;
    QTest::newRow("error in the space-skipping variant of slice.frag")
        << "slice.frag"
        << "            k -= int(clamp(floor(planes), 0.0, float(k - first)));"
        << "            k -= int(clamp(floor(planes), 0.0, float(k - first)))"
        << "Fragment shader compilation error:"
        << "Fragment shader %1 compilation error:\n"
        << 82 << false;
    QTest::newRow("error in the blurs, included by slice.frag and blur.frag")
        << "blurs.glsl"
        << "    vec4 w = vec4(1.0, 3.0, 3.0, 1.0) / 8.0;"
        << "    vec4 w = vec4(1.0, 3.0, 3.0, 1.0) / 8.0"
        << "Fragment shader compilation error:"
        << "Fragment shader " << 11 << false;
    QTest::newRow("an include that is not there") << "slice.frag"
                                                  << "#include \"blurs.glsl\""
                                                  << "#include \"blur.glsl\""
                                                  << "Fragment shader compilation error:"
                                                  << "Fragment shader %1 compilation error:\n"
                                                  << 11 << false;
    QTest::newRow("error in the compact layout's variant of slice.frag")
        << "slice.frag"
        << "float gLength = length(g);"
        << "float gLength = length(g)"
        << "Fragment shader compilation error:"
        << "Fragment shader %1 compilation error:\n"
        << 6 << false;
}

void tst_RendererGLSetup::shaderFailures()
{
    QFETCH(QString, file);
    QFETCH(QString, find);
    QFETCH(QString, replace);
    QFETCH(QString, logTitle);
    QFETCH(QString, errorStart);
    QFETCH(int, builtBefore);
    QFETCH(bool, computeThroughGL);

    // A copy of the built-in sources with one change.
    QTemporaryDir dir;
    for (const QString &name : QDir(QStringLiteral(":/shaders")).entryList()) {
        QFile source(QStringLiteral(":/shaders/") + name);
        QVERIFY(source.open(QIODevice::ReadOnly));
        QString text = QString::fromUtf8(source.readAll());
        if (name == file) {
            QVERIFY2(text.contains(find), qPrintable(find));
            text.replace(find, replace);
        }
        QFile copy(dir.filePath(name));
        QVERIFY(copy.open(QIODevice::WriteOnly));
        copy.write(text.toUtf8());
    }
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 16);

    RendererCapabilities capabilities;
    capabilities.computeThroughExtension = computeThroughGL;
    VolumeRenderer renderer(capabilities);
    renderer.setShaderSourcePattern(dir.path() + QStringLiteral("/%1.%2"));
    LogCapture log;
    QVERIFY(!renderer.initialize());
    CALDRITH_NO_GL_ERROR(m_gl);

    const QStringList critical = log.messages(QtCriticalMsg);
    QCOMPARE(critical.size(), 1);
    QVERIFY2(critical.first().startsWith(logTitle + QLatin1Char('\n')),
             qPrintable(critical.first()));
    QVERIFY(critical.first().size() > logTitle.size() + 1); // carries the compiler's log
    const QString expectedStart =
        errorStart.contains(QLatin1String("%1")) ? errorStart.arg(dir.filePath(file)) : errorStart;
    QVERIFY2(renderer.errorMessage().startsWith(expectedStart),
             qPrintable(renderer.errorMessage()));
    QVERIFY(renderer.errorMessage().size() > expectedStart.size());
    // A compiler's message names the file at fault (an included one as the
    // source the compiler's lines count in).
    QVERIFY2(!logTitle.contains(QLatin1String("compilation")) ||
                 renderer.errorMessage().contains(dir.filePath(file)),
             qPrintable(renderer.errorMessage()));

    // What was built before the failure is released again.
    D *d = VolumeRendererTestAccess::d(renderer);
    QVERIFY(!d->overlays && !d->slices && !d->depthOfField && !d->preprocessor);
    QVERIFY(d->shown.isEmpty());
    QCOMPARE(log.matching(QStringLiteral("Program creation successful")).size(), builtBefore);
}

// Reads the outline's geometry back from GL and checks it by value, starting from the vertex array
// because that is what a draw call would use.
void tst_RendererGLSetup::boundingBoxBuffers()
{
    VolumeRenderer renderer;
    QVERIFY(renderer.initialize());
    D *d = VolumeRendererTestAccess::d(renderer);
    const OverlayPass &overlays = *d->overlays;
    QOpenGLFunctions_3_3_Core *gl = m_gl.gl();

    // The corners, then the twelve edges as corner pairs: what the outline draws.
    QOpenGLVertexArrayObject *vao = overlays.boxVertexArray();
    vao->bind();
    QVector<float> vertices(24);
    GLint value = 0;
    gl->glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &value);
    QCOMPARE(GLuint(value), overlays.boxVertices()->bufferId());
    // The binding of GL_ARRAY_BUFFER is not part of a vertex array, so binding the latter is not
    // enough to read the corners. The buffer found through attribute 0 has to be bound explicitly.
    gl->glBindBuffer(GL_ARRAY_BUFFER, GLuint(value));
    // 8 corners of 3 floats, 4 bytes each: 96 bytes, matching the 24 floats reserved above.
    QCOMPARE(overlays.boxVertices()->size(), 96);
    gl->glGetBufferSubData(GL_ARRAY_BUFFER, 0, 96, vertices.data());
    gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Bits 0, 1 and 2 of the index choose the sign of x, y and z. Corner 5 is binary 101, so it
    // lies at (0.5, -0.5, 0.5).
    for (int i = 0; i < 8; ++i) {
        const float x = i & 1 ? 0.5f : -0.5f, y = i & 2 ? 0.5f : -0.5f, z = i & 4 ? 0.5f : -0.5f;
        QCOMPARE(vertices[3 * i + 0], x);
        QCOMPARE(vertices[3 * i + 1], y);
        QCOMPARE(vertices[3 * i + 2], z);
    }

    // The ends of an edge differ in one bit of their index, as in 5 and 7, which differ in y only.
    // The list runs round the face at z = -0.5, along the four edges in z, then round the face at
    // z = 0.5.
    const QVector<GLushort> expectedEdges = {0, 1, 1, 3, 3, 2, 2, 0, 0, 4, 2, 6,
                                             1, 5, 3, 7, 4, 5, 5, 7, 7, 6, 6, 4};
    QVector<GLushort> edges(OverlayPass::edgeIndexCount);
    // This binding does belong to the vertex array, so the query must come before vao->release().
    // The 24 indices of 2 bytes make up the 48 bytes read.
    gl->glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &value);
    QCOMPARE(GLuint(value), overlays.boxEdges()->bufferId());
    gl->glGetBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, 48, edges.data());
    QCOMPARE(edges, expectedEdges);

    checkPositionAttribute(gl, overlays.boxVertices()->bufferId());
    vao->release();
    CALDRITH_NO_GL_ERROR(m_gl);
    renderer.releaseGLResources();
}

// Checks the two buffers meant for vertices that change often: their usage, their reserved size
// and how their vertex arrays read them.
void tst_RendererGLSetup::streamBuffers()
{
    VolumeRenderer renderer;
    QVERIFY(renderer.initialize());
    D *d = VolumeRendererTestAccess::d(renderer);
    QOpenGLFunctions_3_3_Core *gl = m_gl.gl();

    // size is in bytes. With 12 bytes a vertex, 24 holds the two ends of one line and 196608 holds
    // 16384 vertices.
    struct Stream
    {
        QOpenGLVertexArrayObject *vao;
        const QOpenGLBuffer *buffer;
        int size;
    };
    for (const Stream &s : {Stream{d->overlays->lineVertexArray(), d->overlays->lineVertices(), 24},
                            Stream{d->slices->vertexArray(), d->slices->ringBuffer(), 196608}}) {
        // Qt's record of the usage is compared first, then what GL stored, since the pattern takes
        // effect only if it was set before the storage was allocated.
        QCOMPARE(s.buffer->usagePattern(), QOpenGLBuffer::StreamDraw);
        gl->glBindBuffer(GL_ARRAY_BUFFER, s.buffer->bufferId());
        GLint value = 0;
        gl->glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &value);
        QCOMPARE(value, s.size);
        gl->glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_USAGE, &value);
        QCOMPARE(value, GL_STREAM_DRAW);
        gl->glBindBuffer(GL_ARRAY_BUFFER, 0);

        s.vao->bind();
        checkPositionAttribute(gl, s.buffer->bufferId());
        s.vao->release();
        // A failed comparison in the helper returns only from there, so the test has to ask for it
        // and stop itself.
        if (QTest::currentTestFailed())
            return;
    }
    CALDRITH_NO_GL_ERROR(m_gl);
    renderer.releaseGLResources();
}

void tst_RendererGLSetup::framebuffers()
{
    VolumeRenderer renderer;
    QVERIFY(renderer.initialize());
    D *d = VolumeRendererTestAccess::d(renderer);
    QOpenGLFunctions_3_3_Core *gl = m_gl.gl();

    // The second size runs on the same renderer, so it also shows that existing framebuffers are
    // replaced when the viewport changes.
    for (const QSize size : {QSize(64, 48), QSize(40, 30)}) {
        renderer.setViewportSize(size.width(), size.height());
        QVERIFY(renderer.updateFBOs());
        CALDRITH_NO_GL_ERROR(m_gl);

        // Fetched anew for each size, because pointers from the pass before may refer to
        // framebuffers that no longer exist.
        const QVector<QOpenGLFramebufferObject *> all = framebuffersOf(d);
        for (int i = 0; i < all.size(); ++i) {
            const QOpenGLFramebufferObject *fbo = all[i];
            QVERIFY(fbo && fbo->isValid());
            QCOMPARE(fbo->size(), size);
            QCOMPARE(fbo->attachment(), QOpenGLFramebufferObject::NoAttachment);
            // Without multisampling the colour attachment is a texture that shaders can read and
            // that the queries below can inspect.
            QCOMPARE(fbo->format().samples(), 0);
            GLint value = 0;
            gl->glActiveTexture(GL_TEXTURE7); // inspect on a unit the renderer does not use
            gl->glBindTexture(GL_TEXTURE_2D, fbo->texture());
            gl->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &value);
            QCOMPARE(value, GL_RGBA32F);
            // Qt creates these textures with GL_NEAREST, so finding linear filtering shows that it
            // was set after creation.
            const GLint filter = GL_LINEAR;
            gl->glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &value);
            QCOMPARE(value, filter);
            gl->glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &value);
            QCOMPARE(value, filter);
            gl->glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &value);
            QCOMPARE(value, GL_CLAMP_TO_EDGE);
            gl->glBindTexture(GL_TEXTURE_2D, 0);
        }
        // The active unit is state of the context and would otherwise carry over into the next
        // update by the renderer.
        gl->glActiveTexture(GL_TEXTURE0);
        CALDRITH_NO_GL_ERROR(m_gl);
    }
    renderer.releaseGLResources();
    CALDRITH_NO_GL_ERROR(m_gl);
}

// Takes one renderer through the states in which framebuffers cannot be made: before set-up, at a
// size the driver refuses, and without a current context. In between, a valid size shows that it
// recovers.
void tst_RendererGLSetup::framebufferFailuresAndMissingContext()
{
    VolumeRenderer renderer;
    {
        LogCapture log; // before set-up there is nothing to update, and nothing to say
        QVERIFY(!renderer.updateFBOs());
        renderer.draw();
        QCOMPARE(log.messages(), QStringList());
    }
    QVERIFY(renderer.initialize());
    D *d = VolumeRendererTestAccess::d(renderer);

    GLint maxSize = 0;
    // One texel more than the driver's limit makes creation fail on any driver, while the height
    // of 4 keeps the request small.
    m_gl.gl()->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    renderer.setViewportSize(maxSize + 1, 4);
    {
        LogCapture log;
        QVERIFY(!renderer.updateFBOs());
        QCOMPARE(log.messages(QtWarningMsg),
                 QStringList{QStringLiteral("Could not create the %1x4 framebuffers for depth of "
                                            "field; frames are drawn without it until the size "
                                            "changes")
                                 .arg(maxSize + 1)});
    }
    QVERIFY(!d->depthOfField->hasFramebuffers());
    // A failure must leave none of the four behind, so that no later step meets an incomplete set.
    for (QOpenGLFramebufferObject *fbo : framebuffersOf(d))
        QVERIFY(!fbo);
    CALDRITH_NO_GL_ERROR(m_gl);
    // The refused size is given up only until the next change, so a size within the limit must
    // succeed on the same renderer.
    renderer.setViewportSize(8, 8);
    QVERIFY(renderer.updateFBOs());
    QVERIFY(d->depthOfField->eye(0) && d->depthOfField->eye(0)->isValid());

    // Window events can arrive while no context is current (a window being
    // closed): the GL work is skipped with a warning instead of crashing.
    m_gl.context()->doneCurrent();
    {
        LogCapture log;
        QVERIFY(!renderer.updateFBOs());
        renderer.draw();
        // The list is compared as a whole: one warning for each call, in the order of the calls,
        // and no other.
        QCOMPARE(log.messages(QtWarningMsg),
                 (QStringList{"Framebuffer update skipped: the renderer's OpenGL context is not "
                              "current",
                              "Drawing skipped: the renderer's OpenGL context is not current"}));
    }
    // Deleting GL objects needs their context to be current, so it is restored before the
    // resources are released.
    QVERIFY(m_gl.makeCurrent());
    QVERIFY(d->depthOfField->eye(0)->isValid()); // untouched
    renderer.releaseGLResources();
    CALDRITH_NO_GL_ERROR(m_gl);
}

void tst_RendererGLSetup::debugMessagesAreLoggedAsWarnings()
{
    // A debug context, as --verbose makes: a message the driver sends (here
    // one the test inserts, as any caller of the context may) reaches the
    // log as one warning; without debug logging nothing listens.
    for (const bool logging : {true, false}) {
        OffscreenRenderer offscreen;
        // Set before initialize(), because whether a context is a debug context is decided when it
        // is created.
        offscreen.setGLDebugLogging(logging);
        QString error;
        LogCapture log;
        QVERIFY2(offscreen.initialize(QSize(16, 16), &error), qPrintable(error));
        QOpenGLContext *context = offscreen.context();
        // The extension depends on the driver, not on the logging flag. QSKIP leaves the whole
        // test, so the second round is skipped as well.
        if (!context->hasExtension(QByteArrayLiteral("GL_KHR_debug")))
            QSKIP("The driver has no GL_KHR_debug");
        QCOMPARE(context->format().testOption(QSurfaceFormat::DebugContext), logging);
        QCOMPARE(log.matching(QStringLiteral("The driver's debug messages are logged")).size(),
                 logging ? 1 : 0);
        using Insert =
            void(QOPENGLF_APIENTRYP)(GLenum, GLenum, GLuint, GLenum, GLsizei, const char *);
        // The function is not in the OpenGL 3.3 core set, so its address is looked up at run time.
        // The call needs the exact signature and calling convention of the alias above.
        const auto insert =
            reinterpret_cast<Insert>(context->getProcAddress("glDebugMessageInsert"));
        QVERIFY(insert);
        // Warnings logged during set-up are counted first, so that mid(before) leaves only those
        // caused by the insertion.
        const int before = log.messages(QtWarningMsg).size();
        // The length of -1 tells GL that the text ends at its null character. The log is read
        // right after the call with no event loop in between, so the message has to be delivered
        // during the call itself.
        insert(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_ERROR, 7, GL_DEBUG_SEVERITY_HIGH, -1,
               "texture too large");
        const QStringList warnings = log.messages(QtWarningMsg).mid(before);
        if (!logging) {
            QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
            continue;
        }
        QCOMPARE(warnings.size(), 1);
        QVERIFY(warnings.first().startsWith(QLatin1String("GL error:  QOpenGLDebugMessage(")));
        QVERIFY(warnings.first().contains(QLatin1String("texture too large")));
    }
}

// Contexts and offscreen surfaces need Qt's platform integration, so this main creates an
// application object before running the tests.
QTEST_MAIN(tst_RendererGLSetup)
#include "tst_renderer_glsetup.moc"
