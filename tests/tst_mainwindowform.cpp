/*
 * Checks the start state of a MainWindow against tables of expected ranges, values and texts. One
 * window is built before the first test and deleted after the last; the tests in between only read
 * from it, so none depends on another having run. For sliders, spin boxes and check boxes the
 * row's tag is the object name, which the test uses to find the widget. Texts name the object and
 * the property in columns instead, since one object can have several texts. Relations between
 * widgets, such as buddies, focus order and size policies, are compared without a table.
 */
#include "ui/mainwindow.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStandardPaths>
#include <QTextBrowser>
#include <QtTest>

// The form as the user meets it: every control with its range and start value,
// and every text.
class tst_MainWindowForm : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase once before the first test and cleanupTestCase once after the
    // last, by these exact names.
    void initTestCase();
    void cleanupTestCase();
    // A slot ending in _data fills the table for the slot without that ending, which then runs
    // once per row.
    void sliders_data();
    void sliders();
    void spinBoxes_data();
    void spinBoxes();
    void checkBoxes_data();
    void checkBoxes();
    void texts_data();
    void texts();
    void structure();

private:
    // Searches all descendants of the window, and both the object name and the type must match. A
    // renamed widget, or one of another class, gives null.
    template <typename T>
    T *widget(const char *name) const
    {
        return m_window->findChild<T *>(QLatin1String(name));
    }
    // Owned by this class: created in initTestCase, deleted in cleanupTestCase.
    MainWindow *m_window = nullptr;
};

void tst_MainWindowForm::initTestCase()
{
    // Must come before the window is built, so that a standard path looked up during its
    // construction leads to Qt's test location and not to the user's own files.
    QStandardPaths::setTestModeEnabled(true);
    m_window = new MainWindow;
}

void tst_MainWindowForm::cleanupTestCase()
{
    delete m_window;
}

void tst_MainWindowForm::sliders_data()
{
    // Values streamed into a row must follow the order and the types of these columns.
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("singleStep");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("tracking");
    QTest::addColumn<int>("tickPosition");

    // The column holds an int, and Qt Test checks the type of each value streamed into a row, so
    // the enum is converted first.
    const int none = QSlider::NoTicks;
    QTest::newRow("zoomSlider") << 5 << 100 << 1 << 20 << true << none;
    QTest::newRow("sliceSlider") << 10 << 500 << 10 << 100 << true << none;
    QTest::newRow("windowMinSlider") << 0 << 1000 << 1 << 0 << true << int(QSlider::TicksAbove);
    QTest::newRow("windowMaxSlider") << 0 << 1000 << 1 << 1000 << true << int(QSlider::TicksBelow);
    QTest::newRow("focalPlaneSlider") << 0 << 1000 << 10 << 500 << true << none;
    QTest::newRow("blurAmountSlider") << 0 << 4000 << 1 << 500 << true << none;
    // The one slider without tracking: while it is dragged, valueChanged waits until the user lets
    // go.
    QTest::newRow("sigmaSlider") << 1 << 200 << 1 << 60 << false << none;
}

void tst_MainWindowForm::sliders()
{
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(int, singleStep);
    QFETCH(int, value);
    QFETCH(bool, tracking);
    QFETCH(int, tickPosition);

    // The tag is the search key here, so a row must be named exactly like its widget.
    auto *slider = widget<QSlider>(QTest::currentDataTag());
    QVERIFY(slider);
    QCOMPARE(slider->minimum(), minimum);
    QCOMPARE(slider->maximum(), maximum);
    QCOMPARE(slider->singleStep(), singleStep);
    QCOMPARE(slider->value(), value);
    QCOMPARE(slider->hasTracking(), tracking);
    QCOMPARE(int(slider->tickPosition()), tickPosition);
    QCOMPARE(slider->orientation(), Qt::Horizontal);
    QVERIFY(slider->isEnabled());
}

void tst_MainWindowForm::spinBoxes_data()
{
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<double>("singleStep");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<double>("value");

    // A double spin box rounds its value to its decimals, so the step of 0.0001 needs all 4. With
    // 3 decimals, a step from 0.01 to 0.0101 would round back to 0.010 and the box would not move.
    QTest::newRow("sliceSpinBox") << 0.001 << 0.1 << 0.0001 << 4 << 0.01;
    QTest::newRow("windowMinSpinBox") << 0.0 << 1.0 << 0.01 << 4 << 0.0;
    QTest::newRow("windowMaxSpinBox") << 0.0 << 1.0 << 0.01 << 4 << 1.0;
    // Blur amount and sigma cover the same ranges as their sliders at a fixed scale: 4000 on the
    // slider against 4.0 here is 1000 to 1, and 200 against 2.0 is 100 to 1. The start values fit
    // too, 500 with 0.5 and 60 with 0.6, so a change in one table concerns the other.
    QTest::newRow("blurAmountSpinBox") << 0.0 << 4.0 << 0.1 << 3 << 0.5;
    QTest::newRow("sigmaSpinBox") << 0.01 << 2.0 << 0.1 << 4 << 0.6;
}

void tst_MainWindowForm::spinBoxes()
{
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(double, singleStep);
    QFETCH(int, decimals);
    QFETCH(double, value);

    auto *box = widget<QDoubleSpinBox>(QTest::currentDataTag());
    QVERIFY(box);
    // QCOMPARE allows doubles a tiny relative error, which absorbs rounding in the last digits.
    // Where 0.0 is expected, only an exact zero passes.
    QCOMPARE(box->minimum(), minimum);
    QCOMPARE(box->maximum(), maximum);
    QCOMPARE(box->singleStep(), singleStep);
    QCOMPARE(box->decimals(), decimals);
    QCOMPARE(box->value(), value);
}

void tst_MainWindowForm::checkBoxes_data()
{
    QTest::addColumn<bool>("checked");
    // Object names are case sensitive, and both spellings, Checkbox and CheckBox, occur among
    // these rows.
    QTest::newRow("animateCheckbox") << false;
    QTest::newRow("orthoCheckbox") << false;
    QTest::newRow("bbCheckbox") << true;
    QTest::newRow("fixMatrixCheckbox") << false;
    QTest::newRow("lightDirectionCheckbox") << false;
    QTest::newRow("dofCheckBox") << true;
    QTest::newRow("smoothCheckBox") << true;
    QTest::newRow("aspectCheckbox") << true;
    QTest::newRow("previewCheckbox") << true;
}

void tst_MainWindowForm::checkBoxes()
{
    QFETCH(bool, checked);
    auto *box = widget<QCheckBox>(QTest::currentDataTag());
    QVERIFY(box);
    QCOMPARE(box->isChecked(), checked);
}

void tst_MainWindowForm::texts_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("text");

    // Joins object and property into the tag, as in "label_9.toolTip", so that the rows of an
    // object with two texts can be told apart in the test output.
    auto row = [](const char *object, const char *property, const QString &text) {
        QTest::addRow("%s.%s", object, property)
            << QString::fromLatin1(object) << QString::fromLatin1(property) << text;
    };
    row("MainWindowClass", "windowTitle",
        QString::fromUtf8("Caldrith \u2014 a depth-of-field volume renderer"));
    row("groupBox", "title", "Options");
    // The ampersand marks the shortcut letter and is part of the text property, so moving a
    // shortcut to another letter fails the row.
    row("animateCheckbox", "text", "&Animate");
    row("animateCheckbox", "toolTip",
        "<html><head/><body><p>When checked, perform continous rendering.</p><p>Not necessary "
        "for normal use, but can better estimate rendering performance.</p></body></html>");
    row("label", "text", "Zoom:");
    row("label_8", "text", "Window max:");
    row("label_9", "toolTip", "The smaller this is, the more detailed the rendering");
    row("label_9", "text", "Slice width:");
    row("label_7", "text", "Window min:");
    row("orthoCheckbox", "text", "&Orthographic projection");
    row("bbCheckbox", "text", "Show &BoundingBox");
    row("fixMatrixCheckbox", "text", "Fix slicing matrix");
    row("lightDirectionCheckbox", "text", "Show light direction");
    row("aspectCheckbox", "text", "Physical proportions");
    row("previewCheckbox", "text", "Fast preview while interacting");
    row("fpsLabel", "toolTip",
        "While frames are drawn one after another (animating or interacting): how many are drawn "
        "per second. Otherwise: how long the last full frame took to draw, until the GPU had "
        "finished it.");
    row("fpsLabel", "text", "FPS: -");
    row("dofCheckBox", "text", "Apply depth-of-field effect");
    row("dofGroupBox", "title", "DOF settings");
    row("label_12", "text", "Blur amount:");
    row("label_11", "text", "Focal plane position:");
    row("loadVolumeButton", "text", "&Load volume...");
    row("smoothCheckBox", "text", "Perform Gaussian smoothing");
    row("label_10", "text", "Sigma:");
    row("groupBox_2", "title", "Current volume information");
    row("noVolumeLabel", "text", "No volume loaded yet");
    row("label_2", "text", "Source:");
    row("volumeSourceText", "plainText", "Unknown");
    row("label_4", "text", "Dimensions:");
    // TextLabel is what Qt Designer puts into a new label, so the rows with this text expect
    // labels that nothing has filled yet.
    row("volumeDimensionLabel", "text", "TextLabel");
    row("label_3", "text", "Scaling:");
    row("volumeScalingLabel", "text", "TextLabel");
    row("label_5", "text", "Data type:");
    row("volumeDataTypeLabel", "text", "TextLabel");
    row("label_6", "text", "Name:");
    row("volumeNameLabel", "text", "TextLabel");
}

void tst_MainWindowForm::texts()
{
    QFETCH(QString, object);
    QFETCH(QString, property);
    QFETCH(QString, text);

    // findChild looks only at descendants, never at the object it is called on, so the window
    // itself needs its own case.
    QObject *target = object == QLatin1String("MainWindowClass")
                          ? static_cast<QObject *>(m_window)
                          : m_window->findChild<QObject *>(object);
    QVERIFY2(target, qPrintable(object));
    // An unknown property gives an invalid variant, which turns into an empty string. No row
    // expects an empty text, so a misspelt property name fails.
    QCOMPARE(target->property(property.toLatin1().constData()).toString(), text);
}

void tst_MainWindowForm::structure()
{
    QCOMPARE(m_window->objectName(), QStringLiteral("MainWindowClass"));
    // Unlike menuBar(), menuWidget() does not create a menu bar when there is none, so this can
    // really fail.
    QVERIFY(m_window->menuWidget());
    QCOMPARE(m_window->findChild<QWidget *>(QStringLiteral("renderWidget"))->styleSheet(),
             QStringLiteral("background-color: rgb(0, 0, 0);"));

    // The label names do not tell which slider they serve: label_7 reads "Window min:" and label_8
    // "Window max:", so a swapped pair would show up here.
    QCOMPARE(widget<QLabel>("label")->buddy(), widget<QSlider>("zoomSlider"));
    QCOMPARE(widget<QLabel>("label_7")->buddy(), widget<QSlider>("windowMinSlider"));
    QCOMPARE(widget<QLabel>("label_8")->buddy(), widget<QSlider>("windowMaxSlider"));

    // The source wraps anywhere (an address has no spaces), can be selected,
    // and never navigates by itself (web links open through the window).
    auto *source = widget<QTextBrowser>("volumeSourceText");
    QCOMPARE(source->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
    QVERIFY(source->isReadOnly());
    QVERIFY(!source->openLinks());
    QVERIFY(source->textInteractionFlags() & Qt::TextSelectableByMouse);

    // The form's tab order puts the load button right after the animation box.
    QCOMPARE(widget<QWidget>("animateCheckbox")->nextInFocusChain(),
             static_cast<QWidget *>(widget<QPushButton>("loadVolumeButton")));
    QCOMPARE(widget<QSlider>("sliceSlider")->sizePolicy().horizontalStretch(), 1);
    // With this policy the size hint is the least width, and the slider takes any extra space it
    // can get.
    QCOMPARE(widget<QSlider>("windowMinSlider")->sizePolicy().horizontalPolicy(),
             QSizePolicy::MinimumExpanding);
    QCOMPARE(widget<QWidget>("renderWidget")->sizePolicy().verticalPolicy(),
             QSizePolicy::Expanding);

    // Only the information box starts hidden, until a volume is loaded.
    QVERIFY(widget<QWidget>("volumeInfoContainer")->isHidden());
    // isHidden() tells whether the widget itself was hidden. The window is never shown here, so
    // isVisible() would be false for each of these widgets and prove nothing.
    QVERIFY(!widget<QWidget>("noVolumeLabel")->isHidden());
    QVERIFY(!widget<QGroupBox>("dofGroupBox")->isHidden());
}

// Widgets need a QApplication, which this macro creates before it runs the tests. The moc file is
// included because the class with Q_OBJECT is defined in this source file.
QTEST_MAIN(tst_MainWindowForm)
#include "tst_mainwindowform.moc"
