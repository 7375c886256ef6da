#ifndef CALDRITH_ORIENTATIONMARKS_H
#define CALDRITH_ORIENTATIONMARKS_H

#include <QLineF>
#include <QMatrix4x4>
#include <QSize>
#include <QVector3D>
#include <QVector>

// What tells the patient's sides on the picture, free of GL: the letters at
// the middle of its edges and the axes marker in a corner, as line strokes
// in pixels (y down) for the overlay pass to widen and draw.
namespace orientationmarks {

// The side of the patient (R, L, A, P, S, I) a RAS direction points to most.
QChar sideLetter(const QVector3D &ras);

struct EdgeLetters
{
    QChar left, right, top, bottom;
};
// The sides the screen's directions point to under a modelview (display
// space to eye space).
EdgeLetters edgeLetters(const QMatrix4x4 &modelView);

// A letter's strokes, its cell height tall, centred on centre; none for a
// letter other than the six sides'.
QVector<QLineF> letterStrokes(QChar letter, const QPointF &centre, double height);

// The letters' height for a picture: larger in larger pictures, within
// readable bounds.
double letterHeight(const QSize &viewport);

// The four edge letters' strokes for a picture.
QVector<QLineF> edgeLetterStrokes(const QMatrix4x4 &modelView, const QSize &viewport);

// One axis of the marker: from the corner towards R, A or S as the view
// turns it, with its letter at the tip; depth: towards the eye (drawn last
// when nearest).
struct MarkerAxis
{
    QChar letter;
    QVector<QLineF> strokes; // the axis and its letter
    float depth = 0.0f;
};
// Where the marker's axes start: in the lower left corner, far enough in
// for a letter at the end of an axis pointing straight out.
QPointF markerOrigin(const QSize &viewport);
// The three axes from the marker's origin, far ones first.
QVector<MarkerAxis> markerAxes(const QMatrix4x4 &modelView, const QSize &viewport);

} // namespace orientationmarks

#endif
