#include "renderer/volumepreprocessor.h"

#include <QtTest>

// The volume preprocessor's arithmetic, without GL: how intensities are scaled
// to their significant bits and how the compute passes cover the volume.
class tst_Preprocessing : public QObject
{
    Q_OBJECT

private slots:
    void intensityScale_data();
    void intensityScale();
    void workGroups_data();
    void workGroups();
};

void tst_Preprocessing::intensityScale_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("actualBits");
    QTest::addColumn<float>("scale");
    QTest::addColumn<int>("bitsUsed");

    QTest::newRow("uchar, bits not given") << int(UCHAR) << 0 << 1.0f << 8;
    QTest::newRow("uchar, all 8 bits") << int(UCHAR) << 8 << 1.0f << 8;
    QTest::newRow("uchar, 4 bits") << int(UCHAR) << 4 << 1.0f / 16.0f << 4;
    QTest::newRow("ushort, bits not given") << int(USHORT) << 0 << 1.0f << 16;
    QTest::newRow("ushort, 12 bits") << int(USHORT) << 12 << 1.0f / 16.0f << 12;
    QTest::newRow("ushort, 1 bit") << int(USHORT) << 1 << 2.0f / 65536.0f << 1;
    QTest::newRow("ushort, all 16 bits") << int(USHORT) << 16 << 1.0f << 16;
}

void tst_Preprocessing::intensityScale()
{
    QFETCH(int, type);
    QFETCH(int, actualBits);
    QFETCH(float, scale);
    QFETCH(int, bitsUsed);
    quint8 used = 0;
    QCOMPARE(preprocessing::intensityScale(VolumeDataType(type), actualBits, used), scale);
    QCOMPARE(int(used), bitsUsed);
}

void tst_Preprocessing::workGroups_data()
{
    QTest::addColumn<int>("voxels");
    QTest::addColumn<uint>("groups");
    QTest::newRow("one voxel") << 1 << 1u;
    QTest::newRow("one full group") << 8 << 1u;
    QTest::newRow("one voxel more") << 9 << 2u;
    QTest::newRow("the largest axis") << 2147483647 << 268435456u;
}

void tst_Preprocessing::workGroups()
{
    QFETCH(int, voxels);
    QFETCH(uint, groups);
    QCOMPARE(preprocessing::workGroups(voxels), GLuint(groups));
}

QTEST_APPLESS_MAIN(tst_Preprocessing)
#include "tst_preprocessing.moc"
