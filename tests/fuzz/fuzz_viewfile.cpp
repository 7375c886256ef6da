// libFuzzer target over view files. An input is a file's content; it is
// read as a view file, and a view read is written and read again, which
// must give the same view without a warning (a file the program writes is
// always one it reads).

#include "fuzzsupport.h"
#include "renderer/viewstate.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    fuzzsupport::silenceLog();

    const QString input = fuzzsupport::writeInput(QStringLiteral("input.json"), bytes, size);
    if (input.isEmpty())
        return 0;
    QStringList warnings;
    QString error;
    const std::optional<ViewState> read = viewfile::read(input, ViewState(), &warnings, &error);
    if (!read) {
        if (error.isEmpty())
            __builtin_trap(); // a refusal always says why
        return 0;
    }
    const QString again = fuzzsupport::scratchPath(QStringLiteral("again.json"));
    if (!viewfile::write(again, *read, &error))
        return 0;
    warnings.clear();
    const std::optional<ViewState> back = viewfile::read(again, ViewState(), &warnings, &error);
    if (!back || !warnings.isEmpty())
        __builtin_trap();
    // The fixed slicing planes are not kept in files.
    ViewState expected = *read;
    expected.setFixSlicingMatrix(back->fixSlicingMatrix());
    if (!(*back == expected))
        __builtin_trap();
    return 0;
}
