#ifndef CALDRITH_VIEWSETTINGRANGE_H
#define CALDRITH_VIEWSETTINGRANGE_H

#include <QString>
#include <QVector>

// The view settings that have a range: one row each, read by the command
// line (its checks, messages and help), the main window's controls (their
// ranges and slider scaling) and the renderer (its clamps).
struct ViewSettingRange
{
    const char *name; // the command-line option (without "--")
    float low;
    float high;
    float defaultValue;
    // Slider positions per unit of value, or, when inverse, the slider shows
    // 1 / value; 0: the setting has no slider.
    int sliderScale;
    bool inverse;
    int sliderLow; // the slider's range
    int sliderHigh;

    constexpr float clamp(float value) const
    {
        return value < low ? low : value > high ? high : value;
    }
    // Slider positions round to the nearest, both ways the same.
    int toSlider(float value) const;
    float fromSlider(int position) const;
};

namespace viewsetting {

inline constexpr ViewSettingRange distance{"distance", 0.5f, 10.0f, 2.0f, 10, false, 5, 100};
inline constexpr ViewSettingRange lightAngle{"light", -90.0f, 90.0f, 15.0f, 0, false, 0, 0};
// The slider counts slices per unit of depth; its coarsest end is the spin
// box's, its finest stops at 0.002 (the box goes on to 0.001).
inline constexpr ViewSettingRange sliceSpacing{
    "slice-spacing", 0.001f, 0.1f, 0.01f, 1, true, 10, 500};
// Both limits of the intensity window; the default is the lower one's (the
// upper one starts at the top).
inline constexpr ViewSettingRange windowLimit{"window", 0.0f, 1.0f, 0.0f, 1000, false, 0, 1000};
inline constexpr ViewSettingRange focalPlane{"focal-plane", 0.0f, 1.0f, 0.5f, 1000, false, 0, 1000};
inline constexpr ViewSettingRange blurAmount{"blur", 0.0f, 4.0f, 0.5f, 1000, false, 0, 4000};
inline constexpr ViewSettingRange gaussianSigma{"sigma", 0.01f, 2.0f, 0.6f, 100, false, 1, 200};
// The light's start: from behind the volume's front, a little raised
// (lightAngle's default).
inline constexpr float lightAzimuth = 180.0f;

// Every row, in the order above.
QVector<const ViewSettingRange *> all();

// How the window arranges its views: the 3D view alone, with the three
// slice views in a column beside it, or four equal views.
enum class Layout
{
    ThreeD,
    ThreeDAndSlices,
    Four
};
// "3d", "3d+3", "four", as --layout and view files take them.
QString layoutName(Layout layout);
bool layoutOfName(const QString &name, Layout &layout);

} // namespace viewsetting

// The shortest decimal that reads back as the same float ("180", not the
// "1.8e+02" that two significant digits would give; "0.661468", not the
// float's double 0.6614680290222168).
QString shortestDecimal(float value);

#endif
