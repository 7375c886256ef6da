/*
 * Turns a view matrix and a picture size into line segments in pixels that draw anatomical side
 * letters and a three-axis marker. sideLetter() picks a letter for a RAS direction,
 * letterStrokes() places that letter's polylines, and edgeLetterStrokes() and markerAxes() combine
 * the two. letterHeight() sets the scale for both, so margins and marker follow the letters.
 * Glyphs and eye space have y up while the results have y down, so y is negated on the way out.
 */
#include "renderer/orientationmarks.h"

#include "renderer/rendermath.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace orientationmarks {

namespace {

// Strokes of the six letters as polylines in a cell 0.7 wide and 1 tall, y
// up: plain enough to read at ten pixels.
using Polyline = QVector<QPointF>;
const QHash<QChar, QVector<Polyline>> &glyphs()
{
    static const QHash<QChar, QVector<Polyline>> table = {
        {QLatin1Char('R'),
         {{{0, 0}, {0, 1}, {0.5, 1}, {0.7, 0.85}, {0.7, 0.65}, {0.5, 0.5}, {0, 0.5}},
          {{0.35, 0.5}, {0.7, 0}}}},
        {QLatin1Char('L'), {{{0, 1}, {0, 0}, {0.65, 0}}}},
        {QLatin1Char('A'), {{{0, 0}, {0.35, 1}, {0.7, 0}}, {{0.12, 0.35}, {0.58, 0.35}}}},
        {QLatin1Char('P'),
         {{{0, 0}, {0, 1}, {0.5, 1}, {0.7, 0.85}, {0.7, 0.65}, {0.5, 0.5}, {0, 0.5}}}},
        {QLatin1Char('S'),
         {{{0.7, 0.85},
           {0.55, 1},
           {0.15, 1},
           {0, 0.85},
           {0, 0.65},
           {0.15, 0.5},
           {0.55, 0.5},
           {0.7, 0.35},
           {0.7, 0.15},
           {0.55, 0},
           {0.15, 0},
           {0, 0.15}}}},
        {QLatin1Char('I'), {{{0.35, 0}, {0.35, 1}}, {{0.1, 1}, {0.6, 1}}, {{0.1, 0}, {0.6, 0}}}},
    };
    return table;
}

// Has to match the widest glyph above, because letterStrokes() centres the letters by it.
constexpr double cellWidth = 0.7;

} // namespace

QChar sideLetter(const QVector3D &ras)
{
    static const char positive[] = "RAS";
    static const char negative[] = "LPI";
    // The component with the largest magnitude wins, and its sign picks the table: (-0.2, 0.1,
    // -0.9) gives axis 2, negative, so I. On a tie the earlier axis stays, so (1, 1, 0) gives R.
    int axis = 0;
    for (int k = 1; k < 3; ++k) {
        if (std::fabs(ras[k]) > std::fabs(ras[axis]))
            axis = k;
    }
    return QLatin1Char(ras[axis] >= 0.0f ? positive[axis] : negative[axis]);
}

EdgeLetters edgeLetters(const QMatrix4x4 &modelView)
{
    // Eye-space x is the first row of the modelview applied to a display
    // direction: that row is the display direction of the screen's right.
    const QVector3D right(modelView(0, 0), modelView(0, 1), modelView(0, 2));
    const QVector3D up(modelView(1, 0), modelView(1, 1), modelView(1, 2));
    const QVector3D rasRight = rendermath::rasFromDisplay(right);
    const QVector3D rasUp = rendermath::rasFromDisplay(up);
    // Opposite edges use the negated direction, so they carry opposite letters, such as R on the
    // left with L on the right. The order must follow the members of EdgeLetters.
    return {sideLetter(-rasRight), sideLetter(rasRight), sideLetter(rasUp), sideLetter(-rasUp)};
}

QVector<QLineF> letterStrokes(QChar letter, const QPointF &centre, double height)
{
    QVector<QLineF> lines;
    const auto found = glyphs().constFind(letter);
    if (found == glyphs().cend())
        return lines;
    // Maps the cell's middle (0.35, 0.5) onto centre and flips y. With height 20 and centre (100,
    // 100), the top left corner (0, 1) lands on (93, 90).
    const auto place = [&](const QPointF &p) {
        return QPointF(centre.x() + (p.x() - cellWidth / 2.0) * height,
                       centre.y() - (p.y() - 0.5) * height);
    };
    for (const Polyline &line : *found) {
        for (int i = 1; i < line.size(); ++i)
            lines << QLineF(place(line[i - 1]), place(line[i]));
    }
    return lines;
}

double letterHeight(const QSize &viewport)
{
    // 4.5 % of the shorter side, held between 8 and 20 pixels: 300 x 200 gives 9, 800 x 600 would
    // give 27 and gets 20.
    return std::clamp(0.045 * std::min(viewport.width(), viewport.height()), 8.0, 20.0);
}

QVector<QLineF> edgeLetterStrokes(const QMatrix4x4 &modelView, const QSize &viewport)
{
    const EdgeLetters letters = edgeLetters(modelView);
    const double h = letterHeight(viewport);
    const double w = viewport.width(), ht = viewport.height();
    // Half a letter plus 4 pixels, so that with h = 20 the top letter, centred at 14, spans 4 to
    // 24.
    const double margin = 0.5 * h + 4.0;
    QVector<QLineF> lines;
    lines << letterStrokes(letters.left, QPointF(margin, ht / 2.0), h)
          << letterStrokes(letters.right, QPointF(w - margin, ht / 2.0), h)
          << letterStrokes(letters.top, QPointF(w / 2.0, margin), h)
          << letterStrokes(letters.bottom, QPointF(w / 2.0, ht - margin), h);
    return lines;
}

QPointF markerOrigin(const QSize &viewport)
{
    const double h = letterHeight(viewport);
    // An axis reaches 2.5 h, its letter's centre lies 0.7 h beyond and half that letter is 0.375
    // h: 3.575 h in all, which fits within 4 h. Changing a length in markerAxes() means checking
    // this sum.
    return QPointF(4.0 * h, viewport.height() - 4.0 * h);
}

QVector<MarkerAxis> markerAxes(const QMatrix4x4 &modelView, const QSize &viewport)
{
    const double h = letterHeight(viewport);
    const double length = 2.5 * h;
    const QPointF origin = markerOrigin(viewport);
    QVector<MarkerAxis> axes;
    const QVector3D sides[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (const QVector3D &ras : sides) {
        // mapVector() leaves out the translation, so only the view's turning and scaling act. The
        // result is not normalised: an axis that points towards the eye comes out short, as it
        // should look.
        const QVector3D eye = modelView.mapVector(rendermath::displayFromRas(ras));
        // Seen along the view's axes, without perspective: a corner mark.
        const QPointF direction(eye.x(), -eye.y());
        const QPointF tip = origin + direction * length;
        MarkerAxis axis;
        axis.letter = sideLetter(ras);
        axis.depth = eye.z();
        axis.strokes << QLineF(origin, tip)
                     << letterStrokes(axis.letter, origin + direction * (length + 0.7 * h),
                                      0.75 * h);
        axes << axis;
    }
    // Ascending eye-space z puts the nearest axis last, so drawing in list order lets it cover the
    // others.
    std::sort(axes.begin(), axes.end(),
              [](const MarkerAxis &a, const MarkerAxis &b) { return a.depth < b.depth; });
    return axes;
}

} // namespace orientationmarks
