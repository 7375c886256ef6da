#include "common/logcapture.h"
#include "renderer/contextscope.h"
#include "window/glwindow.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSignalSpy>
#include <QtTest>

// The GL window's life cycle on a real (virtual) display.
class tst_GLWindow : public QObject
{
    Q_OBJECT

private slots:
    void renderLaterCoalesces();
    void hiddenWindowCreatesNoContext();
    void animation();
    void failedInitializeMakesWindowInert();
    void baseRenderClearsToRed();
    void contextScopeRestoresWhatWasCurrent_data();
    void contextScopeRestoresWhatWasCurrent();
};

namespace {

class CountingWindow : public GLWindow
{
public:
    bool initialize() override
    {
        ++initializeCalls;
        if (!initializeResult)
            emit initializeFailed(QStringLiteral("renderer refused"));
        return initializeResult;
    }
    bool render() override
    {
        ++renders;
        GLWindow::render();
        if (readBack) {
            glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
            glError = glGetError();
        }
        return true;
    }

    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest)
            ++updateRequests;
        return GLWindow::event(event);
    }

    bool initializeResult = true;
    bool readBack = false;
    int initializeCalls = 0;
    int renders = 0;
    int updateRequests = 0; // delivered; exposures draw without one
    uchar pixel[4] = {0, 0, 0, 0};
    GLenum glError = GL_NO_ERROR;
};

bool showAndWait(GLWindow &w)
{
    w.resize(32, 24);
    w.show();
    return QTest::qWaitForWindowExposed(&w);
}

// Delivers the frame requests already posted to the window, and only those
// (exposures from the display server wait): what a request leads to is then
// known without waiting for a time.
void deliverRequests(GLWindow &w)
{
    QCoreApplication::sendPostedEvents(&w, QEvent::UpdateRequest);
}

} // namespace

void tst_GLWindow::renderLaterCoalesces()
{
    CountingWindow w;
    QVERIFY(showAndWait(w));
    QTRY_VERIFY(w.renders >= 1); // the exposure drew the first frame
    QCOMPARE(w.initializeCalls, 1);
    deliverRequests(w);

    const int before = w.renders;
    const int requests = w.updateRequests;
    for (int i = 0; i < 20; ++i)
        w.renderLater();
    QCOMPARE(w.renders, before); // asynchronous
    deliverRequests(w);
    QCOMPARE(w.updateRequests, requests + 1);
    QCOMPARE(w.renders, before + 1);
    QCOMPARE(w.initializeCalls, 1);
}

void tst_GLWindow::hiddenWindowCreatesNoContext()
{
    CountingWindow w;
    QVERIFY(!w.glContext());
    w.renderNow();
    w.renderLater();
    QCoreApplication::processEvents();
    QVERIFY(!w.glContext());
    QCOMPARE(w.renders, 0);
    QCOMPARE(w.initializeCalls, 0);
}

void tst_GLWindow::animation()
{
    CountingWindow w;
    QVERIFY(showAndWait(w));
    QTRY_VERIFY(w.renders >= 1);

    int before = w.renders;
    w.setAnimating(true); // starts at once, without another request
    QTRY_VERIFY(w.renders >= before + 5);

    w.setAnimating(false);
    before = w.renders;
    deliverRequests(w);
    // At most the frame already requested is still drawn.
    QVERIFY2(w.renders <= before + 1, qPrintable(QString::number(w.renders - before)));
    const int settled = w.renders;
    const int requests = w.updateRequests;
    deliverRequests(w); // that frame requested no other
    QCOMPARE(w.updateRequests, requests);
    QCOMPARE(w.renders, settled);
}

void tst_GLWindow::failedInitializeMakesWindowInert()
{
    CountingWindow w;
    w.initializeResult = false;
    QSignalSpy failed(&w, &GLWindow::initializeFailed);
    LogCapture log;
    QVERIFY(showAndWait(w));
    QTRY_COMPARE(w.initializeCalls, 1);

    // The subclass reports details itself; the base class only logs.
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().first().toString(), QStringLiteral("renderer refused"));
    QCOMPARE(log.matching(QStringLiteral("initialize returned error"), QtCriticalMsg).size(), 1);
    QVERIFY(log.indexOf(QStringLiteral("GLWindow requires initialization")) >= 0);
    QVERIFY(log.indexOf(QStringLiteral("Desired surface format: ")) >= 0);
    QVERIFY(log.indexOf(QStringLiteral("Actual surface format: ")) >
            log.indexOf(QStringLiteral("OpenGL context created")));

    w.renderNow();
    w.renderLater();
    w.setAnimating(true);
    deliverRequests(w);
    QCOMPARE(w.updateRequests, 1); // delivered, and nothing drawn
    QCOMPARE(w.renders, 0);
    QCOMPARE(w.initializeCalls, 1);
    QCOMPARE(log.matching(QStringLiteral("initialize returned error")).size(), 1);
    QCOMPARE(failed.count(), 1);
}

void tst_GLWindow::baseRenderClearsToRed()
{
    CountingWindow w;
    w.readBack = true;
    QVERIFY(showAndWait(w));
    QTRY_VERIFY(w.renders >= 1);
    QCOMPARE(w.glError, GLenum(GL_NO_ERROR));
    QCOMPARE(int(w.pixel[0]), 255);
    QCOMPARE(int(w.pixel[1]), 0);
    QCOMPARE(int(w.pixel[2]), 0);
    QCOMPARE(int(w.pixel[3]), 255);
    QCOMPARE(w.format().renderableType(), w.glContext()->format().renderableType());
}

QTEST_MAIN(tst_GLWindow)
void tst_GLWindow::contextScopeRestoresWhatWasCurrent_data()
{
    QTest::addColumn<int>("before"); // 0: none current, 1: the other context, 2: the scope's own
    QTest::newRow("nothing current") << 0;
    QTest::newRow("another context") << 1;
    QTest::newRow("its own context already") << 2;
}

void tst_GLWindow::contextScopeRestoresWhatWasCurrent()
{
    // A load makes the renderer's context current inside a frame of another;
    // afterwards the other must be current again, on its own surface.
    QFETCH(int, before);
    QOffscreenSurface surfaces[2];
    QOpenGLContext contexts[2];
    for (int i = 0; i < 2; ++i) {
        surfaces[i].create();
        QVERIFY(contexts[i].create());
    }
    QOpenGLContext &scoped = contexts[0];
    if (before > 0) {
        const int which = before == 1 ? 1 : 0;
        QVERIFY(contexts[which].makeCurrent(&surfaces[which]));
    }
    {
        const ContextScope scope(&scoped, &surfaces[0]);
        QVERIFY(scope.isCurrent());
        QCOMPARE(QOpenGLContext::currentContext(), &scoped);
    }
    switch (before) {
    case 0:
        QCOMPARE(QOpenGLContext::currentContext(), static_cast<QOpenGLContext *>(nullptr));
        break;
    case 1:
        QCOMPARE(QOpenGLContext::currentContext(), &contexts[1]);
        QCOMPARE(contexts[1].surface(), static_cast<QSurface *>(&surfaces[1]));
        break;
    default:
        QCOMPARE(QOpenGLContext::currentContext(), &scoped);
        QCOMPARE(scoped.surface(), static_cast<QSurface *>(&surfaces[0]));
    }
    if (QOpenGLContext *current = QOpenGLContext::currentContext())
        current->doneCurrent();
}

#include "tst_glwindow.moc"
