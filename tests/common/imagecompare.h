#ifndef CALDRITH_IMAGECOMPARE_H
#define CALDRITH_IMAGECOMPARE_H

#include <QImage>
#include <QRect>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <vector>

// Differences of two images of the same size, over red, green and blue.
inline int maxDifference(const QImage &a, const QImage &b)
{
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q))});
        }
    return worst;
}

inline double meanDifference(const QImage &a, const QImage &b)
{
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * a.width() * a.height());
}

// The difference in levels that a share of the channel differences (red,
// green, blue of every pixel) does not exceed: 0.99 gives the 99th percentile.
inline int percentileDifference(const QImage &a, const QImage &b, double share)
{
    std::vector<int> d;
    d.reserve(size_t(a.width()) * size_t(a.height()) * 3);
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            d.push_back(std::abs(qRed(p) - qRed(q)));
            d.push_back(std::abs(qGreen(p) - qGreen(q)));
            d.push_back(std::abs(qBlue(p) - qBlue(q)));
        }
    if (d.empty())
        return 0;
    const size_t k = std::min(d.size() - 1, size_t(share * double(d.size())));
    std::nth_element(d.begin(), d.begin() + std::ptrdiff_t(k), d.end());
    return d[k];
}

// The bounds of the pixels that differ from background.
inline QRect drawnExtent(const QImage &image, QRgb background)
{
    QRect r;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != background)
                r |= QRect(x, y, 1, 1);
    return r;
}

// Whether a differs from b by at most these levels: on average, at the 99th
// percentile and at the most; what it does differ by, in why.
inline bool differsWithin(const QImage &a, const QImage &b, double mean, int p99, int most,
                          QString &why)
{
    const double m = meanDifference(a, b);
    const int p = percentileDifference(a, b, 0.99);
    const int x = maxDifference(a, b);
    why = QStringLiteral("mean %1, 99th percentile %2, most %3").arg(m).arg(p).arg(x);
    return m <= mean && p <= p99 && x <= most;
}

#endif
