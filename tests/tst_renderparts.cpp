#include "common/gltestcontext.h"
#include "common/logcapture.h"
#include "common/volumefixture.h"
#include "renderer/frameclock.h"
#include "renderer/glcompute.h"
#include "renderer/glstate.h"

#include <QOpenGLFramebufferObject>
#include <QOpenGLShaderProgram>
#include <QtTest>

#include <functional>

using PartCall = std::function<void(VolumeRenderer &)>;
// Qt Test keeps its columns as meta types, so the function type has to be declared before
// addColumn and QFETCH can use it.
Q_DECLARE_METATYPE(PartCall)

// The parts of the renderer on a real context: every pass, the framebuffer
// update and the volume preparation leave the GL state as they found it, and
// the guards and owners they are built from do what they promise.
class tst_RenderParts : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the tests, which makes it the place to deal with the context
    // they share.
    void initTestCase();
    void partsLeaveTheStateTheyFind_data();
    void partsLeaveTheStateTheyFind();
    void previewsWithoutTheirImages();
    void guardsRestore_data();
    void guardsRestore();
    void fenceOwnership();
    void frameClock_data();
    void frameClock();

private:
    GLTestContext m_gl;
    VolumeFiles m_files;
};

namespace {

constexpr int unitsChecked = 10;
constexpr int imageUnitsChecked = 5;

// The GL state a part may touch, as far as the renderer's passes go.
struct GLStateSnapshot
{
    GLint blend = 0, scissorTest = 0, depthTest = 0;
    GLint blendFactors[4] = {};
    GLint scissorBox[4] = {};
    GLint drawFramebuffer = 0, readFramebuffer = 0;
    GLint activeTexture = 0;
    GLint textures1D[unitsChecked] = {};
    GLint textures2D[unitsChecked] = {};
    GLint textures3D[unitsChecked] = {};
    GLint program = 0, vertexArray = 0, arrayBuffer = 0;
    GLfloat clearColor[4] = {};
    GLint viewport[4] = {};
    GLint depthFunction = 0, renderbuffer = 0;
    GLboolean depthWrites = GL_FALSE;
    GLfloat depthClear = 0.0f;
    GLfloat depthRange[2] = {};
    GLboolean colourMask[4] = {};
    GLint images[imageUnitsChecked] = {};
    // The active program's uniforms: names and values (up to a 4x4 matrix).
    QStringList uniformNames;
    QVector<GLfloat> uniformValues;

    static GLStateSnapshot take(QOpenGLFunctions_3_3_Core &gl)
    {
        GLStateSnapshot s;
        s.blend = gl.glIsEnabled(GL_BLEND);
        s.scissorTest = gl.glIsEnabled(GL_SCISSOR_TEST);
        s.depthTest = gl.glIsEnabled(GL_DEPTH_TEST);
        const GLenum factors[4] = {GL_BLEND_SRC_RGB, GL_BLEND_DST_RGB, GL_BLEND_SRC_ALPHA,
                                   GL_BLEND_DST_ALPHA};
        for (int i = 0; i < 4; ++i)
            gl.glGetIntegerv(factors[i], &s.blendFactors[i]);
        gl.glGetIntegerv(GL_SCISSOR_BOX, s.scissorBox);
        gl.glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s.drawFramebuffer);
        gl.glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &s.readFramebuffer);
        gl.glGetIntegerv(GL_ACTIVE_TEXTURE, &s.activeTexture);
        for (int unit = 0; unit < unitsChecked; ++unit) {
            gl.glActiveTexture(GLenum(GL_TEXTURE0 + unit));
            gl.glGetIntegerv(GL_TEXTURE_BINDING_1D, &s.textures1D[unit]);
            gl.glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.textures2D[unit]);
            gl.glGetIntegerv(GL_TEXTURE_BINDING_3D, &s.textures3D[unit]);
        }
        gl.glActiveTexture(GLenum(s.activeTexture));
        gl.glGetIntegerv(GL_CURRENT_PROGRAM, &s.program);
        gl.glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &s.vertexArray);
        gl.glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &s.arrayBuffer);
        gl.glGetFloatv(GL_COLOR_CLEAR_VALUE, s.clearColor);
        gl.glGetIntegerv(GL_VIEWPORT, s.viewport);
        gl.glGetIntegerv(GL_DEPTH_FUNC, &s.depthFunction);
        gl.glGetBooleanv(GL_DEPTH_WRITEMASK, &s.depthWrites);
        gl.glGetFloatv(GL_DEPTH_CLEAR_VALUE, &s.depthClear);
        gl.glGetFloatv(GL_DEPTH_RANGE, s.depthRange);
        gl.glGetIntegerv(GL_RENDERBUFFER_BINDING, &s.renderbuffer);
        gl.glGetBooleanv(GL_COLOR_WRITEMASK, s.colourMask);
        for (int unit = 0; unit < imageUnitsChecked; ++unit)
            gl.glGetIntegeri_v(GL_IMAGE_BINDING_NAME, GLuint(unit), &s.images[unit]);
        if (s.program) {
            const GLuint program = GLuint(s.program);
            GLint count = 0;
            gl.glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
            for (GLuint i = 0; i < GLuint(count); ++i) {
                char name[128] = {};
                GLsizei length = 0;
                GLint size = 0;
                GLenum type = 0;
                gl.glGetActiveUniform(program, i, sizeof name, &length, &size, &type, name);
                GLfloat values[16] = {};
                gl.glGetUniformfv(program, gl.glGetUniformLocation(program, name), values);
                s.uniformNames << QString::fromLatin1(name, length);
                s.uniformValues += QVector<GLfloat>(values, values + 16);
            }
        }
        return s;
    }

    // Names of the fields that differ.
    QStringList differences(const GLStateSnapshot &o) const
    {
        QStringList d;
        auto field = [&d](const char *name, bool same) {
            if (!same)
                d << QLatin1String(name);
        };
        field("blend", blend == o.blend);
        field("scissor test", scissorTest == o.scissorTest);
        field("depth test", depthTest == o.depthTest);
        field("blend factors", std::equal(blendFactors, blendFactors + 4, o.blendFactors));
        field("scissor box", std::equal(scissorBox, scissorBox + 4, o.scissorBox));
        field("draw framebuffer", drawFramebuffer == o.drawFramebuffer);
        field("read framebuffer", readFramebuffer == o.readFramebuffer);
        field("active texture unit", activeTexture == o.activeTexture);
        for (int unit = 0; unit < unitsChecked; ++unit) {
            if (textures1D[unit] != o.textures1D[unit])
                d << QStringLiteral("1D texture of unit %1").arg(unit);
            if (textures2D[unit] != o.textures2D[unit])
                d << QStringLiteral("2D texture of unit %1").arg(unit);
            if (textures3D[unit] != o.textures3D[unit])
                d << QStringLiteral("3D texture of unit %1").arg(unit);
        }
        field("program", program == o.program);
        field("vertex array", vertexArray == o.vertexArray);
        field("array buffer", arrayBuffer == o.arrayBuffer);
        field("clear colour", std::equal(clearColor, clearColor + 4, o.clearColor));
        field("viewport", std::equal(viewport, viewport + 4, o.viewport));
        field("depth function", depthFunction == o.depthFunction);
        field("depth writes", depthWrites == o.depthWrites);
        field("depth clear value", depthClear == o.depthClear);
        field("depth range", std::equal(depthRange, depthRange + 2, o.depthRange));
        field("renderbuffer", renderbuffer == o.renderbuffer);
        field("colour mask", std::equal(colourMask, colourMask + 4, o.colourMask));
        for (int unit = 0; unit < imageUnitsChecked; ++unit) {
            if (images[unit] != o.images[unit])
                d << QStringLiteral("image unit %1").arg(unit);
        }
        field("the active program's uniforms",
              uniformNames == o.uniformNames && uniformValues == o.uniformValues);
        return d;
    }
};

// Objects that stand for whatever a host had bound before calling the renderer.
class HostState
{
public:
    explicit HostState(QOpenGLFunctions_3_3_Core &gl)
        : m_gl(gl)
        , m_drawTarget(QSize(8, 8))
        , m_readSource(QSize(8, 8))
    {
        gl.glGenTextures(3 * unitsChecked, m_textures);
        for (int unit = 0; unit < unitsChecked; ++unit) {
            gl.glActiveTexture(GLenum(GL_TEXTURE0 + unit));
            gl.glBindTexture(GL_TEXTURE_2D, m_textures[unit]);
            gl.glBindTexture(GL_TEXTURE_3D, m_textures[unitsChecked + unit]);
            gl.glBindTexture(GL_TEXTURE_1D, m_textures[2 * unitsChecked + unit]);
        }
        gl.glActiveTexture(GL_TEXTURE3);
        m_program.addShaderFromSourceCode(QOpenGLShader::Vertex,
                                          "#version 330 core\nvoid main() { gl_Position = "
                                          "vec4(0.0); }\n");
        m_program.addShaderFromSourceCode(QOpenGLShader::Fragment,
                                          "#version 330 core\nuniform vec4 hostColour;\n"
                                          "uniform mat4 hostMatrix;\nout vec4 c;\nvoid main() "
                                          "{ c = hostMatrix * hostColour; }\n");
        m_program.link();
        m_program.bind();
        // Values of the host's: a part that sets its uniforms on whatever
        // program is bound would change them.
        m_program.setUniformValue("hostColour", 0.5f, 0.25f, 0.125f, 1.0f);
        QMatrix4x4 matrix;
        matrix.rotate(30.0f, 1.0f, 2.0f, 3.0f);
        m_program.setUniformValue("hostMatrix", matrix);
        gl.glGenVertexArrays(1, &m_vertexArray);
        gl.glBindVertexArray(m_vertexArray);
        gl.glGenBuffers(1, &m_buffer);
        gl.glBindBuffer(GL_ARRAY_BUFFER, m_buffer);
        gl.glEnable(GL_BLEND);
        gl.glBlendFuncSeparate(GL_ONE, GL_ZERO, GL_SRC_ALPHA, GL_DST_ALPHA);
        gl.glEnable(GL_SCISSOR_TEST);
        gl.glScissor(1, 2, 30, 20);
        gl.glEnable(GL_DEPTH_TEST);
        gl.glDepthFunc(GL_GEQUAL);
        gl.glDepthMask(GL_FALSE);
        gl.glClearDepth(0.25);
        gl.glDepthRange(0.125, 0.75);
        gl.glGenRenderbuffers(1, &m_renderbuffer);
        gl.glBindRenderbuffer(GL_RENDERBUFFER, m_renderbuffer);
        gl.glClearColor(0.1f, 0.2f, 0.3f, 0.4f);
        gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_drawTarget.handle());
        gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, m_readSource.handle());
        gl.glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_TRUE);
        // Images of the host's on the image units (once a renderer has
        // resolved the function), so that a part that unbinds its own
        // instead of putting back what it found shows.
        if (glcompute::bindImageTexture) {
            gl.glGenTextures(1, &m_image);
            gl.glActiveTexture(GL_TEXTURE7);
            const GLint previous = [&] {
                GLint t = 0;
                gl.glGetIntegerv(GL_TEXTURE_BINDING_3D, &t);
                return t;
            }();
            gl.glBindTexture(GL_TEXTURE_3D, m_image);
            gl.glTexImage3D(GL_TEXTURE_3D, 0, GL_R32F, 2, 2, 2, 0, GL_RED, GL_FLOAT, nullptr);
            gl.glBindTexture(GL_TEXTURE_3D, GLuint(previous));
            gl.glActiveTexture(GL_TEXTURE3);
            for (int unit = 0; unit < imageUnitsChecked; ++unit)
                glcompute::bindImageTexture(GLuint(unit), m_image, 0, GL_TRUE, 0, GL_READ_WRITE,
                                            GL_R32F);
        }
    }
    ~HostState()
    {
        if (m_image) {
            for (int unit = 0; unit < imageUnitsChecked; ++unit)
                glcompute::bindImageTexture(GLuint(unit), 0, 0, GL_TRUE, 0, GL_READ_ONLY, GL_R8);
            m_gl.glDeleteTextures(1, &m_image);
        }
        m_gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        m_gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        m_gl.glDisable(GL_BLEND);
        m_gl.glDisable(GL_SCISSOR_TEST);
        m_gl.glDisable(GL_DEPTH_TEST);
        m_gl.glDepthFunc(GL_LESS);
        m_gl.glDepthMask(GL_TRUE);
        m_gl.glClearDepth(1.0);
        m_gl.glDepthRange(0.0, 1.0);
        m_gl.glBindRenderbuffer(GL_RENDERBUFFER, 0);
        m_gl.glDeleteRenderbuffers(1, &m_renderbuffer);
        m_gl.glBindVertexArray(0);
        m_gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
        m_gl.glUseProgram(0);
        m_gl.glDeleteVertexArrays(1, &m_vertexArray);
        m_gl.glDeleteBuffers(1, &m_buffer);
        m_gl.glDeleteTextures(3 * unitsChecked, m_textures);
        m_gl.glActiveTexture(GL_TEXTURE0);
    }

private:
    // Kept by reference for the destructor, so the functions must outlive this object.
    QOpenGLFunctions_3_3_Core &m_gl;
    QOpenGLFramebufferObject m_drawTarget;
    QOpenGLFramebufferObject m_readSource;
    GLuint m_textures[3 * unitsChecked] = {};
    QOpenGLShaderProgram m_program;
    GLuint m_vertexArray = 0;
    GLuint m_buffer = 0;
    GLuint m_renderbuffer = 0;
    GLuint m_image = 0;
};

} // namespace

void tst_RenderParts::initTestCase()
{
    CALDRITH_REQUIRE_GL(m_gl);
}

void tst_RenderParts::partsLeaveTheStateTheyFind_data()
{
    QTest::addColumn<bool>("volume"); // a volume is loaded before the call
    QTest::addColumn<PartCall>("call");

    // The options are captured by value because the call runs later, in the test body, when the
    // arguments of this helper no longer exist.
    auto frame = [](bool dof, bool limited, bool light) {
        return PartCall([=](VolumeRenderer &r) {
            r.setApplyDOF(dof);
            VolumeRendererTestAccess::d(r)->depthOfField->setLimitToVolume(limited);
            r.setShowLightDirection(light);
            r.setRotation(20.0f, 30.0f);
            r.draw();
        });
    };
    QTest::newRow("plain frame") << true << frame(false, false, false);
    QTest::newRow("depth-of-field frame, limited passes") << true << frame(true, true, false);
    QTest::newRow("depth-of-field frame, whole viewport") << true << frame(true, false, false);
    // With no volume loaded the frame has only its overlays to draw, a path that the other frames
    // do not take alone.
    QTest::newRow("overlays only") << false << frame(true, true, true);
    // Previews of a large viewport accumulate at a reduced size of their own.
    auto preview = [](bool dof) {
        return PartCall([=](VolumeRenderer &r) {
            r.setApplyDOF(dof);
            // 600 * 500 = 300,000 pixels is above the 250,000 up to which previews keep the full
            // resolution, so they are drawn at half the width and height. The framebuffers have to
            // be updated before the frame is drawn.
            r.setViewportSize(600, 500);
            QVERIFY(r.updateFBOs());
            r.drawFrame(VolumeRenderer::PreviewFrame);
            QVERIFY(r.lastFrameWasPreview());
        });
    };
    QTest::newRow("plain preview at a reduced size") << true << preview(false);
    QTest::newRow("depth-of-field preview at a reduced size") << true << preview(true);
    QTest::newRow("framebuffer update") << true << PartCall([](VolumeRenderer &r) {
        r.setViewportSize(24, 20);
        QVERIFY(r.updateFBOs());
    });
    QTest::newRow("framebuffer update that fails") << true << PartCall([](VolumeRenderer &r) {
        GLint maxSize = 0;
        currentGL()->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
        // One more than the largest texture width cannot be created on this context. The failure
        // path must restore the state just as the successful one does.
        r.setViewportSize(maxSize + 1, 2);
        QVERIFY(!r.updateFBOs());
    });
    auto load = [this](bool smooth, bool sameSize) {
        return PartCall([=](VolumeRenderer &r) {
            // The test body has already loaded a volume of 6x5x4. A width of 6 therefore fits the
            // existing texture, while 7 needs a new one.
            const int w = sameSize ? 6 : 7;
            const QString path =
                m_files.write(QStringLiteral("again%1").arg(w), w, 5, 4,
                              voxels8(w, 5, 4, [](int x, int y, int z) { return x * y + z; }));
            // Set before loading, so that it applies to the preparation of this volume.
            r.setSmoothVolume(smooth);
            QVERIFY(r.loadVolume(path, nullptr));
        });
    };
    QTest::newRow("first volume") << false << load(true, false);
    QTest::newRow("volume preparation with smoothing") << true << load(true, false);
    QTest::newRow("volume preparation without smoothing") << true << load(false, false);
    QTest::newRow("volume preparation into the same texture") << true << load(true, true);
}

void tst_RenderParts::previewsWithoutTheirImages()
{
    // When the smaller images cannot be made, previews accumulate at full
    // size, every time, with one warning.
    const QString path = m_files.write(QStringLiteral("nosmall"), 6, 5, 4,
                                       voxels8(6, 5, 4, [](int x, int, int) { return 40 * x; }));
    // Switches the smaller preview images off by capability, so the fallback can be tested
    // whatever the driver supports.
    RendererCapabilities noPreviewImages;
    noPreviewImages.previewImages = false;
    ProcessingRenderer renderer(noPreviewImages);
    QVERIFY(renderer.isReady());
    QOpenGLFramebufferObject output(QSize(600, 500));
    renderer.setOutputFramebuffer(output.handle());
    QVERIFY(renderer.resizeViewport(600, 500));
    QVERIFY(renderer.loadVolume(path, nullptr));
    DepthOfFieldPass &dof = *VolumeRendererTestAccess::d(renderer)->depthOfField;
    // Starts after the volume is loaded, so that the counts below cover the messages of the frames
    // alone.
    LogCapture log;
    for (int i = 0; i < 3; ++i) {
        renderer.drawFrame(VolumeRenderer::PreviewFrame);
        QVERIFY(renderer.lastFrameWasPreview());
        // Full size in every round shows that a failed attempt does not leave a half-made smaller
        // target in use.
        QCOMPARE(dof.lastAccumulationSize(), QSize(600, 500));
        CALDRITH_NO_GL_ERROR(m_gl);
    }
    // Three frames, one warning: the failure is remembered for this size instead of being reported
    // with each frame.
    QCOMPARE(log.matching(QStringLiteral("previews use the full resolution"), QtWarningMsg).size(),
             1);
    // A new size tries again (and fails again, once).
    QVERIFY(renderer.resizeViewport(602, 500));
    // Two frames, so that the count below can tell one attempt at the new size from one per frame.
    renderer.drawFrame(VolumeRenderer::PreviewFrame);
    renderer.drawFrame(VolumeRenderer::PreviewFrame);
    QCOMPARE(dof.lastAccumulationSize(), QSize(602, 500));
    // Half of 602x500 is 301x250. The attempt for the earlier viewport would have named 300x250,
    // so this message belongs to the new size alone.
    QCOMPARE(log.matching(QStringLiteral("Could not create the 301x250 framebuffers"), QtWarningMsg)
                 .size(),
             1);
}

void tst_RenderParts::partsLeaveTheStateTheyFind()
{
    QFETCH(bool, volume);
    QFETCH(PartCall, call);
    const QString path =
        m_files.write(QStringLiteral("parts"), 6, 5, 4,
                      voxels8(6, 5, 4, [](int x, int, int z) { return 30 * x + z; }));
    // Created before HostState, so that the image function is resolved and the renderer's own
    // set-up does not disturb the host's state.
    ProcessingRenderer renderer;
    QVERIFY(renderer.isReady());
    QOpenGLFramebufferObject output(QSize(24, 20));
    renderer.setOutputFramebuffer(output.handle());
    QVERIFY(renderer.resizeViewport(24, 20));
    if (volume)
        QVERIFY(renderer.loadVolume(path, nullptr));
    // Any error left by the set-up shows here, and is not blamed on the part under test.
    CALDRITH_NO_GL_ERROR(m_gl);

    QOpenGLFunctions_3_3_Core &gl = *m_gl.gl();
    {
        // The inner block ends the host's state before the renderer and its output are destroyed.
        // The snapshot must come after the host is complete and directly before the call.
        const HostState host(gl);
        const GLStateSnapshot before = GLStateSnapshot::take(gl);
        LogCapture log;
        call(renderer);
        // A QVERIFY that fails inside the call returns from that function only. Without this check
        // the test would go on and compare states after a failed step.
        if (QTest::currentTestFailed())
            return;
        const GLStateSnapshot after = GLStateSnapshot::take(gl);
        const QStringList changed = before.differences(after);
        QVERIFY2(changed.isEmpty(), qPrintable(changed.join(QStringLiteral(", "))));
        CALDRITH_NO_GL_ERROR(m_gl);
    }
    // Looks again after the block, which covers the clean-up in HostState's destructor too.
    CALDRITH_NO_GL_ERROR(m_gl);
}

void tst_RenderParts::guardsRestore_data()
{
    QTest::addColumn<PartCall>("call"); // the renderer is not used: the guards alone

    // Wraps a use of the bare GL functions as a PartCall. The guard is a local of the inner
    // function, so it has restored the state by the time guardsRestore() takes its second
    // snapshot.
    auto guard = [](std::function<void(QOpenGLFunctions_3_3_Core &)> use) {
        return PartCall([use](VolumeRenderer &) { use(*currentGL()); });
    };
    QTest::newRow("capability") << guard([](QOpenGLFunctions_3_3_Core &gl) {
        // The host has blending on, so switching it off is a real change that the guard has to
        // undo.
        const glstate::Capability off(gl, GL_BLEND, false);
        QVERIFY(!gl.glIsEnabled(GL_BLEND));
    });
    QTest::newRow("blend") << guard([](QOpenGLFunctions_3_3_Core &gl) {
        glstate::Blend blend(gl, GL_ZERO, GL_SRC_COLOR);
        GLint factor = 0;
        gl.glGetIntegerv(GL_BLEND_SRC_ALPHA, &factor);
        // One pair of factors is applied to colour and alpha alike: the alpha source reads GL_ZERO
        // although the host had GL_SRC_ALPHA there.
        QCOMPARE(factor, GL_ZERO);
        // After a second change the guard must still return to the host's factors, not to the ones
        // it was created with.
        blend.setFunction(GL_ONE, GL_ONE);
        gl.glGetIntegerv(GL_BLEND_DST_RGB, &factor);
        QCOMPARE(factor, GL_ONE);
    });
    QTest::newRow("scissor") << guard([](QOpenGLFunctions_3_3_Core &gl) {
        const glstate::Scissor scissor(gl, false);
        // The box is changed while the test is off. Both the switch and the host's box of 1, 2,
        // 30, 20 have to come back.
        gl.glScissor(0, 0, 3, 3);
        QVERIFY(!gl.glIsEnabled(GL_SCISSOR_TEST));
    });
    QTest::newRow("framebuffers") << guard([](QOpenGLFunctions_3_3_Core &gl) {
        const glstate::Framebuffers bindings(gl);
        // Sets the draw and the read binding at once, while the host has a different framebuffer
        // on each, so both must have been saved.
        gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    });
    QTest::newRow("texture binding") << guard([](QOpenGLFunctions_3_3_Core &gl) {
        glstate::TextureBinding binding(gl, 6, GL_TEXTURE_2D, 0);
        GLint unit = 0;
        gl.glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
        QCOMPARE(unit, GL_TEXTURE6);
        // The guard has to remember its own unit. At the end it must restore the texture of unit 6
        // and also the host's active unit, 3, although the calls here leave 6 active.
        gl.glActiveTexture(GL_TEXTURE1); // moved away: bind() still targets unit 6
        binding.bind(0);
        gl.glActiveTexture(GL_TEXTURE6);
        GLint texture = -1;
        gl.glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
        QCOMPARE(texture, 0);
    });
    QTest::newRow("1D texture binding (the colour and opacity tables)")
        << guard([](QOpenGLFunctions_3_3_Core &gl) {
               const glstate::TextureBinding binding(gl, 1, GL_TEXTURE_1D, 0);
               GLint texture = -1;
               gl.glGetIntegerv(GL_TEXTURE_BINDING_1D, &texture);
               QCOMPARE(texture, 0);
           });
    QTest::newRow("pipeline") << guard([](QOpenGLFunctions_3_3_Core &gl) {
        const glstate::Pipeline pipeline(gl);
        gl.glUseProgram(0);
        gl.glBindVertexArray(0);
        // The array buffer is not part of the vertex array's state, so restoring the vertex array
        // alone would not bring it back.
        gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
    });
    QTest::newRow("viewport") << guard([](QOpenGLFunctions_3_3_Core &gl) {
        const glstate::Viewport small(gl, 3, 2);
        GLint viewport[4] = {};
        gl.glGetIntegerv(GL_VIEWPORT, viewport);
        QCOMPARE(viewport[2], 3);
    });
    QTest::newRow("depth test") << guard([](QOpenGLFunctions_3_3_Core &gl) {
        glstate::DepthTest depth(gl, GL_ALWAYS, true);
        QVERIFY(gl.glIsEnabled(GL_DEPTH_TEST));
        depth.set(GL_LESS, false);
        // Changed behind the guard's back: the host's clear value of 0.25 must return as well,
        // along with the function, the switch and the write mask.
        gl.glClearDepth(1.0);
        GLint function = 0;
        gl.glGetIntegerv(GL_DEPTH_FUNC, &function);
        QCOMPARE(function, GL_LESS);
    });
    QTest::newRow("clear colour") << guard([](QOpenGLFunctions_3_3_Core &gl) {
        const glstate::ClearColor black(gl, 0.0f, 0.0f, 0.0f, 1.0f);
        GLfloat colour[4] = {};
        gl.glGetFloatv(GL_COLOR_CLEAR_VALUE, colour);
        QCOMPARE(colour[3], 1.0f);
    });
}

void tst_RenderParts::guardsRestore()
{
    QFETCH(PartCall, call);
    QOpenGLFunctions_3_3_Core &gl = *m_gl.gl();
    // Serves only as the argument that PartCall asks for. It is created before the host's state is
    // set up and the first snapshot is taken.
    VolumeRenderer unused;
    const HostState host(gl);
    const GLStateSnapshot before = GLStateSnapshot::take(gl);
    call(unused);
    if (QTest::currentTestFailed())
        return;
    const QStringList changed = before.differences(GLStateSnapshot::take(gl));
    QVERIFY2(changed.isEmpty(), qPrintable(changed.join(QStringLiteral(", "))));
    CALDRITH_NO_GL_ERROR(m_gl);
}

void tst_RenderParts::fenceOwnership()
{
    QOpenGLFunctions_3_3_Core &gl = *m_gl.gl();
    FenceSync first(gl);
    // The raw handle is kept so that GL can still be asked about the fence after its owner has let
    // go of it.
    const GLsync handle = first.handle();
    QVERIFY(gl.glIsSync(handle));

    FenceSync moved(std::move(first));
    QVERIFY(!first); // NOLINT: a moved-from owner is empty by contract
    QCOMPARE(moved.handle(), handle);

    // Assigning over an owner frees what it held.
    FenceSync other(gl);
    const GLsync otherHandle = other.handle();
    // The target owned the first fence, so the assignment has to delete that one before or after
    // taking over the second. Both steps are checked below.
    moved = std::move(other);
    QVERIFY(!gl.glIsSync(handle));
    QCOMPARE(moved.handle(), otherHandle);
    {
        // The fence is moved into an owner that ends with this block, so its destructor is what
        // deletes it.
        const FenceSync scoped(std::move(moved));
    }
    QVERIFY(!gl.glIsSync(otherHandle));
    CALDRITH_NO_GL_ERROR(m_gl);
}

// Unlike a test of plain arithmetic, this one needs an application object, since the context
// depends on the platform's window system. The macro can stand before the last definitions because
// it needs only the class declaration.
QTEST_MAIN(tst_RenderParts)
void tst_RenderParts::frameClock_data()
{
    QTest::addColumn<bool>("cpu");
    QTest::newRow("the GPU's timestamps where the driver has them") << false;
    QTest::newRow("the CPU's time") << true;
}

void tst_RenderParts::frameClock()
{
    // A full frame's time from its start until the GPU has done its work,
    // collected without waiting; previews do not count as full frames; the
    // rate covers the frames that ended in the last second.
    QFETCH(bool, cpu);
    QOpenGLFunctions_3_3_Core &gl = *m_gl.gl();
    FrameClock clock(gl, cpu ? FrameClock::Source::Cpu : FrameClock::Source::GpuWhereAvailable);
    // Checked for the CPU row alone: in the other row the driver decides which clock is used.
    if (cpu)
        QVERIFY(!clock.usesGpuClock());
    // Before the first frame both values are zero rather than undefined, so a display can show
    // them at once.
    QCOMPARE(clock.lastFullFrameNs(), qint64(0));
    QCOMPARE(clock.recentRate(), 0.0);
    QOpenGLFramebufferObject target(QSize(256, 256));
    // Twenty clears give the GPU some work between the two calls, so that the measured time is
    // above zero.
    const auto frame = [&](bool full) {
        clock.beginFrame(full);
        target.bind();
        for (int i = 0; i < 20; ++i)
            gl.glClear(GL_COLOR_BUFFER_BIT);
        target.release();
        clock.endFrame();
    };
    frame(true);
    // Waits for the GPU here, so that the result is ready to be collected; the clock itself does
    // not wait.
    gl.glFinish();
    // The comma expression polls on every retry and then tests whether a measurement is still
    // open. Without the poll inside the condition nothing would collect the result, and the wait
    // would end at its limit of 10 seconds.
    QTRY_VERIFY_WITH_TIMEOUT((clock.poll(), !clock.pending()), 10000);
    const qint64 full = clock.lastFullFrameNs();
    QVERIFY(full > 0);
    frame(false); // a preview: the full frame's time stays
    gl.glFinish();
    QTRY_VERIFY_WITH_TIMEOUT((clock.poll(), !clock.pending()), 10000);
    // Compared for equality: a preview must leave the last full frame's time untouched, even if
    // the two take nearly the same time.
    QCOMPARE(clock.lastFullFrameNs(), full);
    QVERIFY(clock.recentRate() > 0.0);
    // A frame drawn in steps reports the time its steps took together.
    clock.recordFullFrame(1234567);
    // The reported time replaces the measured one as it is, in nanoseconds, without a beginFrame()
    // and endFrame() around it.
    QCOMPARE(clock.lastFullFrameNs(), qint64(1234567));
}

#include "tst_renderparts.moc"
