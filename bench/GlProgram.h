// What the plain OpenGL baselines of the ex9 benchmarks share (the context must be
// current): a program from two shader texts and the target they draw into.
#pragma once

#include <epoxy/gl.h>

namespace zarn::bench {

inline GLuint LinkGlProgram(const char* vertexSource, const char* fragmentSource) {
    auto compile = [](GLenum type, const char* source) {
        GLuint shader = glCreateShader(type);
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        return shader;
    };
    GLuint program = glCreateProgram();
    GLuint vertex = compile(GL_VERTEX_SHADER, vertexSource);
    GLuint fragment = compile(GL_FRAGMENT_SHADER, fragmentSource);
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    return program;
}

// A 256 x 256 colour target bound as the framebuffer, with the fixed states the
// baselines draw under (no scissor, depth test, culling or blending).
class GlTarget256 {
public:
    GlTarget256() {
        glGenTextures(1, &Texture);
        glBindTexture(GL_TEXTURE_2D, Texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 256, 256, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        glGenFramebuffers(1, &Framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, Framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, Texture, 0);
        glViewport(0, 0, 256, 256);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glDisable(GL_BLEND);
    }
    ~GlTarget256() {
        glDeleteFramebuffers(1, &Framebuffer);
        glDeleteTextures(1, &Texture);
    }
    GlTarget256(const GlTarget256&) = delete;
    GlTarget256& operator=(const GlTarget256&) = delete;

private:
    GLuint Texture = 0;
    GLuint Framebuffer = 0;
};

}  // namespace zarn::bench
