// Depth of field's blurs of the image accumulated so far (premultiplied) by
// a circle of confusion coc (texture coordinates), at texture coordinate t:
// blur.frag's for a slice and for a run of them, slice.frag's for a run
// whose samples follow in the same pass.

// Four filtered taps at (+-x, +-y).
vec4 fourTaps(sampler2D image, vec2 t, vec2 coc)
{
    return 0.25 * (texture(image, t + coc) + texture(image, t + vec2(coc.x, -coc.y)) +
                   texture(image, t + vec2(-coc.x, coc.y)) + texture(image, t - coc));
}

// Several slices' blurs together: four taps an axis coc apart, weighted
// 1 3 3 1 / 8 (spread 3/4 coc^2, close to the Gaussian the blurs one after
// another tend to).
vec4 wideBlur(sampler2D image, vec2 t, vec2 coc)
{
    vec4 w = vec4(1.0, 3.0, 3.0, 1.0) / 8.0;
    vec4 sum = vec4(0.0);
    for (int j = 0; j < 4; ++j) {
        float y = (float(j) - 1.5) * coc.y;
        vec4 row = vec4(0.0);
        for (int i = 0; i < 4; ++i)
            row += w[i] * texture(image, t + vec2((float(i) - 1.5) * coc.x, y));
        sum += w[j] * row;
    }
    return sum;
}

#ifdef NINE_TEXELS
// The four taps of a circle of confusion below a pixel either way, from the
// nine texels they reach: a tap a fraction f of a texel away takes 1 - f of
// its own texel and f of the next; the two taps of an axis together f / 2,
// 1 - f, f / 2. Past the edges the edge texel repeats, as the sampler
// clamps. NINE_TEXELS(x, y) reads a texel of the image, of this size.
vec4 nineTexels(ivec2 size, vec2 coc)
{
    vec2 f = abs(coc) * vec2(size);
    vec3 wx = vec3(0.5 * f.x, 1.0 - f.x, 0.5 * f.x);
    vec3 wy = vec3(0.5 * f.y, 1.0 - f.y, 0.5 * f.y);
    ivec2 p = ivec2(gl_FragCoord.xy);
    ivec3 xs = clamp(p.x + ivec3(-1, 0, 1), 0, size.x - 1);
    ivec3 ys = clamp(p.y + ivec3(-1, 0, 1), 0, size.y - 1);
    vec4 sum = vec4(0.0);
    for (int j = 0; j < 3; ++j)
        sum += wy[j] * (wx.x * NINE_TEXELS(xs.x, ys[j]) + wx.y * NINE_TEXELS(xs.y, ys[j]) +
                        wx.z * NINE_TEXELS(xs.z, ys[j]));
    return sum;
}
#endif
