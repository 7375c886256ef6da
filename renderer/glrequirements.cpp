/*
 * Decides from a context's version and extension list whether the needed features are there,
 * walking one fixed, ordered table.
 */
#include "renderer/glrequirements.h"

namespace glrequirements {

const QVector<Requirement> &required()
{
    static const QVector<Requirement> list = {
        {"GL_ARB_geometry_shader4", 3, 2},
        {"GL_ARB_compute_shader", 4, 3},
        {"GL_ARB_shader_image_load_store", 4, 2},
    };
    return list;
}

QVector<Result> check(int major, int minor, const QStringList &extensions)
{
    QVector<Result> results;
    for (const Requirement &r : required()) {
        const QString name = QString::fromLatin1(r.extension);
        // On 4.2 without extensions, geometry shaders pass (4 > 3) but compute fails (2 < 3), so
        // two results come back and image access goes untested.
        const bool core = major > r.coreMajor || (major == r.coreMajor && minor >= r.coreMinor);
        const bool present = core || extensions.contains(name, Qt::CaseSensitive);
        results.append({name, present});
        if (!present)
            break;
    }
    return results;
}

} // namespace glrequirements
