/*
 * Counts voxels by intensity into bins from 0 to 1 and derives a display window from those counts.
 * The threshold search and the window work on the counts alone, so the voxels are walked just
 * once. The window uses the threshold to decide how many dark bins are background, takes its
 * percentiles from the bins above them and turns the bin numbers back into intensities.
 */
#include "volume/histogram.h"

#include "volume/volumeloader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace histogram {

Counts of(const VolumeMetaData &m, const QByteArray &voxels)
{
    const bool wide = m.type == USHORT;
    const int values = wide ? 1 << 16 : 1 << 8;
    // Every stored value counted first (one tight loop), then folded into
    // the bins of its intensity.
    QVector<quint64> perValue(values, 0);
    quint64 *count = perValue.data();
    const char *data = voxels.constData();
    if (wide) {
        const qint64 n = voxels.size() / 2;
        for (qint64 i = 0; i < n; ++i) {
            quint16 u;
            std::memcpy(&u, data + 2 * i, 2);
            ++count[u];
        }
    } else {
        // Through uchar, since a char may be signed and a negative value would index before the
        // array.
        for (qint64 i = 0, n = voxels.size(); i < n; ++i)
            ++count[uchar(data[i])];
    }
    const int bins = wide ? 4096 : 256;
    Counts counts(bins, 0);
    const double perStep = intensityPerStep(m);
    for (int u = 0; u < values; ++u) {
        if (perValue[u] == 0)
            continue;
        const double intensity = std::min(1.0, u * perStep);
        // An intensity of 1.0 would give bin 256 of 256, so it is put into the last bin.
        counts[std::min(bins - 1, int(intensity * bins))] += perValue[u];
    }
    return counts;
}

double binStart(const Counts &counts, int bin)
{
    return counts.isEmpty() ? 0.0 : double(bin) / double(counts.size());
}

int otsuThreshold(const Counts &counts)
{
    double total = 0.0, sum = 0.0;
    for (int i = 0; i < counts.size(); ++i) {
        total += double(counts[i]);
        sum += double(i) * double(counts[i]);
    }
    double below = 0.0, belowSum = 0.0, best = -1.0;
    int threshold = 0;
    for (int t = 1; t < counts.size(); ++t) {
        below += double(counts[t - 1]);
        belowSum += double(t - 1) * double(counts[t - 1]);
        const double above = total - below;
        if (below == 0.0 || above == 0.0)
            continue;
        const double difference = belowSum / below - (sum - belowSum) / above;
        const double variance = below * above * difference * difference;
        // Strictly greater, so the lowest of equal splits wins: counts 5, 0, 0, 5 give 225 at t =
        // 1, 2 and 3, and the threshold is 1.
        if (variance > best) {
            best = variance;
            threshold = t;
        }
    }
    return threshold;
}

std::optional<QPair<double, double>> percentileWindow(const Counts &counts, double low, double high)
{
    int first = int(std::find_if(counts.begin(), counts.end(), [](quint64 c) { return c; }) -
                    counts.begin());
    if (first >= counts.size())
        return std::nullopt;
    // A dark class that outnumbers the rest is what surrounds the object.
    const int threshold = otsuThreshold(counts);
    quint64 dark = 0, bright = 0;
    for (int i = 0; i < counts.size(); ++i)
        (i < threshold ? dark : bright) += counts[i];
    // With the threshold at first + 1 the dark class is just the bin already left out.
    if (threshold > first + 1 && dark > bright)
        first = threshold - 1;
    quint64 total = 0;
    for (int i = first + 1; i < counts.size(); ++i)
        total += counts[i];
    // The bin at which the running count first reaches a fraction of the total.
    const auto binOf = [&](double fraction) {
        const double target = fraction * double(total);
        quint64 running = 0;
        for (int i = first + 1; i < counts.size(); ++i) {
            running += counts[i];
            // Without running > 0 a fraction of 0 would choose an empty bin.
            if (double(running) >= target && running > 0)
                return i;
        }
        return counts.size() - 1;
    };
    const int a = binOf(low), b = binOf(high);
    if (total == 0 || b - a < 1)
        return QPair<double, double>(0.0, 1.0);
    // The window runs to the end of bin b: counts 90, 0, 0, 5, 5 leave out bin 0, give bins 3 and
    // 4, and so 0.6 to 1.0.
    return QPair<double, double>(binStart(counts, a), binStart(counts, b + 1));
}

} // namespace histogram
