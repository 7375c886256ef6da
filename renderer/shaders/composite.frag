#version 330 core

in FSQuadOutput
{
    vec2 p;
    vec2 t;
} fsIn;

uniform sampler2D texAccumulated; // the slices, premultiplied, from transparent black

out vec4 fragColor;

// Drawn over the background with (1, 1 - source alpha) blending.
void main()
{
    fragColor = texture(texAccumulated, fsIn.t);
}
