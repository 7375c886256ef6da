#version 330 core

in FSQuadOutput
{
    vec2 p;
    vec2 t;
} fsIn;

uniform sampler2D texIntermediate; // back half over the background
uniform sampler2D texEye;          // front half, premultiplied

out vec4 fragColor;

void main()
{
    vec4 I = texture(texIntermediate, fsIn.t);
    vec4 E = texture(texEye, fsIn.t);
    fragColor = vec4(E.rgb + I.rgb * (1.0 - E.a), E.a + I.a * (1.0 - E.a));
}
