#version 330 core

layout(location = 0) in vec4 vertPosition;

uniform mat4 mMVP;

void main()
{
    gl_Position = mMVP * vertPosition;
}
