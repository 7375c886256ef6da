#include "window/gifpalette.h"

#include <algorithm>
#include <cmath>

namespace {

// Colours are counted in cells of 6 bits a channel: 262144 of them.
constexpr int side = 64;

int cellOf(int r, int g, int b)
{
    return (r * side + g) * side + b;
}

// An 8-bit channel value in 6 bits, and back (63 gives 255).
int narrowed(int v)
{
    return (v * (side - 1) + 127) / 255;
}

int widened(int v)
{
    return (v * 255 + (side - 1) / 2) / (side - 1);
}

struct Box
{
    int lo[3];
    int hi[3];
    quint64 count = 0;
};

// Narrows a box to the cells it holds pixels in, and counts them.
void shrink(Box &box, const std::vector<quint32> &counts)
{
    int lo[3] = {side, side, side}, hi[3] = {-1, -1, -1};
    quint64 count = 0;
    for (int r = box.lo[0]; r <= box.hi[0]; ++r)
        for (int g = box.lo[1]; g <= box.hi[1]; ++g)
            for (int b = box.lo[2]; b <= box.hi[2]; ++b) {
                const quint32 n = counts[size_t(cellOf(r, g, b))];
                if (n == 0)
                    continue;
                count += n;
                const int c[3] = {r, g, b};
                for (int a = 0; a < 3; ++a) {
                    lo[a] = std::min(lo[a], c[a]);
                    hi[a] = std::max(hi[a], c[a]);
                }
            }
    std::copy(lo, lo + 3, box.lo);
    std::copy(hi, hi + 3, box.hi);
    box.count = count;
}

// The pixels of a box along one axis, plane by plane.
std::vector<quint64> planes(const Box &box, int axis, const std::vector<quint32> &counts)
{
    std::vector<quint64> sums(size_t(box.hi[axis] - box.lo[axis] + 1), 0);
    for (int r = box.lo[0]; r <= box.hi[0]; ++r)
        for (int g = box.lo[1]; g <= box.hi[1]; ++g)
            for (int b = box.lo[2]; b <= box.hi[2]; ++b) {
                const int c[3] = {r, g, b};
                sums[size_t(c[axis] - box.lo[axis])] += counts[size_t(cellOf(r, g, b))];
            }
    return sums;
}

} // namespace

GifPalette::GifPalette(const QImage &image)
    : m_lookup(size_t(side * side * side), -1)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    // Each cell's pixels and the sums of their own values: a box's colour is
    // their mean, exact for a colour a cell holds alone.
    std::vector<quint32> counts(size_t(side * side * side), 0);
    std::vector<std::array<quint64, 3>> sums(counts.size(), {0, 0, 0});
    for (int y = 0; y < rgb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb c = line[x];
            const size_t cell =
                size_t(cellOf(narrowed(qRed(c)), narrowed(qGreen(c)), narrowed(qBlue(c))));
            ++counts[cell];
            sums[cell][0] += quint64(qRed(c));
            sums[cell][1] += quint64(qGreen(c));
            sums[cell][2] += quint64(qBlue(c));
        }
    }
    // Median cut: the box with the most pixels that can still be split is
    // cut across its longest side where half its pixels lie on each side.
    std::vector<Box> boxes{Box{{0, 0, 0}, {side - 1, side - 1, side - 1}}};
    shrink(boxes.front(), counts);
    if (boxes.front().count == 0)
        boxes.clear();
    while (boxes.size() < m_colours.size()) {
        auto widest = [](const Box &b) {
            return std::max({b.hi[0] - b.lo[0], b.hi[1] - b.lo[1], b.hi[2] - b.lo[2]});
        };
        auto pick = boxes.end();
        for (auto it = boxes.begin(); it != boxes.end(); ++it) {
            if (widest(*it) > 0 && (pick == boxes.end() || it->count > pick->count))
                pick = it;
        }
        if (pick == boxes.end())
            break; // every box a single cell: the palette holds every colour
        Box &box = *pick;
        int axis = 0;
        for (int a = 1; a < 3; ++a) {
            if (box.hi[a] - box.lo[a] > box.hi[axis] - box.lo[axis])
                axis = a;
        }
        const std::vector<quint64> sums = planes(box, axis, counts);
        quint64 below = 0;
        int cut = box.lo[axis];
        for (size_t i = 0; i + 1 < sums.size(); ++i) {
            below += sums[i];
            cut = box.lo[axis] + int(i);
            if (2 * below >= box.count)
                break;
        }
        Box upper = box;
        upper.lo[axis] = cut + 1;
        box.hi[axis] = cut;
        shrink(box, counts);
        shrink(upper, counts);
        boxes.push_back(upper);
    }
    // Each box's colour: its pixels' mean.
    for (const Box &box : boxes) {
        double sum[3] = {0.0, 0.0, 0.0};
        for (int r = box.lo[0]; r <= box.hi[0]; ++r)
            for (int g = box.lo[1]; g <= box.hi[1]; ++g)
                for (int b = box.lo[2]; b <= box.hi[2]; ++b) {
                    const std::array<quint64, 3> &cell = sums[size_t(cellOf(r, g, b))];
                    for (int a = 0; a < 3; ++a)
                        sum[a] += double(cell[size_t(a)]);
                }
        const double n = double(box.count);
        m_colours[size_t(m_size++)] =
            qRgb(int(std::lround(sum[0] / n)), int(std::lround(sum[1] / n)),
                 int(std::lround(sum[2] / n)));
    }
    if (m_size == 0)
        m_colours[size_t(m_size++)] = qRgb(0, 0, 0);
}

int GifPalette::nearest(int cell)
{
    short &index = m_lookup[size_t(cell)];
    if (index >= 0)
        return index;
    const int r = widened(cell / (side * side)), g = widened(cell / side % side),
              b = widened(cell % side);
    int best = 0;
    int bestDistance = 1 << 30;
    for (int i = 0; i < m_size; ++i) {
        const QRgb c = m_colours[size_t(i)];
        const int dr = qRed(c) - r, dg = qGreen(c) - g, db = qBlue(c) - b;
        const int distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    index = short(best);
    return best;
}

int GifPalette::indexOf(QRgb colour, int x, int y)
{
    static constexpr int bayer[4][4] = {
        {0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    // Between two cells a pixel takes the upper one as often as it lies
    // towards it: the dither's threshold decides where.
    const double threshold = (bayer[y & 3][x & 3] + 0.5) / 16.0;
    const auto channel = [&](int v) {
        return std::clamp(int(std::floor(v * (side - 1) / 255.0 + threshold)), 0, side - 1);
    };
    return nearest(cellOf(channel(qRed(colour)), channel(qGreen(colour)), channel(qBlue(colour))));
}

void GifPalette::map(const QImage &image, unsigned char *indices, int lineBytes)
{
    for (int y = 0; y < image.height(); ++y) {
        const auto *in = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        unsigned char *out = indices + qint64(y) * lineBytes;
        for (int x = 0; x < image.width(); ++x)
            out[x] = static_cast<unsigned char>(indexOf(in[x], x, y));
    }
}
