// libFuzzer target over transfer-function files. An input is a file's
// content; a preset read is applied to volumes of several value mappings,
// which gives a valid curve and window or says why, and is written and
// read again unchanged.

#include "fuzzsupport.h"
#include "renderer/transferpresets.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    fuzzsupport::silenceLog();

    const QString input = fuzzsupport::writeInput(QStringLiteral("preset.json"), bytes, size);
    if (input.isEmpty())
        return 0;
    QString why;
    const std::optional<transferpresets::Preset> preset = transferpresets::read(input, &why);
    if (!preset) {
        if (why.isEmpty())
            __builtin_trap(); // a refusal always says why
        return 0;
    }
    // 8-bit values, a CT's HU, a negative slope, a range of one value.
    const ValueMapping mappings[] = {{0.0, 255.0, QString()},
                                     {-1024.0, 65535.0, QStringLiteral("HU")},
                                     {100.0, -3.0, QString()},
                                     {5.0, 1e-300, QStringLiteral("HU")}};
    for (const ValueMapping &values : mappings) {
        why.clear();
        const auto f = transferpresets::toFunction(*preset, values, {0.2, 0.7}, &why);
        if (!f) {
            if (why.isEmpty())
                __builtin_trap();
            continue;
        }
        if (!opacitycurve::isValid(f->curve) || !(f->lower >= 0.0f && f->upper <= 1.0f) ||
            !(f->lower <= f->upper))
            __builtin_trap();
    }
    const QString again = fuzzsupport::scratchPath(QStringLiteral("again.json"));
    if (!transferpresets::write(again, *preset, &why))
        return 0;
    std::optional<transferpresets::Preset> back = transferpresets::read(again, &why);
    if (!back)
        __builtin_trap();
    back->fileName = preset->fileName;
    if (!(*back == *preset))
        __builtin_trap();
    return 0;
}
