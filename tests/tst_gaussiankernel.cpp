#include "renderer/gaussiankernel.h"

#include <QtTest>

#include <cmath>
#include <limits>

class tst_GaussianKernel : public QObject
{
    Q_OBJECT

private slots:
    void kernel_data();
    void kernel();
    void degenerateSigma_data();
    void degenerateSigma();
};

void tst_GaussianKernel::kernel_data()
{
    QTest::addColumn<float>("sigma");
    QTest::addColumn<int>("size");
    QTest::newRow("0.6") << 0.6f << 3;
    QTest::newRow("0.01") << 0.01f << 3;
    QTest::newRow("1.0") << 1.0f << 5;
    QTest::newRow("1.2") << 1.2f << 7;
    QTest::newRow("1.5") << 1.5f << 9;
    QTest::newRow("2.0") << 2.0f << 9;
    QTest::newRow("3") << 3.0f << 9;
    QTest::newRow("1e30") << 1e30f << 9;
}

void tst_GaussianKernel::kernel()
{
    QFETCH(float, sigma);
    QFETCH(int, size);

    int n = -1;
    const QVector<float> w = gaussianKernel(sigma, n);
    QCOMPARE(n, size);
    QCOMPARE(w.size(), n * n * n);

    const int h = (n - 1) / 2;
    auto at = [&](int a, int b, int c) { return w[((a + h) * n + (b + h)) * n + (c + h)]; };
    double sum = 0;
    for (float v : w) {
        QVERIFY(std::isfinite(v));
        QVERIFY(v >= 0);
        sum += v;
    }
    QVERIFY(qAbs(sum - 1.0) < 1e-5);
    // Symmetric under mirroring and under exchanging axes; largest at the centre.
    for (int a = -h; a <= h; ++a)
        for (int b = -h; b <= h; ++b)
            for (int c = -h; c <= h; ++c) {
                const float v = at(a, b, c);
                QCOMPARE(at(-a, b, c), v);
                QCOMPARE(at(a, -b, -c), v);
                QCOMPARE(at(c, a, b), v);
                QCOMPARE(at(b, a, c), v);
                QVERIFY(v <= at(0, 0, 0));
            }
    // The ratio of neighbours follows exp(-1 / (2 sigma^2)) where it is representable.
    if (sigma >= 0.5f && sigma < 100.0f) {
        const double expected = std::exp(-1.0 / (2.0 * double(sigma) * sigma));
        QVERIFY(qAbs(at(1, 0, 0) / at(0, 0, 0) - expected) < 1e-5);
    }
    // Smoothing runs as three 1-D passes: their product must be this kernel.
    int n1 = -1;
    const QVector<float> w1 = gaussianKernel1D(sigma, n1);
    QCOMPARE(n1, n);
    for (int a = -h; a <= h; ++a)
        for (int b = -h; b <= h; ++b)
            for (int c = -h; c <= h; ++c)
                QVERIFY(qAbs(w1[a + h] * w1[b + h] * w1[c + h] - at(a, b, c)) < 1e-7f);
}

void tst_GaussianKernel::degenerateSigma_data()
{
    QTest::addColumn<float>("sigma");
    QTest::newRow("zero") << 0.0f;
    QTest::newRow("underflowing square") << 1e-30f;
    QTest::newRow("NaN") << std::numeric_limits<float>::quiet_NaN();
}

void tst_GaussianKernel::degenerateSigma()
{
    // The limit of a Gaussian as sigma shrinks: the voxel itself, nothing else.
    QFETCH(float, sigma);
    int n = -1;
    const QVector<float> w = gaussianKernel(sigma, n);
    QCOMPARE(n, 3);
    for (int i = 0; i < w.size(); ++i)
        QCOMPARE(w[i], i == 13 ? 1.0f : 0.0f);
    QCOMPARE(gaussianKernel1D(sigma, n), QVector<float>({0.0f, 1.0f, 0.0f}));
}

QTEST_APPLESS_MAIN(tst_GaussianKernel)
#include "tst_gaussiankernel.moc"
