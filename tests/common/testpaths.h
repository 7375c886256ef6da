#ifndef CALDRITH_TESTPATHS_H
#define CALDRITH_TESTPATHS_H

#include <QDir>
#include <QString>

namespace testpaths {

inline QString caldrithBinary()
{
    return QStringLiteral(CALDRITH_BINARY);
}

inline QString sourceDir()
{
    return QStringLiteral(CALDRITH_SOURCE_DIR);
}

// Real volumes for tests and benchmarks live beside the checkout, never in it.
inline QString sharedVolumesDir()
{
    return QDir(sourceDir()).absoluteFilePath(QStringLiteral("../shared/volumes"));
}

} // namespace testpaths

#endif
