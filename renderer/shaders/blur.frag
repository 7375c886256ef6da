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

// Everything accumulated so far, blurred by the next slice's circle of
// confusion: the mean of four bilinear taps at (+-x, +-y); the slice is then
// blended over (back half) or under (front half) it. Colour is premultiplied.
void main()
{
#ifdef NEAR
    // A tap a fraction f of a texel away takes 1 - f of its own texel and f
    // of the next; the two taps of an axis together f / 2, 1 - f, f / 2.
    vec2 f = abs(vCoC) * vec2(ivSize);
    vec3 wx = vec3(0.5 * f.x, 1.0 - f.x, 0.5 * f.x);
    vec3 wy = vec3(0.5 * f.y, 1.0 - f.y, 0.5 * f.y);
    // Past the edges the edge texel repeats, as the sampler clamps.
    ivec2 p = ivec2(gl_FragCoord.xy);
    ivec2 last = ivSize - 1;
    ivec3 xs = clamp(p.x + ivec3(-1, 0, 1), 0, last.x);
    ivec3 ys = clamp(p.y + ivec3(-1, 0, 1), 0, last.y);
    vec4 sum = vec4(0.0);
    for (int j = 0; j < 3; ++j)
        sum += wy[j] * (wx.x * imageLoad(imgPrevious, ivec2(xs.x, ys[j])) +
                        wx.y * imageLoad(imgPrevious, ivec2(xs.y, ys[j])) +
                        wx.z * imageLoad(imgPrevious, ivec2(xs.z, ys[j])));
    fragColor = sum;
#elif defined(WIDE)
    // A run of slices' blurs together (see slice.frag's blurPrevious): four
    // taps an axis vCoC apart, weighted 1 3 3 1 / 8.
    vec4 w = vec4(1.0, 3.0, 3.0, 1.0) / 8.0;
    vec4 sum = vec4(0.0);
    for (int j = 0; j < 4; ++j) {
        float y = (float(j) - 1.5) * vCoC.y;
        vec4 row = vec4(0.0);
        for (int i = 0; i < 4; ++i)
            row += w[i] * texture(texPrevious, fsIn.t + vec2((float(i) - 1.5) * vCoC.x, y));
        sum += w[j] * row;
    }
    fragColor = sum;
#else
    vec2 t = fsIn.t;
    fragColor = 0.25 * (texture(texPrevious, t + vCoC) + texture(texPrevious, t + vec2(vCoC.x, -vCoC.y))
                        + texture(texPrevious, t + vec2(-vCoC.x, vCoC.y)) + texture(texPrevious, t - vCoC));
#endif
}
