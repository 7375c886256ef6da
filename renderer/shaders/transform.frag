#version 330 core

in VSOutput
{
    vec4 p;
    vec4 c;
} fsIn;

out vec4 fragColor;

void main()
{
    fragColor = fsIn.c;
}
