#ifndef CALDRITH_WORLDMATRIX_H
#define CALDRITH_WORLDMATRIX_H

#include <QString>

#include <array>

// Where a volume's voxels lie: voxel index (i along the width, j along the
// height, k along the depth, from the file's first voxel) to millimetres in
// RAS, as 3D Slicer shows it (+x towards the patient's right, +y anterior,
// +z superior). Files in LPS (DICOM, ITK's MetaImage, most NRRD) are turned
// into it when they are read.
struct WorldMatrix
{
    using Vector = std::array<double, 3>;

    // Rows x, y, z; columns: the step of i, of j, of k, then the position of
    // voxel (0, 0, 0).
    std::array<std::array<double, 4>, 3> m{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};

    static WorldMatrix scaling(double sx, double sy, double sz);
    static WorldMatrix fromColumns(const Vector &i, const Vector &j, const Vector &k,
                                   const Vector &origin);

    Vector column(int c) const { return {m[0][size_t(c)], m[1][size_t(c)], m[2][size_t(c)]}; }
    double columnLength(int c) const;
    double determinant() const;
    // Every entry finite and the three steps independent: a matrix a volume
    // can be drawn with.
    bool usable() const;
    // The same matrix for a space whose x and y point the other way (LPS to
    // RAS and back).
    WorldMatrix flippedXY() const;
    // The millimetres of a voxel index.
    Vector map(const Vector &index) const;

    bool operator==(const WorldMatrix &other) const { return m == other.m; }
};

// For each voxel axis the side it points to, from the world axis that
// dominates its step: "RAS", "LAS", "LPS"... ("?" for an axis whose step is
// zero).
QString orientationCode(const WorldMatrix &world);

// The quaternion form of NIfTI's qform (b, c, d, the offset, pixdim[1..3]
// and qfac, pixdim[0]), as the NIfTI-1 standard defines it.
WorldMatrix worldFromQuaternion(double b, double c, double d, const WorldMatrix::Vector &offset,
                                const WorldMatrix::Vector &spacing, double qfac);

// A voxel step direction from anatomical letters, each naming the side an
// axis points to (R, L, A, P, S, I); false for anything else or a repeated
// world axis. from: the letters name the side each axis comes from instead
// (MetaImage's AnatomicalOrientation).
bool directionsFromCode(const QString &code, bool from, std::array<WorldMatrix::Vector, 3> &axes);

#endif
