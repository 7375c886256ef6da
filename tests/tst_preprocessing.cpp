/*
 * Checks four functions of the preprocessing namespace against tables of inputs and expected
 * results. Qt Test pairs each test with the function of the same name plus _data: the latter adds
 * columns and named rows, then the test runs once a row and fetches its values by column name.
 * Names and types of the columns must agree in both, since QFETCH looks them up at run time. No
 * state passes from one row to the next.
 */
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
    void unitsForBudget_data();
    void unitsForBudget();
    void dispatchRange_data();
    void dispatchRange();
};

void tst_Preprocessing::intensityScale_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("actualBits");
    QTest::addColumn<float>("scale");
    QTest::addColumn<int>("bitsUsed");

    // The scale is 2^bits / 2^width: 12 significant bits in a 16-bit type give 4096 / 65536 =
    // 1/16. Zero bits counts as the full width, so the scale is 1.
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
    // used is filled by the call, so it can be compared only afterwards.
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
    // A group spans 8 voxels and the count rounds up. The largest int gives 2^28 groups; adding 7
    // to it in int before dividing would overflow.
    QTest::newRow("the largest axis") << 2147483647 << 268435456u;
}

void tst_Preprocessing::workGroups()
{
    QFETCH(int, voxels);
    QFETCH(uint, groups);
    QCOMPARE(preprocessing::workGroups(voxels), GLuint(groups));
}

QTEST_APPLESS_MAIN(tst_Preprocessing)
void tst_Preprocessing::unitsForBudget_data()
{
    QTest::addColumn<qint64>("budgetNs");
    QTest::addColumn<qint64>("unitNs"); // 0: not measured yet
    QTest::addColumn<qint64>("lastUnits");
    QTest::addColumn<qint64>("remaining");
    QTest::addColumn<qint64>("units");
    const qint64 ms = 1000000;
    QTest::newRow("not measured: one unit")
        << 100 * ms << qint64(0) << qint64(0) << qint64(50) << qint64(1);
    QTest::newRow("the budget over the unit's cost")
        << 100 * ms << 10 * ms << qint64(10) << qint64(50) << qint64(10);
    // At 1 ms a unit the budget allows 100, but the last step did 3, so 4 * 3 = 12 is the limit.
    QTest::newRow("growing at most fourfold")
        << 100 * ms << ms << qint64(3) << qint64(500) << qint64(12);
    QTest::newRow("no last step: the budget alone")
        << 100 * ms << ms << qint64(0) << qint64(500) << qint64(100);
    QTest::newRow("at most what remains")
        << 100 * ms << ms << qint64(100) << qint64(7) << qint64(7);
    QTest::newRow("a unit dearer than the budget: still one")
        << 100 * ms << 300 * ms << qint64(1) << qint64(50) << qint64(1);
    QTest::newRow("nothing remains: one") << 100 * ms << ms << qint64(1) << qint64(0) << qint64(1);
}

void tst_Preprocessing::unitsForBudget()
{
    QFETCH(qint64, budgetNs);
    QFETCH(qint64, unitNs);
    QFETCH(qint64, lastUnits);
    QFETCH(qint64, remaining);
    QTEST(preprocessing::unitsForBudget(budgetNs, unitNs, lastUnits, remaining), "units");
}

void tst_Preprocessing::dispatchRange_data()
{
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("wanted");
    QTest::addColumn<uint>("gy");
    QTest::addColumn<QVector<uint>>("range"); // baseY, baseZ, rows, layers
    using R = QVector<uint>;
    QTest::newRow("part of the first layer") << qint64(0) << qint64(3) << 8u << R{0, 0, 3, 1};
    QTest::newRow("within a layer") << qint64(10) << qint64(4) << 8u << R{2, 1, 4, 1};
    // Row 13 with 8 rows a layer is row 5 of layer 1, where 8 - 5 = 3 rows are left, so only 3 of
    // the wanted 10 are covered.
    QTest::newRow("stops at the layer's end") << qint64(13) << qint64(10) << 8u << R{5, 1, 3, 1};
    // Of the 20 rows wanted, two whole layers take 16; the other 4 are left out, as a range is a
    // full rectangle of rows and layers.
    QTest::newRow("whole layers from a layer's start")
        << qint64(16) << qint64(20) << 8u << R{0, 2, 8, 2};
    QTest::newRow("exactly one layer") << qint64(8) << qint64(8) << 8u << R{0, 1, 8, 1};
    QTest::newRow("one row a layer") << qint64(5) << qint64(3) << 1u << R{0, 5, 1, 3};
}

void tst_Preprocessing::dispatchRange()
{
    QFETCH(qint64, first);
    QFETCH(qint64, wanted);
    QFETCH(uint, gy);
    QFETCH(QVector<uint>, range);
    const preprocessing::DispatchRange d = preprocessing::dispatchRange(first, wanted, gy);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    QCOMPARE((QVector<uint>{d.baseY, d.baseZ, d.rows, d.layers}), range);
}

#include "tst_preprocessing.moc"
