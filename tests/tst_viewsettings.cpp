#include "app/commandline.h"
#include "renderer/viewsettings.h"
#include "renderer/volumerenderer.h"
#include "ui/mainwindow.h"

#include <QDoubleSpinBox>
#include <QFile>
#include <QSlider>
#include <QtTest>

// The table of view settings: the command line's checks and help, the main
// window's controls and the renderer's clamps all come from its rows, and the
// README's table of options agrees with it.
class tst_ViewSettings : public QObject
{
    Q_OBJECT

private slots:
    void sliderPositions_data();
    void sliderPositions();
    void everySliderPositionRoundTrips();
    void tableDrivesParserAndControls_data();
    void tableDrivesParserAndControls();
};

namespace {

const ViewSettingRange *row(const QString &name)
{
    for (const ViewSettingRange *r : viewsetting::all()) {
        if (name == QLatin1String(r->name))
            return r;
    }
    return nullptr;
}

// The option's argument for a value: pairs take it in the checked place.
QString argument(const ViewSettingRange &r, const QString &value, bool low)
{
    const QString name = QLatin1String(r.name);
    if (name == QLatin1String("light"))
        return QStringLiteral("0,") + value;
    if (name == QLatin1String("window"))
        return low ? value + QStringLiteral(",1") : QStringLiteral("0,") + value;
    return value;
}

ParseOutcome parse(const ViewSettingRange &r, const QString &value, bool low)
{
    LaunchOptions options;
    return parseCommandLine(
        {QStringLiteral("caldrith"), QStringLiteral("--") + r.name, argument(r, value, low)},
        options);
}

} // namespace

void tst_ViewSettings::sliderPositions_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<float>("value");
    QTest::addColumn<int>("position");

    // Nearest position, up or down alike (a truncating control once put 0.57 on 56).
    QTest::newRow("sigma 0.57") << "sigma" << 0.57f << 57;
    QTest::newRow("sigma 0.574") << "sigma" << 0.574f << 57;
    QTest::newRow("sigma 0.576") << "sigma" << 0.576f << 58;
    QTest::newRow("blur 1.2345") << "blur" << 1.2345f << 1235;
    QTest::newRow("distance 2.26") << "distance" << 2.26f << 23;
    QTest::newRow("window 0.2999") << "window" << 0.2999f << 300;
    QTest::newRow("focal plane 0.0004") << "focal-plane" << 0.0004f << 0;
    // The slice slider counts slices per unit of depth.
    QTest::newRow("slice spacing 0.003") << "slice-spacing" << 0.003f << 333;
    QTest::newRow("slice spacing 0.0123") << "slice-spacing" << 0.0123f << 81;
}

void tst_ViewSettings::sliderPositions()
{
    QFETCH(QString, setting);
    QFETCH(float, value);
    QFETCH(int, position);
    const ViewSettingRange *r = row(setting);
    QVERIFY(r);
    QCOMPARE(r->toSlider(value), position);
}

void tst_ViewSettings::everySliderPositionRoundTrips()
{
    for (const ViewSettingRange *r : viewsetting::all()) {
        if (r->sliderScale == 0)
            continue;
        for (int p = r->sliderLow; p <= r->sliderHigh; ++p) {
            const float value = r->fromSlider(p);
            QVERIFY2(r->toSlider(value) == p,
                     qPrintable(QStringLiteral("%1 at %2").arg(r->name).arg(p)));
            QVERIFY2(value >= r->low && value <= r->high, r->name);
        }
    }
}

void tst_ViewSettings::tableDrivesParserAndControls_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QStringList>("sliders");
    QTest::addColumn<QStringList>("spinBoxes");

    QTest::newRow("distance") << "distance" << QStringList{"zoomSlider"} << QStringList{};
    QTest::newRow("light angle") << "light" << QStringList{} << QStringList{};
    QTest::newRow("slice spacing")
        << "slice-spacing" << QStringList{"sliceSlider"} << QStringList{"sliceSpinBox"};
    QTest::newRow("window") << "window" << QStringList{"windowMinSlider", "windowMaxSlider"}
                            << QStringList{"windowMinSpinBox", "windowMaxSpinBox"};
    QTest::newRow("focal plane") << "focal-plane" << QStringList{"focalPlaneSlider"}
                                 << QStringList{};
    QTest::newRow("blur") << "blur" << QStringList{"blurAmountSlider"}
                          << QStringList{"blurAmountSpinBox"};
    QTest::newRow("sigma") << "sigma" << QStringList{"sigmaSlider"} << QStringList{"sigmaSpinBox"};
}

void tst_ViewSettings::tableDrivesParserAndControls()
{
    QFETCH(QString, setting);
    QFETCH(QStringList, sliders);
    QFETCH(QStringList, spinBoxes);
    const ViewSettingRange *r = row(setting);
    QVERIFY(r);
    const QString low = QString::number(double(r->low));
    const QString high = QString::number(double(r->high));

    // The command line: both ends accepted, just beyond them refused with the range.
    QCOMPARE(parse(*r, low, true).kind, ParseOutcome::Run);
    QCOMPARE(parse(*r, high, false).kind, ParseOutcome::Run);
    const double step = double(r->high - r->low) / 100.0;
    for (const bool below : {true, false}) {
        const QString beyond =
            QString::number(below ? double(r->low) - step : double(r->high) + step);
        const ParseOutcome outcome = parse(*r, beyond, below);
        QCOMPARE(outcome.kind, ParseOutcome::Error);
        QCOMPARE(outcome.text, QStringLiteral("--%1: %2 is out of range; allowed: %3 to %4")
                                   .arg(QLatin1String(r->name), beyond, low, high));
    }
    LaunchOptions options;
    const ParseOutcome help =
        parseCommandLine({QStringLiteral("caldrith"), QStringLiteral("--help")}, options);
    QVERIFY2(help.text.contains(QStringLiteral("%1 to %2").arg(low, high)), r->name);

    // The README's table of options says the same.
    QFile readme(QStringLiteral(CALDRITH_SOURCE_DIR "/README.md"));
    QVERIFY(readme.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString option = QStringLiteral("`--%1 ").arg(QLatin1String(r->name));
    bool documented = false;
    for (QString line : QString::fromUtf8(readme.readAll()).split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1String("| ")) || !line.contains(option))
            continue;
        line.replace(QChar(0x2212), QLatin1Char('-')); // a typographic minus
        QVERIFY2(line.contains(QStringLiteral("%1 to %2").arg(low, high)), qPrintable(line));
        documented = true;
    }
    QVERIFY2(documented, r->name);

    // The main window's controls.
    MainWindow window;
    for (const QString &name : sliders) {
        const auto *slider = window.findChild<QSlider *>(name);
        QVERIFY2(slider, qPrintable(name));
        QCOMPARE(slider->minimum(), r->sliderLow);
        QCOMPARE(slider->maximum(), r->sliderHigh);
    }
    for (const QString &name : spinBoxes) {
        const auto *box = window.findChild<QDoubleSpinBox *>(name);
        QVERIFY2(box, qPrintable(name));
        QCOMPARE(float(box->minimum()), r->low);
        QCOMPARE(float(box->maximum()), r->high);
    }

    // The renderer's clamps, where it has them.
    VolumeRenderer renderer;
    if (setting == QLatin1String("distance")) {
        renderer.setDistance(r->high + 1.0f);
        QCOMPARE(renderer.distance(), r->high);
        renderer.setDistance(r->low - 0.25f);
        QCOMPARE(renderer.distance(), r->low);
    } else if (setting == QLatin1String("light")) {
        renderer.setLightParameters(0.0f, r->high + 5.0f);
        QCOMPARE(renderer.lightAngle(), r->high);
        renderer.setLightParameters(0.0f, r->low - 5.0f);
        QCOMPARE(renderer.lightAngle(), r->low);
    }
}

QTEST_MAIN(tst_ViewSettings)
#include "tst_viewsettings.moc"
