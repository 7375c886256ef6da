#version 330 core

in FSQuadOutput
{
    vec2 p;
    vec2 t;
} fsIn;

uniform sampler2D texPrevious; // the image accumulated so far in this half
uniform vec2 vCoC;             // circle of confusion, in texture coordinates

out vec4 fragColor;

// Everything accumulated so far, blurred by the next slice's circle of
// confusion; the slice is then blended over (back half) or under (front
// half) it. Colour is premultiplied.
void main()
{
    vec2 t = fsIn.t;
    fragColor = 0.25 * (texture(texPrevious, t + vCoC) + texture(texPrevious, t + vec2(vCoC.x, -vCoC.y))
                        + texture(texPrevious, t + vec2(-vCoC.x, vCoC.y)) + texture(texPrevious, t - vCoC));
}
