#version 330 core

in FSQuadOutput
{
    vec2 p;
    vec2 t;
} fsIn;

uniform sampler2D texAccumulated; // the slices so far, front to back
uniform float fOpaque;            // the alpha from which nothing behind shows

// Marks opaque pixels in the depth buffer, so that the slices behind them
// fail the depth test and cost nothing. Writes no colour.
void main()
{
    if (texelFetch(texAccumulated, ivec2(gl_FragCoord.xy), 0).a < fOpaque)
        discard;
    gl_FragDepth = 0.0;
}
