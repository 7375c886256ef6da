#version 330 core

// Where the front half of a depth-of-field frame hides what lies behind it,
// and how far around: channel L of the output is the least opacity of the
// front half's image within r pixels either way (a square), r = 1, 4, 13,
// 40 for L = 0 to 3. Each level is the least of nine taps of the one before,
// 2r + 1 apart (level 0: of the image's opacity, a pixel apart). Past the
// image's edges its edge repeats, as the blurs' taps clamp.
in FSQuadOutput
{
    vec2 p;
    vec2 t;
} fsIn;

uniform sampler2D texSource; // level 0: the front half's image; then the levels so far
uniform int iLevel;
uniform int iOffset; // between the taps, pixels
// A pixel is hidden at a level where that least opacity is at least
// fOccluded; the depth marks how many levels hide it, 1 - n * fLevelDepth
// (where the framebuffer has depth: the last level's).
uniform float fOccluded;
uniform float fLevelDepth;

out vec4 fragColor;

void main()
{
    ivec2 p = ivec2(gl_FragCoord.xy);
    ivec2 last = textureSize(texSource, 0) - 1;
    float least = 1.0;
    for (int j = -1; j <= 1; ++j) {
        for (int i = -1; i <= 1; ++i) {
            vec4 s = texelFetch(texSource, clamp(p + ivec2(i, j) * iOffset, ivec2(0), last), 0);
            least = min(least, iLevel == 0 ? s.a : s[iLevel - 1]);
        }
    }
    vec4 levels = iLevel == 0 ? vec4(0.0) : texelFetch(texSource, p, 0);
    levels[iLevel] = least;
    fragColor = levels;
    // The levels hide nested squares: a pixel hidden at one is hidden at
    // those below it.
    float hidden = dot(vec4(greaterThanEqual(levels, vec4(fOccluded))), vec4(1.0));
    gl_FragDepth = 1.0 - hidden * fLevelDepth;
}
