#version 330 core

in FSQuadOutput
{
    vec2 p;
    vec2 t;
} fsIn;

uniform sampler2D texPrevious; // the image accumulated so far in this half
uniform sampler2D texSlice;    // the current slice (front half only)
uniform bool bFTB;             // front to back: blend here; back to front: the GPU blends
uniform vec2 vCoC;             // circle of confusion, in texture coordinates

out vec4 fragColor;

// The nearest value a half float holds. The accumulation images are half
// floats and are blurred again for every slice; a driver that truncates when
// it stores them would otherwise take a unit in the last place off a
// constant background on every pass, and it would drift darker.
vec4 nearestHalf(vec4 v)
{
    vec4 ulp = exp2(floor(log2(max(abs(v), vec4(exp2(-14.0))))) - 10.0);
    return round(v / ulp) * ulp;
}

void main()
{
    vec2 t = fsIn.t;
    vec4 blurred = 0.25 * (texture(texPrevious, t + vCoC)
                           + texture(texPrevious, t + vec2(vCoC.x, -vCoC.y))
                           + texture(texPrevious, t + vec2(-vCoC.x, vCoC.y))
                           + texture(texPrevious, t - vCoC));
    if (bFTB) {
        // The slice goes under the slices in front of it; colour is premultiplied.
        vec4 s = texture(texSlice, t);
        float a = s.a * (1.0 - blurred.a);
        fragColor = nearestHalf(vec4(blurred.rgb + s.rgb * a, blurred.a + (1.0 - blurred.a) * s.a));
    } else {
        fragColor = nearestHalf(blurred);
    }
}
