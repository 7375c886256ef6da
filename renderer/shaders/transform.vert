#version 330 core

layout(location = 0) in vec4 vertPosition;
layout(location = 1) in vec4 vertColor;

uniform mat4 mMVP;

out VSOutput
{
    vec4 p;
    vec4 c;
} vsOut;

void main()
{
    gl_Position = mMVP * vertPosition;
    vsOut.p = gl_Position;
    vsOut.c = vertColor;
}
