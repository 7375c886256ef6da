#version 330 core

in float vColor;

uniform float colMult;

out vec4 fragColor;

void main()
{
    // Multiplied onto the picture by the blend function.
    float c = colMult * vColor;
    fragColor = vec4(c, c, c, c);
}
