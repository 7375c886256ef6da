#ifndef CALDRITH_GAUSSIANKERNEL_H
#define CALDRITH_GAUSSIANKERNEL_H

#include <QVector>

// Normalised 3D Gaussian smoothing kernel with an odd edge length n between 3
// and 9 (from 6 sigma - 1), as n^3 weights: the weight of offset (a, b, c),
// each in [-h, h] with h = (n - 1) / 2, sits at ((a + h) n + (b + h)) n + (c + h).
// A sigma so small that 2 sigma^2 is no longer a positive float (or not a
// number) gives the limit of the Gaussian: 1 at the centre, 0 elsewhere.
QVector<float> gaussianKernel(float sigma, int &n);

#endif
