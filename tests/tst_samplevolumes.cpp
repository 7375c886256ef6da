/*
 * Tests the sample generator twice over: its analytic signal against values worked out by hand,
 * and whole volumes by writing them to a temporary folder and loading them again. Each data
 * function fills the table its test fetches row by row. The round trip hands the loader a path,
 * then the metadata read from it, so header fields and voxels are both covered.
 */
#include "tools/samplevolumes.h"
#include "volume/volumeloader.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

// The generated sample volumes read back through the loader as described.
class tst_SampleVolumes : public QObject
{
    Q_OBJECT

private slots:
    void marschnerLobbSignal_data();
    void marschnerLobbSignal();
    void samplesReadBack_data();
    void samplesReadBack();
    void unknownName();
};

void tst_SampleVolumes::marschnerLobbSignal_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::addColumn<double>("z");
    // The denominator is 2.5 = 2 * (1 + 0.25), so the centre gives 0.6 and the top axis 0.2. In
    // the trough row x makes cos(pi x / 2) = 11/12, so rho_r = cos(11 pi) = -1, its term vanishes
    // and 0.4 remains.
    QTest::addColumn<double>("expected");
    // rho_r(0) = cos(12 pi) = 1; sin(pi z / 2) at z = -1, 0, 1.
    QTest::newRow("centre") << 0.0 << 0.0 << 0.0 << (1.0 + 0.25 * 2.0) / 2.5;
    QTest::newRow("bottom axis") << 0.0 << 0.0 << -1.0 << (2.0 + 0.25 * 2.0) / 2.5;
    QTest::newRow("top axis") << 0.0 << 0.0 << 1.0 << (0.0 + 0.25 * 2.0) / 2.5;
    // r = 1: cos(pi/2) = 0, so rho_r = cos(0) = 1 as well.
    QTest::newRow("unit radius") << 1.0 << 0.0 << 0.0 << (1.0 + 0.25 * 2.0) / 2.5;
    // r = 2/3: cos(pi/3) = 1/2, rho_r = cos(6 pi) = 1; r = 0.5 * ... pick one with rho_r = -1.
    QTest::newRow("trough") << 2.0 * std::acos(11.0 / 12.0) / M_PI << 0.0 << 0.0 << 1.0 / 2.5;
}

void tst_SampleVolumes::marschnerLobbSignal()
{
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(double, z);
    QFETCH(double, expected);
    QVERIFY(qAbs(samplevolumes::marschnerLobb(x, y, z) - expected) < 1e-9);
}

void tst_SampleVolumes::samplesReadBack_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("skip");
    QTest::addColumn<int>("maxValue");

    QTest::newRow("ml64") << "ml64" << int(UCHAR) << 0 << 64 << 64 << 64 << 0 << 255;
    // Three unequal sides let a swapped width, height or depth show; 12 bits used of 16 put the
    // peak at 2^12 - 1 = 4095.
    QTest::newRow("ellipsoids") << "ellipsoids" << int(USHORT) << 12 << 113 << 97 << 71 << 64
                                << 4095;
    QTest::newRow("steps") << "steps" << int(UCHAR) << 0 << 64 << 64 << 64 << 0 << 240;
}

void tst_SampleVolumes::samplesReadBack()
{
    QFETCH(QString, name);
    QFETCH(int, type);
    QFETCH(int, bits);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, depth);
    QFETCH(int, skip);
    QFETCH(int, maxValue);

    QTemporaryDir dir;
    QString error;
    QVERIFY2(samplevolumes::writeSample(name, dir.path(), &error), qPrintable(error));

    VolumeLoader loader;
    VolumeMetaData m;
    QVERIFY(loader.getMetadata(QFile(dir.filePath(name + QStringLiteral(".qzvolume"))), m));
    QCOMPARE(m.name, name);
    QCOMPARE(int(m.type), type);
    QCOMPARE(int(m.actualbits), bits);
    QCOMPARE(int(m.width), width);
    QCOMPARE(int(m.height), height);
    QCOMPARE(int(m.depth), depth);
    QCOMPARE(int(m.skipBytes), skip);
    QVERIFY(m.source.contains(QLatin1String("caldrith-samples")));

    const QByteArray data = loader.readVolume(m);
    // The type's number counts as bits per voxel, so dividing by 8 gives bytes.
    const int bytesPerVoxel = type / 8;
    // Must precede the loop, which indexes the data by the expected size; a mismatch returns here.
    // The skipped bytes don't count: ellipsoids needs 113 * 97 * 71 * 2 = 1556462.
    QCOMPARE(data.size(), width * height * depth * bytesPerVoxel);
    int highest = 0;
    for (int i = 0; i < width * height * depth; ++i) {
        // Where char is signed, the 240 of steps would read as -16 without the cast.
        const int v = bytesPerVoxel == 1 ? uchar(data[i])
                                         : qFromLittleEndian<quint16>(data.constData() + 2 * i);
        highest = qMax(highest, v);
    }
    QCOMPARE(highest, maxValue);
}

void tst_SampleVolumes::unknownName()
{
    QTemporaryDir dir;
    QString error;
    QVERIFY(!samplevolumes::writeSample(QStringLiteral("ml7"), dir.path(), &error));
    QVERIFY(error.contains(QLatin1String("ml7")));
}

QTEST_GUILESS_MAIN(tst_SampleVolumes)
#include "tst_samplevolumes.moc"
