/*
 * Builds Gaussian weights over a cube or along a line: sigma decides the edge length, each offset
 * gets its exponential, and the weights are divided by their sum. Both functions share the size
 * rule and hand the length back through n.
 */
#include "renderer/gaussiankernel.h"

#include <algorithm>
#include <cmath>

namespace {

int kernelSize(float sigma)
{
    // Bounded before the conversion to int, which the clamp below makes
    // harmless: every size beyond it ends at 3 or 9 anyway.
    const float size = 6.0f * sigma - 1.0f;
    // Sigma 1 gives 5, already odd; sigma 1.2 gives 6.2, cut to 6 and raised to 7 below. An
    // infinite or NaN size falls back to 3.
    int n = std::isfinite(size) ? int(std::clamp(size, -10.0f, 10.0f)) : 3;
    if (n % 2 != 1)
        n += 1;
    // Both bounds are odd, so clamping keeps n odd and the kernel keeps a centre.
    return std::clamp(n, 3, 9);
}

} // namespace

QVector<float> gaussianKernel(float sigma, int &n)
{
    n = kernelSize(sigma);
    const int h = (n - 1) / 2;

    QVector<float> weights(n * n * n, 0.0f);
    const float denominator = sigma * sigma * 2.0f;
    if (!(denominator > 0.0f)) {
        weights[(h * n + h) * n + h] = 1.0f;
        return weights;
    }

    float sum = 0.0f;
    int index = 0;
    for (int a = -h; a <= h; ++a) {
        for (int b = -h; b <= h; ++b) {
            for (int c = -h; c <= h; ++c) {
                const float w = std::exp(-float(a * a + b * b + c * c) / denominator);
                weights[index++] = w;
                sum += w;
            }
        }
    }
    // Dividing by the sum actually taken makes up for the tails cut off beyond h.
    for (float &w : weights)
        w /= sum;
    return weights;
}

QVector<float> gaussianKernel1D(float sigma, int &n)
{
    n = kernelSize(sigma);
    const int h = (n - 1) / 2;
    QVector<float> weights(n, 0.0f);
    const float denominator = sigma * sigma * 2.0f;
    if (!(denominator > 0.0f)) {
        weights[h] = 1.0f;
        return weights;
    }
    float sum = 0.0f;
    for (int a = -h; a <= h; ++a) {
        weights[a + h] = std::exp(-float(a * a) / denominator);
        sum += weights[a + h];
    }
    for (float &w : weights)
        w /= sum;
    return weights;
}
