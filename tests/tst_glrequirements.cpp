/*
 * Feeds pairs of OpenGL version and extension list to VolumeRenderer::checkRequirements and
 * compares its verdict, its log lines and its error text with the row. The same input then goes to
 * glrequirements::check, whose results must agree with that verdict. Versions and names are plain
 * data here, so the test needs neither a context nor a display and runs without a GUI application.
 */
#include "common/logcapture.h"
#include "renderer/glrequirements.h"
#include "renderer/volumerenderer.h"

#include <QtTest>

// Whether a context can run the renderer, for any version and extension list.
class tst_GLRequirements : public QObject
{
    Q_OBJECT

private slots:
    void decision_data();
    void decision();
};

void tst_GLRequirements::decision_data()
{
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<QStringList>("extensions");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QString>("error");

    const QString geometry = QStringLiteral("GL_ARB_geometry_shader4");
    const QString compute = QStringLiteral("GL_ARB_compute_shader");
    const QString image = QStringLiteral("GL_ARB_shader_image_load_store");
    // These build a line as decision() rebuilds it from the log: the severity as a prefix, then
    // the message.
    auto ok = [](const QString &e) { return QStringLiteral("debug: ") + e + "... ok"; };
    auto missing = [](const QString &e) {
        return QStringLiteral("critical: ") + e + "... MISSING!";
    };
    auto error = [](const QString &e) {
        return QStringLiteral("Required OpenGL extension %1 not available, sorry :/").arg(e);
    };
    const QStringList mesa45{"GL_ARB_multisample", compute, "GL_ARB_texture_float", image,
                             "GL_EXT_texture_integer"};

    // The list is in the reverse of the expected log order, because the checks run geometry,
    // compute, image whatever order the driver reports.
    QTest::newRow("all three listed on 3.3")
        << 3 << 3 << QStringList{image, compute, geometry} << true
        << QStringList{ok(geometry), ok(compute), ok(image)} << QString();
    // Image load/store is listed, yet no log line is expected for it: the first failure ends the
    // checks, so the error names one extension.
    QTest::newRow("compute shader missing on 3.3 stops before the third")
        << 3 << 3 << QStringList{geometry, image} << false
        << QStringList{ok(geometry), missing(compute)} << error(compute);
    QTest::newRow("only the EXT geometry shader on 3.1")
        << 3 << 1 << QStringList{"GL_EXT_geometry_shader4", compute, image} << false
        << QStringList{missing(geometry)} << error(geometry);
    QTest::newRow("names are compared exactly")
        << 3 << 1 << QStringList{"gl_arb_geometry_shader4"} << false
        << QStringList{missing(geometry)} << error(geometry);
    QTest::newRow("zero extensions on 3.3: geometry stage is core")
        << 3 << 3 << QStringList() << false << QStringList{ok(geometry), missing(compute)}
        << error(compute);
    QTest::newRow("zero extensions on 3.0")
        << 3 << 0 << QStringList() << false << QStringList{missing(geometry)} << error(geometry);
    // The list lacks the geometry shader name, but from 3.2 on the version alone satisfies that
    // check.
    QTest::newRow("Mesa-like 4.5 list without the geometry shader name")
        << 4 << 5 << mesa45 << true << QStringList{ok(geometry), ok(compute), ok(image)}
        << QString();
    QTest::newRow("4.3 makes all three core")
        << 4 << 3 << QStringList() << true << QStringList{ok(geometry), ok(compute), ok(image)}
        << QString();
    // Together with the 4.3 row this fixes the boundary for compute shaders: with an empty list
    // 4.3 passes and 4.2 fails.
    QTest::newRow("4.2 needs the compute extension")
        << 4 << 2 << QStringList() << false << QStringList{ok(geometry), missing(compute)}
        << error(compute);
    QTest::newRow("3.2 with compute but without image load/store")
        << 3 << 2 << QStringList{compute} << false
        << QStringList{ok(geometry), ok(compute), missing(image)} << error(image);
}

void tst_GLRequirements::decision()
{
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(QStringList, extensions);
    QFETCH(bool, result);
    QFETCH(QStringList, log);
    QFETCH(QString, error);

    // The capture has to exist before the call, or the messages under comparison would be missed.
    LogCapture capture;
    QString message;
    QCOMPARE(VolumeRenderer::checkRequirements(major, minor, extensions, message), result);
    QStringList lines;
    for (const LogCapture::Entry &e : capture.entries()) {
        lines << (e.type == QtDebugMsg ? QStringLiteral("debug: ") : QStringLiteral("critical: ")) +
                     e.message;
    }
    QCOMPARE(lines, log);
    QCOMPARE(message, error);

    // The pure decision agrees.
    const QVector<glrequirements::Result> checks = glrequirements::check(major, minor, extensions);
    // One result is expected for each log line, the failing one included, so the last result
    // carries the verdict. On 3.3 with geometry and image only, the results are present, then
    // absent, and the verdict is false. No row has an empty log, so last() has an element to
    // return.
    QCOMPARE(checks.size(), log.size());
    QCOMPARE(checks.last().present, result);
}

QTEST_GUILESS_MAIN(tst_GLRequirements)
#include "tst_glrequirements.moc"
