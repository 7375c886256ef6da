#ifndef CALDRITH_GLREQUIREMENTS_H
#define CALDRITH_GLREQUIREMENTS_H

#include <QString>
#include <QStringList>
#include <QVector>

// Which OpenGL features the renderer depends on, and whether a context has them.
namespace glrequirements {

struct Requirement
{
    const char *extension;
    int coreMajor; // the GL version from which the feature is core
    int coreMinor;
};

// Tested in this order.
const QVector<Requirement> &required();

struct Result
{
    QString extension;
    bool present;
};

// Tests the requirements in order and stops at the first one that is missing
// (the last entry then has present == false). A feature counts as present when
// the extension is listed (exact name) or when the context's version makes it
// core: drivers such as Mesa's list neither GL_ARB_geometry_shader4 nor, on
// newer versions, every ARB name that their core profile covers.
QVector<Result> check(int major, int minor, const QStringList &extensions);

} // namespace glrequirements

#endif
