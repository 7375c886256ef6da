#ifndef CALDRITH_GAUSSIANKERNEL_H
#define CALDRITH_GAUSSIANKERNEL_H

#include <QVector>

// Normalised 3D Gaussian smoothing kernel with an odd edge length n between 3
// and 9 (from 6 sigma - 1), as n^3 weights: the weight of offset (a, b, c),
// each in [-h, h] with h = (n - 1) / 2, sits at ((a + h) n + (b + h)) n + (c + h).
// A sigma so small that 2 sigma^2 is no longer a positive float (or not a
// number) gives the limit of the Gaussian: 1 at the centre, 0 elsewhere.
QVector<float> gaussianKernel(float sigma, int &n);

// The same kernel along one axis: n weights (offset a at a + h), normalised.
// The 3D kernel is the product of three of these, so smoothing along x, then
// y, then z gives the 3D result with 3n instead of n^3 fetches per voxel.
QVector<float> gaussianKernel1D(float sigma, int &n);

#endif
