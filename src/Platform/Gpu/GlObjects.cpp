/*
 * Wraps GL object handling: deleters for the GlName owner, makers for textures and buffers, error
 * draining, render target allocation and shader program builds. A program build is split in two.
 * submitGlProgram issues the compiles and the link, and finishGlProgram later asks for their
 * status, so a driver compiling in the background isn't waited on until then. loadGlProgram runs
 * both back to back. Every function here calls GL and so needs the context current on the calling
 * thread.
 */
#include "Platform/Gpu/GlObjects.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "Platform/Paths.hpp"

namespace ombry {

namespace gl_delete {
// The plural glDelete calls take an array, so the single name is passed by address with a count of
// one.
void texture(GLuint n) { glDeleteTextures(1, &n); }
void buffer(GLuint n) { glDeleteBuffers(1, &n); }
void framebuffer(GLuint n) { glDeleteFramebuffers(1, &n); }
void vertexArray(GLuint n) { glDeleteVertexArrays(1, &n); }
void program(GLuint n) { glDeleteProgram(n); }
void shader(GLuint n) { glDeleteShader(n); }
}  // namespace gl_delete

// glGenTextures only reserves a name; the texture object comes into being at its first bind.
GlTexture makeTexture() {
    GLuint n = 0;
    glGenTextures(1, &n);
    return GlTexture(n);
}

GlBuffer makeBuffer() {
    GLuint n = 0;
    glGenBuffers(1, &n);
    return GlBuffer(n);
}

// glGetError reports one flag per call and a driver may hold several. The loop clears up to 16
// more so stale errors aren't blamed on the next check; only the first is returned, and the cap
// bounds the loop.
GLenum takeGlError() {
    GLenum first = glGetError();
    if (first != GL_NO_ERROR)
        for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
        }
    return first;
}

GpuRenderTarget GpuRenderTarget::create(int width, int height) {
    GpuRenderTarget t;
    GLint maxSize = 0;
    // Sizes outside 1 to GL_MAX_TEXTURE_SIZE return the empty target before any object is made;
    // with a limit of 16384, 20000 by 100 is refused.
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (width < 1 || height < 1 || width > maxSize || height > maxSize) return t;
    // Clears older errors, so the check after the allocation sees only this allocation's own, such
    // as GL_OUT_OF_MEMORY.
    takeGlError();
    GlTexture texture = makeTexture();
    glBindTexture(GL_TEXTURE_2D, texture.get());
    // Null data allocates storage without uploading anything; the contents start undefined.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (takeGlError() != GL_NO_ERROR) return t;
    GLuint fb = 0;
    glGenFramebuffers(1, &fb);
    GlFramebuffer framebuffer(fb);
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.get(), 0);
    // Completeness is read while the framebuffer is bound, and the default framebuffer 0 is bound
    // again before any early return.
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // On any failure the local texture and framebuffer owners go out of scope and delete their
    // names, so t is returned empty and nothing leaks.
    if (!complete || takeGlError() != GL_NO_ERROR) return t;
    t.texture_ = std::move(texture);
    t.framebuffer_ = std::move(framebuffer);
    t.width_ = width;
    t.height_ = height;
    return t;
}

namespace {

bool readShader(const std::string& file, std::string& text, std::string& error) {
    const auto path = paths::resource("shaders/" + file);
    std::ifstream in(path, std::ios::binary);
    // An empty path from paths::resource and a file that won't open both end as "shader file
    // missing".
    if (path.empty() || !in) {
        error = "shader file missing: " + file;
        return false;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    text = ss.str();
    return true;
}

std::string withDefines(const std::string& source, const std::string& defines) {
    if (defines.empty()) return source;
    const auto versionAt = source.find("#version");
    if (versionAt == std::string::npos) return defines + "\n" + source;
    const auto eol = source.find('\n', versionAt);
    if (eol == std::string::npos) return source + "\n" + defines + "\n";
    return source.substr(0, eol + 1) + defines + "\n#line 2\n" + source.substr(eol + 1);
}

GlName<gl_delete::shader> submitShader(GLenum kind, const std::string& source) {
    // The compile status isn't asked for here; finishGlProgram asks for it.
    GlName<gl_delete::shader> shader(glCreateShader(kind));
    const char* text = source.c_str();
    glShaderSource(shader.get(), 1, &text, nullptr);
    glCompileShader(shader.get());
    return shader;
}

bool compiled(GLuint shader, const std::string& file, std::string& error) {
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok) return true;
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // At least one zeroed byte, so log.data() is a valid empty string when the driver reports no
    // log.
    std::vector<char> log(static_cast<size_t>(std::max(length, 1)));
    glGetShaderInfoLog(shader, length, nullptr, log.data());
    error = file + ": " + log.data();
    return false;
}

}  // namespace

GlProgramSubmission submitGlProgram(const std::string& vertexFile, const std::string& fragmentFile,
                                    const std::string& defines) {
    GlProgramSubmission s;
    s.vertexFile = vertexFile;
    s.fragmentFile = fragmentFile;
    std::string vs, fs;
    // The second read runs only if the first succeeded, so the error names the first missing file.
    if (!readShader(vertexFile, vs, s.error) || !readShader(fragmentFile, fs, s.error)) return s;
    s.vertex = submitShader(GL_VERTEX_SHADER, withDefines(vs, defines));
    s.fragment = submitShader(GL_FRAGMENT_SHADER, withDefines(fs, defines));
    // Attaching and linking before any status query keeps the whole build asynchronous; a shader
    // that failed to compile simply makes the link fail.
    s.program.reset(glCreateProgram());
    glAttachShader(s.program.get(), s.vertex.get());
    glAttachShader(s.program.get(), s.fragment.get());
    glLinkProgram(s.program.get());
    return s;
}

GlProgramResult finishGlProgram(GlProgramSubmission submitted) {
    GlProgramResult r;
    r.error = std::move(submitted.error);
    if (!r.error.empty() || !submitted.program) return r;
    // Compile logs are checked before the link status, because a failed compile also fails the
    // link and its own log names the actual cause.
    if (!compiled(submitted.vertex.get(), submitted.vertexFile, r.error) ||
        !compiled(submitted.fragment.get(), submitted.fragmentFile, r.error))
        return r;
    const GLuint program = submitted.program.get();
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        GLint length = 0;
        glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
        std::vector<char> log(static_cast<size_t>(std::max(length, 1)));
        glGetProgramInfoLog(program, length, nullptr, log.data());
        // A link error is reported under the fragment file's name.
        r.error = submitted.fragmentFile + ": " + log.data();
        return r;
    }
    // Detaching lets the shader objects be freed when `submitted` is destroyed; the linked program
    // no longer needs them.
    glDetachShader(program, submitted.vertex.get());
    glDetachShader(program, submitted.fragment.get());
    r.program = std::move(submitted.program);
    return r;
}

GlProgramResult loadGlProgram(const std::string& vertexFile, const std::string& fragmentFile,
                              const std::string& defines) {
    return finishGlProgram(submitGlProgram(vertexFile, fragmentFile, defines));
}

}  // namespace ombry
