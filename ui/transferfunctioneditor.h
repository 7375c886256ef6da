#ifndef CALDRITH_TRANSFERFUNCTIONEDITOR_H
#define CALDRITH_TRANSFERFUNCTIONEDITOR_H

#include "renderer/transferpresets.h"
#include "volume/volumeloader.h"

#include <QGroupBox>
#include <QVector>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;

// The opacity curve over the volume's histogram, with the colours below: the
// x axis runs over the volume's whole range of intensities, the curve's
// points lie between the window's limits. Double-click adds a point (or,
// on one, picks its colour), a drag moves one, a right-click or Delete
// removes one (two stay at least).
class TransferCurveView : public QWidget
{
    Q_OBJECT

public:
    explicit TransferCurveView(QWidget *parent = nullptr);

    void show(const transferpresets::Function &function, const QVector<quint64> &histogram);
    const transferpresets::Function &function() const { return m_function; }

    // Where a point is drawn (widget pixels), and the point under a pixel
    // (-1 for none).
    QPointF pixelOf(int point) const;
    int pointAt(const QPointF &pixel) const;
    int selected() const { return m_selected; }
    // The colour bar's strip at the bottom.
    static constexpr int colourBarHeight = 14;
    // A point's colour (the others take the colour map's where the curve
    // had none).
    void setPointColour(int point, const QColor &colour);
    void removePoint(int point);

    QSize sizeHint() const override;

signals:
    // A point is being dragged: sent before each change the drag makes.
    void dragging();
    // The user changed the curve (its window stays).
    void changed(const transferpresets::Function &function);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QRectF plotArea() const;
    // Intensity (0 to 1 over the volume's range) and opacity at a pixel.
    QPointF valueAt(const QPointF &pixel) const;
    // The window position of an intensity (unclamped), and back.
    double positionOf(double intensity) const;
    double intensityOf(double position) const;
    QColor colourAtIntensity(double intensity) const;
    void emitChanged();

    transferpresets::Function m_function;
    QVector<double> m_logCounts; // per bin, 0 to 1
    int m_selected = -1;
    int m_dragged = -1;
};

// The side panel's "Transfer function" group: presets for the shown volume,
// the curve over its histogram, the window's limits in its data units, and
// whether a newly opened volume keeps the window. Says what the user
// changed; show() puts a state in without saying anything.
class TransferFunctionEditor : public QGroupBox
{
    Q_OBJECT

public:
    explicit TransferFunctionEditor(QWidget *parent = nullptr);

    void show(const transferpresets::Function &function, const VolumeMetaData &volume);
    // The list names the preset the function came from, until the user
    // changes it (then it shows the invitation to choose one again).
    void showPreset(const QString &name);
    // The presets, again from their files (after a user saved one).
    void reloadPresets();
    bool keepWindow() const;
    TransferCurveView *curve() const { return m_curve; }
    const QVector<transferpresets::Preset> &presets() const { return m_presets; }

signals:
    // A point of the curve is being dragged (frames may be previews).
    void interacting();
    void functionChanged(const transferpresets::Function &function);
    void presetChosen(const transferpresets::Preset &preset);

private:
    void fillPresets();
    void limitChanged();

    TransferCurveView *m_curve;
    QComboBox *m_preset;
    QDoubleSpinBox *m_lower;
    QDoubleSpinBox *m_upper;
    QCheckBox *m_keep;
    QVector<transferpresets::Preset> m_presets;
    VolumeMetaData m_volume{};
    transferpresets::Function m_function;
};

#endif
