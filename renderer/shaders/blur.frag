#version 330 core
#ifdef NEAR
#extension GL_ARB_shader_image_load_store : require
#endif

in FSQuadOutput
{
    vec2 p;
    vec2 t;
} fsIn;

uniform vec2 vCoC; // circle of confusion, in texture coordinates
#ifdef NEAR
// The blur of a circle of confusion below a pixel either way, which most
// slices have: the four taps then reach only the pixel's neighbours, and
// their weights are those of nine texels, read as an image (on a software
// rasterizer nine image loads cost less than four filtered fetches).
layout(rgba32f) readonly uniform image2D imgPrevious; // the image accumulated so far in this half
uniform ivec2 ivSize;                                  // its size
#else
uniform sampler2D texPrevious; // the image accumulated so far in this half
#endif

out vec4 fragColor;

#ifdef NEAR
#define NINE_TEXELS(x, y) imageLoad(imgPrevious, ivec2(x, y))
#endif
#include "blurs.glsl"

// Everything accumulated so far, blurred by the next slice's circle of
// confusion (or by a run of slices' together); the slice is then blended
// over (back half) or under (front half) it.
void main()
{
#ifdef NEAR
    fragColor = nineTexels(ivSize, vCoC);
#elif defined(WIDE)
    fragColor = wideBlur(texPrevious, fsIn.t, vCoC);
#else
    fragColor = fourTaps(texPrevious, fsIn.t, vCoC);
#endif
}
