/*
 * Edits a curve of opacity and colour over a window of the volume's intensities, by mouse on a
 * plot, by typed limits or by preset. Three scales meet here: a point's position runs from 0 to 1
 * within the window, an intensity from 0 to 1 over the volume's range, and the limit boxes show
 * data units. The plot changes its own copy of the function and emits it; the editor stores it,
 * resets the preset list and passes it on. A chosen preset is only announced, and show brings a
 * function in from outside without any signal.
 */
#include "ui/transferfunctioneditor.h"

#include "renderer/colourmaps.h"
#include "volume/volumeformats.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDebug>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSettings>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>

namespace {

// The plot's margin is derived from this too, so larger points shrink the plot.
constexpr double pointRadius = 4.5;
constexpr double reach = 7.0; // pixels within which a point is hit
const QString keepWindowKey = QStringLiteral("keepWindow");

} // namespace

TransferCurveView::TransferCurveView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("transferCurve"));
    setFocusPolicy(Qt::ClickFocus);
    setMinimumHeight(90);
    setToolTip(tr("Double-click to add a point or to pick a point's colour; drag to move one; "
                  "right-click or Delete to remove one"));
}

QSize TransferCurveView::sizeHint() const
{
    return {220, 120};
}

void TransferCurveView::show(const transferpresets::Function &function,
                             const QVector<quint64> &histogram)
{
    m_function = function;
    // The selection is an index, so it is dropped when the new curve is too short for it.
    if (m_selected >= function.curve.size())
        m_selected = -1;
    m_logCounts.clear();
    double top = 0.0;
    for (quint64 count : histogram) {
        // log1p gives 0 for an empty bin where a plain logarithm would have no value. Counts of 0,
        // 9 and 999 become 0, 2.3 and 6.9, and after the division below 0, 0.33 and 1.
        m_logCounts << std::log1p(double(count));
        top = std::max(top, m_logCounts.last());
    }
    for (double &c : m_logCounts)
        c = top > 0.0 ? c / top : 0.0;
    update();
}

QRectF TransferCurveView::plotArea() const
{
    // A point's radius and one pixel are left free, so circles at the corners are not cut off. The
    // colour bar and a small gap are taken from the bottom.
    const double m = pointRadius + 1.0;
    return QRectF(m, m, width() - 2.0 * m, height() - 2.0 * m - colourBarHeight - 3.0);
}

double TransferCurveView::positionOf(double intensity) const
{
    const double width = double(m_function.upper) - double(m_function.lower);
    // In a window from 0.2 to 0.6 the intensity 0.3 lies at 0.1 / 0.4 = 0.25. A window without
    // width puts everything at 0 and avoids dividing by zero.
    return width > 0.0 ? (intensity - double(m_function.lower)) / width : 0.0;
}

double TransferCurveView::intensityOf(double position) const
{
    // The inverse of positionOf: 0.25 in a window from 0.2 to 0.6 is 0.2 + 0.25 * 0.4 = 0.3.
    return double(m_function.lower) +
           position * (double(m_function.upper) - double(m_function.lower));
}

QPointF TransferCurveView::pixelOf(int point) const
{
    const QRectF r = plotArea();
    const opacitycurve::Point &p = m_function.curve.value(point);
    // The plot spans all intensities and not just the window, so a position is turned into an
    // intensity first. Opacity grows upwards while pixels count downwards.
    return {r.left() + intensityOf(p.position) * r.width(), r.bottom() - p.opacity * r.height()};
}

QPointF TransferCurveView::valueAt(const QPointF &pixel) const
{
    const QRectF r = plotArea();
    // The result is an intensity and an opacity. Both are clamped, so a drag that leaves the plot
    // goes on along its edge.
    return {std::clamp((pixel.x() - r.left()) / r.width(), 0.0, 1.0),
            std::clamp((r.bottom() - pixel.y()) / r.height(), 0.0, 1.0)};
}

int TransferCurveView::pointAt(const QPointF &pixel) const
{
    int best = -1;
    double bestDistance = reach;
    for (int i = 0; i < m_function.curve.size(); ++i) {
        const double d = QLineF(pixelOf(i), pixel).length();
        // On a tie the later point wins, which is the one painted on top where points coincide.
        if (d <= bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

QColor TransferCurveView::colourAtIntensity(double intensity) const
{
    // A curve with colours of its own is read by position in the window, a colour map by intensity
    // over the whole range. An unknown map name falls back to the default map.
    if (opacitycurve::isColoured(m_function.curve))
        return opacitycurve::colourAt(m_function.curve, float(positionOf(intensity)));
    const colourmaps::ColourMap *map = colourmaps::ofName(m_function.colourMap);
    if (!map)
        map = colourmaps::ofName(QLatin1String(colourmaps::defaultName));
    const QVector3D c = colourmaps::colourAt(*map, float(intensity));
    return QColor::fromRgbF(double(c.x()), double(c.y()), double(c.z()));
}

void TransferCurveView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r = plotArea();
    painter.fillRect(rect(), palette().base());
    // The histogram: log counts, so small classes still show beside air.
    // One bar a pixel wide for the bins under it (their highest), so that a
    // volume of a few values still shows them.
    if (!m_logCounts.isEmpty()) {
        const int columns = std::max(1, int(r.width()));
        QPainterPath bars;
        bars.moveTo(r.bottomLeft());
        for (int x = 0; x < columns; ++x) {
            // 256 bins over 209 columns give column 4 the bins 4 and 5. With fewer bins than
            // columns the range could come out empty, and std::max_element would then return an
            // end that must not be read, so at least one bin is taken. The 64-bit product keeps
            // large histograms from overflowing.
            const int from = int(qint64(x) * m_logCounts.size() / columns);
            const int to = std::max(from + 1, int(qint64(x + 1) * m_logCounts.size() / columns));
            const double top =
                *std::max_element(m_logCounts.begin() + from, m_logCounts.begin() + to);
            const double y = r.bottom() - top * r.height();
            bars.lineTo(r.left() + x, y);
            bars.lineTo(r.left() + x + 1, y);
        }
        // Down to the baseline before closing, so the filled shape has a flat bottom.
        bars.lineTo(r.bottomRight());
        bars.closeSubpath();
        painter.fillPath(bars, palette().mid());
    }
    // The window's limits.
    painter.setPen(QPen(palette().dark(), 1.0, Qt::DashLine));
    for (float limit : {m_function.lower, m_function.upper}) {
        // The limits are intensities already and need no conversion from a position.
        const double x = r.left() + double(limit) * r.width();
        painter.drawLine(QPointF(x, r.top()), QPointF(x, r.bottom()));
    }
    // The curve, held flat beyond its ends as the picture holds it.
    if (!m_function.curve.isEmpty()) {
        QPainterPath path;
        path.moveTo(r.left(), pixelOf(0).y());
        for (int i = 0; i < m_function.curve.size(); ++i)
            path.lineTo(pixelOf(i));
        path.lineTo(r.right(), pixelOf(m_function.curve.size() - 1).y());
        painter.setPen(QPen(palette().text(), 1.5));
        painter.drawPath(path);
        for (int i = 0; i < m_function.curve.size(); ++i) {
            const QPointF c = pixelOf(i);
            painter.setBrush(colourAtIntensity(intensityOf(m_function.curve[i].position)));
            painter.setPen(
                QPen(i == m_selected ? palette().highlight().color() : palette().text().color(),
                     i == m_selected ? 2.5 : 1.0));
            painter.drawEllipse(c, pointRadius, pointRadius);
        }
    }
    // The colour bar: each intensity's colour at full strength.
    const QRectF bar(r.left(), height() - colourBarHeight - 1.0, r.width(), colourBarHeight);
    const int steps = std::max(2, int(bar.width()));
    for (int i = 0; i < steps; ++i) {
        // Each strip takes the colour at its middle: four strips sample 0.125, 0.375, 0.625 and
        // 0.875. Each is drawn a pixel too wide, and the next one covers the excess, so rounding
        // leaves no gaps.
        const double t = (i + 0.5) / steps;
        painter.fillRect(QRectF(bar.left() + bar.width() * i / steps, bar.top(),
                                bar.width() / steps + 1.0, bar.height()),
                         colourAtIntensity(t));
    }
    painter.setPen(palette().dark().color());
    // The brush of the last curve point is still set and would fill the bar.
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(bar);
}

void TransferCurveView::mousePressEvent(QMouseEvent *event)
{
    const int hit = pointAt(event->localPos());
    if (event->button() == Qt::RightButton) {
        if (hit >= 0)
            removePoint(hit);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    // A press on empty ground gives -1, which clears the selection and starts no drag.
    m_selected = hit;
    m_dragged = hit;
    update();
}

void TransferCurveView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_dragged < 0 || !(event->buttons() & Qt::LeftButton))
        return;
    opacitycurve::Curve &curve = m_function.curve;
    const QPointF v = valueAt(event->localPos());
    // Between its neighbours, and within the window the curve spans.
    const double low = m_dragged > 0 ? curve[m_dragged - 1].position : 0.0;
    const double high = m_dragged < curve.size() - 1 ? curve[m_dragged + 1].position : 1.0;
    // Keeps the points in order, on which the search for an insertion place and std::clamp itself
    // depend. Between neighbours at 0.2 and 0.5, a drag to 0.7 stops at 0.5; two points may share
    // a position and make a step.
    curve[m_dragged].position = std::clamp(positionOf(v.x()), low, high);
    curve[m_dragged].opacity = v.y();
    // Sent ahead of the change, so listeners know that the function about to arrive comes from a
    // drag.
    emit dragging();
    emitChanged();
}

void TransferCurveView::mouseReleaseEvent(QMouseEvent *)
{
    m_dragged = -1;
}

void TransferCurveView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const int hit = pointAt(event->localPos());
    if (hit >= 0) {
        m_selected = hit;
        const QColor chosen =
            QColorDialog::getColor(colourAtIntensity(intensityOf(m_function.curve[hit].position)),
                                   this, tr("Colour of the point"));
        // A cancelled dialog returns an invalid colour. setPointColour checks the index again, as
        // the dialog runs an event loop in which the curve may have changed.
        if (chosen.isValid())
            setPointColour(hit, chosen);
        return;
    }
    opacitycurve::Curve &curve = m_function.curve;
    if (curve.size() >= opacitycurve::maxPoints)
        return;
    const QPointF v = valueAt(event->localPos());
    // A double-click outside the window adds its point at the nearer end of the window.
    const double position = std::clamp(positionOf(v.x()), 0.0, 1.0);
    // In a coloured curve the new point takes the colour already found at its place; otherwise it
    // gets an invalid colour, meaning none of its own.
    const QColor colour =
        opacitycurve::isColoured(curve) ? opacitycurve::colourAt(curve, float(position)) : QColor();
    int at = 0;
    // Finds the place that keeps the curve sorted, behind points at the same position: 0.4 added
    // to 0, 0.4 and 1 goes in at index 2.
    while (at < curve.size() && curve[at].position <= position)
        ++at;
    curve.insert(at, opacitycurve::Point(position, v.y(), colour));
    m_selected = at;
    emitChanged();
}

void TransferCurveView::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) && m_selected >= 0) {
        removePoint(m_selected);
        return;
    }
    QWidget::keyPressEvent(event);
}

void TransferCurveView::setPointColour(int point, const QColor &colour)
{
    opacitycurve::Curve &curve = m_function.curve;
    if (point < 0 || point >= curve.size() || !colour.isValid())
        return;
    if (!opacitycurve::isColoured(curve)) {
        // The points take the colours the map gave them, so nothing else
        // changes colour at once.
        for (opacitycurve::Point &p : curve)
            p.colour = colourAtIntensity(intensityOf(p.position));
    }
    // Stored as RGB even if the colour came in another form, such as HSV.
    curve[point].colour = colour.toRgb();
    emitChanged();
}

void TransferCurveView::removePoint(int point)
{
    // Two points always remain, so a removal cannot leave the curve without a start and an end.
    if (point < 0 || point >= m_function.curve.size() || m_function.curve.size() <= 2)
        return;
    m_function.curve.remove(point);
    // Indices behind the removed point shift down, so a kept selection or drag could go on with a
    // different point.
    m_selected = -1;
    m_dragged = -1;
    emitChanged();
}

void TransferCurveView::emitChanged()
{
    update();
    emit changed(m_function);
}

TransferFunctionEditor::TransferFunctionEditor(QWidget *parent)
    : QGroupBox(tr("Transfer function"), parent)
{
    setObjectName(QStringLiteral("transferFunctionGroupBox"));
    auto *grid = new QGridLayout(this);
    m_preset = new QComboBox(this);
    m_preset->setObjectName(QStringLiteral("presetComboBox"));
    m_preset->setToolTip(tr("Colour and opacity made for this kind of volume"));
    grid->addWidget(new QLabel(tr("Preset:"), this), 0, 0);
    grid->addWidget(m_preset, 0, 1, 1, 3);
    m_curve = new TransferCurveView(this);
    grid->addWidget(m_curve, 1, 0, 1, 4);
    const auto limitBox = [this](const char *name, const QString &tip) {
        auto *box = new QDoubleSpinBox(this);
        box->setObjectName(QLatin1String(name));
        box->setToolTip(tip);
        // The value is reported when the entry is finished: typing 1500 would otherwise set the
        // window to 1, 15 and 150 on the way.
        box->setKeyboardTracking(false);
        box->setDecimals(1);
        connect(box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                &TransferFunctionEditor::limitChanged);
        return box;
    };
    m_lower =
        limitBox("transferLowerSpinBox", tr("Where the curve starts, in the volume's data units"));
    m_upper =
        limitBox("transferUpperSpinBox", tr("Where the curve ends, in the volume's data units"));
    grid->addWidget(new QLabel(tr("From:"), this), 2, 0);
    grid->addWidget(m_lower, 2, 1);
    grid->addWidget(new QLabel(tr("to:"), this), 2, 2);
    grid->addWidget(m_upper, 2, 3);
    m_keep = new QCheckBox(tr("Keep window between volumes"), this);
    m_keep->setObjectName(QStringLiteral("keepWindowCheckbox"));
    m_keep->setToolTip(tr("A newly opened volume keeps the window and curve instead of its own"));
    m_keep->setChecked(QSettings().value(keepWindowKey, false).toBool());
    connect(m_keep, &QCheckBox::toggled, this,
            [](bool on) { QSettings().setValue(keepWindowKey, on); });
    grid->addWidget(m_keep, 3, 0, 1, 4);

    connect(m_curve, &TransferCurveView::dragging, this, &TransferFunctionEditor::interacting);
    // An edit by hand leaves the preset, so the list goes back to its first line. The plot already
    // holds this function and is not given it again.
    connect(m_curve, &TransferCurveView::changed, this, [this](const transferpresets::Function &f) {
        m_function = f;
        showPreset(QString());
        emit functionChanged(f);
    });
    // activated reports the user's choices alone, so showPreset can change the line without
    // choosing a preset. The list is filtered, so the place in m_presets comes from the item's
    // data and not from its row; the first line carries -1 and does nothing.
    connect(m_preset, QOverload<int>::of(&QComboBox::activated), this, [this](int i) {
        const int index = m_preset->itemData(i).toInt();
        if (index >= 0 && index < m_presets.size())
            emit presetChosen(m_presets[index]);
    });
    reloadPresets();
}

bool TransferFunctionEditor::keepWindow() const
{
    return m_keep->isChecked();
}

void TransferFunctionEditor::reloadPresets()
{
    QStringList warnings;
    m_presets = transferpresets::all(&warnings);
    for (const QString &warning : warnings)
        qWarning().noquote() << warning;
    fillPresets();
}

void TransferFunctionEditor::fillPresets()
{
    // The presets that fit the shown volume; the list's first line says
    // what to do rather than naming one (the curve may be anyone's).
    const QSignalBlocker blocker(m_preset);
    m_preset->clear();
    m_preset->addItem(tr("Choose a preset…"), -1);
    for (int i = 0; i < m_presets.size(); ++i) {
        const transferpresets::Preset &p = m_presets[i];
        if (transferpresets::fits(p, m_volume))
            m_preset->addItem(p.user ? tr("%1 (yours)").arg(p.label) : p.label, i);
    }
}

void TransferFunctionEditor::show(const transferpresets::Function &function,
                                  const VolumeMetaData &volume)
{
    // Compared before the old record is replaced. Refilling puts the list back on its first line,
    // so it is done only when the volume differs and not each time the function changes.
    const bool newVolume = volume.dataFile != m_volume.dataFile ||
                           volume.histogram != m_volume.histogram ||
                           volume.values.unit != m_volume.values.unit;
    m_volume = volume;
    m_function = function;
    if (newVolume)
        fillPresets();
    m_curve->show(function, volume.histogram);
    const ValueMapping &v = volume.values;
    // The data values at both ends of the intensity range. The second may be the smaller one,
    // hence the absolute span and the sorted range below.
    const double a = v.toData(0.0), b = v.toData(1.0);
    const QString suffix = v.unit.isEmpty() ? QString() : QLatin1Char(' ') + v.unit;
    // Enough decimals for the volume's range, never fewer than its steps show.
    const double span = std::abs(b - a);
    const int decimals = span >= 1000.0 ? 0 : span >= 10.0 ? 1 : span >= 0.1 ? 3 : 6;
    for (auto [box, limit] :
         {std::pair(m_lower, function.lower), std::pair(m_upper, function.upper)}) {
        // The setters below can each change the value, and limitChanged would then send a rounded
        // limit back as if it had been typed.
        const QSignalBlocker blocker(box);
        // Decimals and range come before the value, because the box rounds and clamps what it is
        // given. A span of 500 gets one decimal and steps of 5, a span of 5 three decimals and
        // steps of 0.05.
        box->setDecimals(decimals);
        box->setRange(std::min(a, b), std::max(a, b));
        box->setSingleStep(std::max(span / 100.0, std::pow(10.0, -decimals)));
        box->setSuffix(suffix);
        box->setValue(v.toData(double(limit)));
    }
}

void TransferFunctionEditor::showPreset(const QString &name)
{
    const QSignalBlocker blocker(m_preset);
    // A name without a match, such as a preset that does not fit this volume, leaves the first
    // line shown.
    int shown = 0;
    for (int i = 1; i < m_preset->count(); ++i) {
        if (m_presets.value(m_preset->itemData(i).toInt()).name == name)
            shown = i;
    }
    m_preset->setCurrentIndex(shown);
}

void TransferFunctionEditor::limitChanged()
{
    // Typed in data units: the intensities they are, lower first.
    const QPair<double, double> window =
        windowForValues(m_volume.values, std::min(m_lower->value(), m_upper->value()),
                        std::max(m_lower->value(), m_upper->value()));
    m_function.lower = float(window.first);
    m_function.upper = float(window.second);
    // Unlike an edit in the plot, this one has not reached the plot yet, so it is handed over
    // before the change is announced.
    m_curve->show(m_function, m_volume.histogram);
    showPreset(QString());
    emit functionChanged(m_function);
}
