/*
 * Checks how a cube centred on the origin numbers its corners and what a matrix does to them. The
 * bits of a corner's index choose the low or high end of an axis, and the rows for
 * transformedCorners() rely on that numbering through corner 5. Its results are the eight
 * transformed points and, through two reference arguments, their bounds.
 */
#include "renderer/box.h"

#include <QtTest>

class tst_Box : public QObject
{
    Q_OBJECT

private slots:
    void corners();
    void transformedCorners_data();
    void transformedCorners();
};

void tst_Box::corners()
{
    const Box box(1.0f);
    QCOMPARE(box.corner(0), QVector3D(-0.5f, -0.5f, -0.5f));
    QCOMPARE(box.corner(7), QVector3D(0.5f, 0.5f, 0.5f));
    // Bit 0 -> x, bit 1 -> y, bit 2 -> z.
    QCOMPARE(box.corner(1), QVector3D(0.5f, -0.5f, -0.5f));
    QCOMPARE(box.corner(2), QVector3D(-0.5f, 0.5f, -0.5f));
    QCOMPARE(box.corner(4), QVector3D(-0.5f, -0.5f, 0.5f));
    // Index 6 is binary 110: x low, y and z high, at half the edge of 3.
    QCOMPARE(Box(3.0f).corner(6), QVector3D(-1.5f, 1.5f, 1.5f));
}

void tst_Box::transformedCorners_data()
{
    QTest::addColumn<QMatrix4x4>("matrix");
    QTest::addColumn<QVector3D>("min");
    QTest::addColumn<QVector3D>("max");
    QTest::addColumn<QVector3D>("corner5");

    QTest::newRow("identity") << QMatrix4x4() << QVector3D(-0.5f, -0.5f, -0.5f)
                              << QVector3D(0.5f, 0.5f, 0.5f) << QVector3D(0.5f, -0.5f, 0.5f);
    QMatrix4x4 back;
    back.translate(0, 0, -2);
    QTest::newRow("translate(0, 0, -2)")
        << back << QVector3D(-0.5f, -0.5f, -2.5f) << QVector3D(0.5f, 0.5f, -1.5f)
        << QVector3D(0.5f, -0.5f, -1.5f);
    QMatrix4x4 turn;
    turn.rotate(90, 0, 1, 0); // x goes to -z, z goes to x
    QTest::newRow("rotate 90 about y")
        << turn << QVector3D(-0.5f, -0.5f, -0.5f) << QVector3D(0.5f, 0.5f, 0.5f)
        << QVector3D(0.5f, -0.5f, -0.5f);
    QMatrix4x4 projective; // w = 2 everywhere: points are divided
    // Corner 5, (0.5, -0.5, 0.5), gets w = 2 and so lands at (0.25, -0.25, 0.25).
    projective.setRow(3, QVector4D(0, 0, 0, 2));
    QTest::newRow("division by w")
        << projective << QVector3D(-0.25f, -0.25f, -0.25f) << QVector3D(0.25f, 0.25f, 0.25f)
        << QVector3D(0.25f, -0.25f, 0.25f);
}

void tst_Box::transformedCorners()
{
    QFETCH(QMatrix4x4, matrix);
    // Starts inside out, so bounds left unset cannot match a row.
    QVector3D min(9, 9, 9), max(-9, -9, -9);
    const QVector<QVector3D> corners = Box(1.0f).transformedCorners(matrix, min, max);
    QCOMPARE(corners.size(), 8);
    QTEST(min, "min");
    QTEST(max, "max");
    QTEST(corners[5], "corner5");
}

QTEST_APPLESS_MAIN(tst_Box)
#include "tst_box.moc"
