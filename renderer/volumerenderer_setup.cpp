// GL set-up of the renderer: requirement check, diagnostics, the parts and
// their release, the viewport and its framebuffers.

#include "renderer/volumerenderer.h"

#include "renderer/colourmaps.h"
#include "renderer/glcompute.h"
#include "renderer/glrequirements.h"
#include "renderer/volumerenderer_p.h"

#include <QDebug>
#include <QOpenGLContext>
#include <QOpenGLDebugLogger>
#include <QOpenGLDebugMessage>
#include <QOpenGLFunctions_3_3_Core>

namespace glcompute {
// These stay null until checkGLRequirements() has resolved all three, and it sets them together.
// Compute work such as processVolume() may therefore run only after initialize() succeeded. They
// are namespace variables, so one set serves the whole program and the last successful check
// decides the addresses.
BindImageTextureFn bindImageTexture = nullptr;
DispatchComputeFn dispatchCompute = nullptr;
MemoryBarrierFn memoryBarrier = nullptr;
} // namespace glcompute

namespace {

// glGetString() answers null on an error; that becomes an empty array here, so callers need no
// check of their own.
QByteArray glText(const GLubyte *text)
{
    return text ? QByteArray(reinterpret_cast<const char *>(text)) : QByteArray();
}

} // namespace

// The steps build on each other: entry points, extension list, requirement check, then the parts.
// The context is recorded last, and since glReady() tests it, every operation guarded that way is
// refused until all of this has succeeded. On failure m_errorMessage holds the text for the user.
bool VolumeRenderer::initialize()
{
    d->frameTimer.start();
    qDebug() << "VolumeRenderer initialize";

    QOpenGLContext *context = QOpenGLContext::currentContext();
    // Null when there is no current context or when it cannot offer 3.3 core; both end in the
    // error branch below.
    QOpenGLFunctions_3_3_Core *gl =
        context ? context->versionFunctions<QOpenGLFunctions_3_3_Core>() : nullptr;
    if (gl && gl->initializeOpenGLFunctions()) {
        qDebug() << "All OpenGL 3.3 core functions initialized";
    } else {
        qWarning() << "initializeOpenGLFunctions returned false, something may be broken...";
        // Every later step calls through these entry points.
        m_errorMessage = tr("The OpenGL 3.3 core functions are not available in this context.");
        return false;
    }
    d->gl = gl;

    const QByteArray glslVersion = glText(gl->glGetString(GL_SHADING_LANGUAGE_VERSION));
    const QByteArray version = glText(gl->glGetString(GL_VERSION));
    const QByteArray renderer = glText(gl->glGetString(GL_RENDERER));
    const QByteArray vendor = glText(gl->glGetString(GL_VENDOR));
    qDebug().noquote().nospace() << "OpenGL information dump:\nGL vendor: " << vendor
                                 << "\nGL renderer: " << renderer << "\nGL version: " << version
                                 << "\nGLSL version: " << glslVersion;

    GLint count = 0;
    // A core profile has no single extension string, so the names are fetched one by one by index.
    // The list is what checkGLRequirements() compares against.
    gl->glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    QString extensionList;
    for (GLint i = 0; i < count; ++i) {
        const QString name =
            QString::fromLatin1(glText(gl->glGetStringi(GL_EXTENSIONS, GLuint(i))));
        d->supportedExtensions.append(name);
        extensionList += name + QLatin1Char(' ');
    }
    qDebug().nospace() << "Extensions supported: \n" << extensionList;

    if (!checkGLRequirements()) {
        qCritical() << "A required OpenGL feature are missing in the current context, can not "
                       "proceed";
        return false;
    }
    // A failure can leave some parts made and others not. Releasing resets every pointer, and
    // resetting an empty one does nothing, so a half-made set is cleaned up too.
    if (!createParts()) {
        releaseGLResources();
        return false;
    }
    d->context = context;
    d->surface = context->surface();
    qDebug() << "Renderer init in " << d->frameTimer.elapsed() << "ms";
    return true;
}

// Works from its arguments alone and reads no renderer state. It stops at the first missing
// extension, so errorMessage names just that one, and it is left untouched when everything is
// present.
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

bool VolumeRenderer::checkGLRequirements()
{
    qDebug() << "Checking GL requirements";
    GLint major = 0;
    GLint minor = 0;
    d->gl->glGetIntegerv(GL_MAJOR_VERSION, &major);
    d->gl->glGetIntegerv(GL_MINOR_VERSION, &minor);
    if (!checkRequirements(major, minor, d->supportedExtensions, m_errorMessage))
        return false;

    // Some drivers hand out an address for any name, so these are resolved
    // only now that the features are known to exist.
    QOpenGLContext *context = QOpenGLContext::currentContext();
    // The order must match the casts at the end of this function: index 0 is the image binding, 1
    // the dispatch, 2 the barrier.
    const char *const names[] = {"glBindImageTexture", "glDispatchCompute", "glMemoryBarrier"};
    QFunctionPointer resolved[3] = {};
    for (int i = 0; i < 3; ++i) {
        // Collected in a local array first, so a missing entry point leaves the glcompute pointers
        // as they were instead of partly replaced.
        resolved[i] = context ? context->getProcAddress(names[i]) : nullptr;
        if (!resolved[i]) {
            qCritical() << "OpenGL entry point" << names[i] << "could not be resolved";
            m_errorMessage =
                tr("The OpenGL entry point %1 could not be resolved.").arg(QLatin1String(names[i]));
            return false;
        }
    }
    glcompute::bindImageTexture = reinterpret_cast<glcompute::BindImageTextureFn>(resolved[0]);
    glcompute::dispatchCompute = reinterpret_cast<glcompute::DispatchComputeFn>(resolved[1]);
    glcompute::memoryBarrier = reinterpret_cast<glcompute::MemoryBarrierFn>(resolved[2]);
    return true;
}

// Constructs all parts first and then creates their GL objects. On false the caller has to release
// what was made.
bool VolumeRenderer::createParts()
{
    qDebug() << "Initializing shaders";
    QOpenGLFunctions_3_3_Core &gl = *d->gl;
    const ShaderBuilder shaders(gl, d->shaderSourcePattern,
                                d->capabilities.computeThroughExtension);
    d->overlays = std::make_unique<OverlayPass>(gl);
    d->slices = std::make_unique<SlicePass>(gl);
    // What a new pass starts with.
    d->slicesColourMap = QLatin1String(colourmaps::defaultName);
    d->slicesOpacity = opacitycurve::ramp();
    d->depthOfField = std::make_unique<DepthOfFieldPass>(gl, d->capabilities);
    d->plain = std::make_unique<PlainPass>(gl, d->capabilities);
    d->preprocessor = std::make_unique<VolumePreprocessor>(gl, d->capabilities);
    // Handed over before create() runs below, as the preprocessor did not exist when the budget
    // was set.
    d->preprocessor->setMemoryBudget(d->gpuMemoryBudget);
    d->frameClock = std::make_unique<FrameClock>(gl);
    // The && chain stops at the first part that fails, so m_errorMessage keeps that part's text
    // and no later create() can overwrite it.
    return d->overlays->create(shaders, d->box, m_errorMessage) &&
           d->slices->create(shaders, m_errorMessage) &&
           d->depthOfField->create(shaders, m_errorMessage) &&
           d->plain->create(shaders, m_errorMessage) &&
           d->preprocessor->create(shaders, m_errorMessage);
}

// Can be called again: once a logger exists it returns true without making a second one. False
// means no logging, and the renderer works on without it.
bool VolumeRenderer::startDebugLogging()
{
    if (!glReady("Debug logging"))
        return false;
    if (d->debugLogger)
        return true;
    if (!d->context->hasExtension(QByteArrayLiteral("GL_KHR_debug"))) {
        qInfo() << "The driver's debug messages are not logged: it has no GL_KHR_debug";
        return false;
    }
    auto *logger = new QOpenGLDebugLogger(this);
    if (!logger->initialize()) {
        qInfo() << "The driver's debug messages are not logged: its debug output could not be "
                   "set up";
        delete logger;
        return false;
    }
    // Connected before logging starts, so the first message already reaches processLogMessage().
    connect(logger, &QOpenGLDebugLogger::messageLogged, this, &VolumeRenderer::processLogMessage);
    // Synchronous: each message comes from the call that caused it.
    logger->startLogging(QOpenGLDebugLogger::SynchronousLogging);
    d->debugLogger = logger;
    qDebug() << "The driver's debug messages are logged";
    return true;
}

void VolumeRenderer::processLogMessage(const QOpenGLDebugMessage &msg)
{
    qWarning() << "GL error: " << msg;
}

// Only stores the pattern; createParts() reads it when it builds the shaders, so it has to be set
// before initialize() to count there.
void VolumeRenderer::setShaderSourcePattern(const QString &pattern)
{
    d->shaderSourcePattern = pattern;
}

// Guards the operations that touch GL. With no context recorded it returns false silently, which
// is normal before set-up and after release; with another context current it also warns. True
// implies that the parts exist, because initialize() records the context only after createParts()
// succeeded. The QPointer turns null by itself if the context is destroyed.
bool VolumeRenderer::glReady(const char *operation) const
{
    if (!d->context)
        return false; // not set up (or already released): nothing to do
    if (QOpenGLContext::currentContext() == d->context)
        return true;
    qWarning() << operation << "skipped: the renderer's OpenGL context is not current";
    return false;
}

bool VolumeRenderer::updateFBOs()
{
    if (!glReady("Framebuffer update"))
        return false;
    d->frame.active = false;   // its images go
    d->plain->releaseImages(); // made again at the next frame, for the new size
    return d->depthOfField->resize(d->viewportWidth, d->viewportHeight);
}

// The size is handed on before the context check, so it is not lost when GL is not ready. The
// framebuffers come last because updateFBOs() reads the stored size.
bool VolumeRenderer::resizeViewport(int width, int height)
{
    setViewportSize(width, height);
    if (!glReady("Viewport change"))
        return false;
    d->gl->glViewport(0, 0, width, height);
    updateProjection();
    return updateFBOs();
}

// The context must still be current, since the parts delete their GL objects here. Textures go
// before the parts that work on them, and the context is forgotten last; from then on glReady()
// refuses quietly.
void VolumeRenderer::releaseGLResources()
{
    // A load in flight frees its textures first, then each part frees its GL
    // objects as it goes.
    if (stopLoadJob())
        qDebug() << "Loading cancelled: the view is closing";
    stopFrameJob();
    d->preparedFrames.clear();
    d->frame.active = false;
    d->shown.clear();
    d->preview.clear();
    d->preprocessor.reset();
    d->depthOfField.reset();
    d->slices.reset();
    d->overlays.reset();
    d->plain.reset();
    d->frameClock.reset();
    // The logger lets go of the context's debug output while it is current.
    delete std::exchange(d->debugLogger, nullptr);
    d->volumeLoaded = false;
    d->voxels.clear();
    d->context = nullptr;
    d->surface = nullptr;
}
