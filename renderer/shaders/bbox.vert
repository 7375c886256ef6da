#version 330 core

// Volume-space corner, passed on unchanged: the geometry stage projects.
layout(location = 0) in vec4 vertPosition;

void main()
{
    gl_Position = vertPosition;
}
