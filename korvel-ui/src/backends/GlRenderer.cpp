/*
 * Draws a FrameRecord with one shader program that multiplies each vertex colour by a texture
 * sample, mapping window coordinates to clip space with an orthographic projection. Rectangles and
 * texts are tessellated into meshes and drawn through drawTriangles. ImGui panels upload each draw
 * list once and draw its commands with a base vertex. Untextured geometry samples a 1x1 white
 * texture, so the one shader serves both cases. GL textures are made lazily per Texture id in
 * textures_. They are deleted by the release hook, which reaches the live renderer through
 * liveRenderer, or by the destructor. Every clip becomes a scissor rectangle in framebuffer
 * pixels.
 */
#define GL_GLEXT_PROTOTYPES
#include "GlRenderer.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "Png.h"
#include "Tessellation.h"
#include "TextureRelease.h"
#include "korvel/ui/Exceptions.h"
#include "korvel/ui/Font.h"
#include "korvel/ui/ImGuiPanel.h"
#include "korvel/ui/Texture.h"

namespace korvel::ui::detail {

namespace {

// The attribute locations 0, 1 and 2 match the glVertexAttribPointer calls in the constructor,
// which read them from ImDrawVert.
constexpr const char* kVertexShader = R"(#version 330 core
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
layout(location = 2) in vec4 color;
uniform mat4 projection;
out vec2 fragmentUv;
out vec4 fragmentColor;
void main() {
    fragmentUv = uv;
    fragmentColor = color;
    gl_Position = projection * vec4(position, 0.0, 1.0);
}
)";

// Sampling the 1x1 white texture returns 1, so untextured geometry keeps its vertex colour
// unchanged.
constexpr const char* kFragmentShader = R"(#version 330 core
in vec2 fragmentUv;
in vec4 fragmentColor;
uniform sampler2D image;
layout(location = 0) out vec4 outColor;
void main() {
    outColor = fragmentColor * texture(image, fragmentUv);
}
)";

// On failure the shader is deleted and RenderException carries up to 511 characters of the
// compiler log.
GLuint compile(GLenum type, const char* source) {
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        char log[512] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        glDeleteShader(shader);
        throw RenderException(20, std::string("Cannot compile shader: ") + log);
    }
    return shader;
}

// Expects tightly packed RGBA bytes, width*height*4 of them, and leaves the new texture bound to
// GL_TEXTURE_2D.
GLuint uploadTexture(int width, int height, const void* pixels) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    return name;
}

// The release hook is a plain function, so it finds the renderer through this pointer; it is null
// when no renderer lives.
GlRenderer* liveRenderer = nullptr;

}  // namespace

GlRenderer::GlRenderer() {
    const GLuint vertex = compile(GL_VERTEX_SHADER, kVertexShader);
    const GLuint fragment = compile(GL_FRAGMENT_SHADER, kFragmentShader);
    program_ = glCreateProgram();
    glAttachShader(program_, vertex);
    glAttachShader(program_, fragment);
    glLinkProgram(program_);
    // The linked program keeps the compiled code, so the shader objects can go either way.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint linked = GL_FALSE;
    glGetProgramiv(program_, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        // Nothing but the program exists yet, so only the program is deleted before throwing.
        glDeleteProgram(program_);
        throw RenderException(21, "Cannot link shader program");
    }
    projectionLocation_ = glGetUniformLocation(program_, "projection");

    glGenVertexArrays(1, &vao_);
    glGenBuffers(1, &vbo_);
    glGenBuffers(1, &ebo_);
    glBindVertexArray(vao_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    // The element buffer binding is stored in the VAO, so binding vao_ in render restores ebo_
    // with it.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo_);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert), reinterpret_cast<void*>(offsetof(ImDrawVert, pos)));
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert), reinterpret_cast<void*>(offsetof(ImDrawVert, uv)));
    // Colour arrives as four normalised bytes: 255 becomes 1.0 and 128 about 0.5.
    glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(ImDrawVert), reinterpret_cast<void*>(offsetof(ImDrawVert, col)));

    // All bits set makes every channel 255 whatever the byte order, which gives opaque white.
    const std::uint32_t whitePixel = 0xFFFFFFFF;
    white_ = uploadTexture(1, 1, &whitePixel);

    liveRenderer = this;
    // The hook is installed only after every step that can throw has passed.
    setTextureReleaseHook(&GlRenderer::releaseHook);
}

// Textures that outlive this renderer find no hook and touch no GL state.
GlRenderer::~GlRenderer() {
    setTextureReleaseHook(nullptr);
    liveRenderer = nullptr;
    // Every cached texture goes with the renderer; each Texture that outlives it finds no hook.
    for (const auto& [id, name] : textures_) glDeleteTextures(1, &name);
    glDeleteTextures(1, &white_);
    glDeleteBuffers(1, &vbo_);
    glDeleteBuffers(1, &ebo_);
    glDeleteVertexArrays(1, &vao_);
    glDeleteProgram(program_);
}

void GlRenderer::releaseHook(std::uint64_t textureId) {
    // Ids released while no renderer lives are ignored.
    if (liveRenderer) liveRenderer->forget(textureId);
}

void GlRenderer::forget(std::uint64_t textureId) {
    // Ids that were never drawn have no entry and are ignored.
    if (auto found = textures_.find(textureId); found != textures_.end()) {
        glDeleteTextures(1, &found->second);
        textures_.erase(found);
    }
}

GLuint GlRenderer::textureFor(const Texture* texture) {
    // A null texture and id 0 both mean untextured; FrameSignature also writes 0 for null.
    if (!texture || texture->id() == 0) return white_;
    // Pixels are uploaded only when an id is first seen; later draws with the same id reuse the
    // stored name.
    auto [entry, added] = textures_.try_emplace(texture->id(), 0u);
    if (added) entry->second = uploadTexture(texture->getWidth(), texture->getHeight(), texture->getPixels().data());
    return entry->second;
}

void GlRenderer::setScissor(const ClipRect& clip) {
    const int x0 = static_cast<int>(std::floor(clip.x0 * scaleX_));
    const int y0 = static_cast<int>(std::floor(clip.y0 * scaleY_));
    const int x1 = static_cast<int>(std::ceil(clip.x1 * scaleX_));
    const int y1 = static_cast<int>(std::ceil(clip.y1 * scaleY_));
    // GL's scissor origin is the bottom-left, hence the flip; floor and ceil widen the box to
    // cover partly covered pixels. For example, at scale 2 on a 1200-pixel-high framebuffer, clip
    // (10.3, 20, 100, 50) becomes x 20..200 and y 40..100, so glScissor(20, 1100, 180, 60).
    glScissor(x0, framebufferHeight_ - y1, std::max(0, x1 - x0), std::max(0, y1 - y0));
}

void GlRenderer::drawTriangles(const void* vertices, std::size_t vertexCount, const void* indices, std::size_t indexCount,
                               const ClipRect& clip, unsigned texture) {
    // Returns before touching any GL state when nothing would be drawn.
    if (clip.empty() || indexCount == 0) return;
    setScissor(clip);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Needs the VAO and buffers bound by render; both buffers are refilled for every mesh.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertexCount * sizeof(ImDrawVert)), vertices, GL_STREAM_DRAW);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indexCount * sizeof(ImDrawIdx)), indices, GL_STREAM_DRAW);
    // The index type follows ImDrawIdx, which is 16 or 32 bits wide.
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indexCount), sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                   nullptr);
}

void GlRenderer::drawRectangle(const RectangleRecord& record) {
    Mesh mesh;
    appendRectangle(record.rectangle, mesh);
    const draw::Rectangle& box = record.rectangle;
    // Modes other than textured draw with white even when box.texture is set.
    const bool textured = box.mode == draw::kModeTextured;
    drawTriangles(mesh.vertices.data(), mesh.vertices.size(), mesh.indices.data(), mesh.indices.size(), record.clip,
                  textured ? textureFor(box.texture) : white_);
}

void GlRenderer::drawText(const TextRecord& record) {
    Mesh mesh;
    appendText(record.text, mesh);
    // A null font means the built-in one; the glyph atlas is baked for the text's size.
    const Font& font = record.text.font ? *record.text.font : Font::builtin();
    drawTriangles(mesh.vertices.data(), mesh.vertices.size(), mesh.indices.data(), mesh.indices.size(), record.clip,
                  textureFor(font.baked(record.text.size).texture.get()));
}

// The panel's ImGui output, moved to the panel's place and clipped by both
// ImGui's clip rectangles and the panel's own clip.
void GlRenderer::drawPanel(const PanelRecord& record) {
    const ImDrawData* data = record.drawData;
    if (!data || !data->Valid) return;
    std::vector<ImDrawVert> vertices;
    for (int list = 0; list < data->CmdListsCount; ++list) {
        const ImDrawList& commands = *data->CmdLists[list];
        // ImGui's vertices are copied because they must be shifted by the panel's position before
        // upload.
        vertices.assign(commands.VtxBuffer.Data, commands.VtxBuffer.Data + commands.VtxBuffer.Size);
        for (ImDrawVert& vertex : vertices) {
            vertex.pos.x += record.position.x;
            vertex.pos.y += record.position.y;
        }
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(ImDrawVert)), vertices.data(),
                     GL_STREAM_DRAW);
        // Indices are uploaded as they are; each command's VtxOffset is applied as the base vertex
        // below.
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(commands.IdxBuffer.Size * sizeof(ImDrawIdx)),
                     commands.IdxBuffer.Data, GL_STREAM_DRAW);
        for (const ImDrawCmd& command : commands.CmdBuffer) {
            if (!isDrawn(command)) continue;  // the panels install no callbacks
            // ImGui stores its clip as (x0, y0, x1, y1) in an ImVec4, relative to the panel. With
            // the panel at (100, 50), a clip of (0, 0, 200, 80) becomes (100, 50, 300, 130).
            const ClipRect imguiClip{command.ClipRect.x + record.position.x, command.ClipRect.y + record.position.y,
                                     command.ClipRect.z + record.position.x, command.ClipRect.w + record.position.y};
            const ClipRect clip = record.clip.intersect(imguiClip);
            if (clip.empty()) continue;
            setScissor(clip);
            glBindTexture(GL_TEXTURE_2D, textureFor(static_cast<const Texture*>(command.TextureId)));
            // IdxOffset becomes a byte offset into ebo_, and VtxOffset is added to every index of
            // the command.
            glDrawElementsBaseVertex(GL_TRIANGLES, static_cast<GLsizei>(command.ElemCount),
                                     sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                                     reinterpret_cast<void*>(command.IdxOffset * sizeof(ImDrawIdx)),
                                     static_cast<GLint>(command.VtxOffset));
        }
    }
}

void GlRenderer::render(const FrameRecord& frame, int framebufferWidth, int framebufferHeight) {
    // A zero-size frame gets scale 1, which avoids dividing by zero.
    scaleX_ = frame.width > 0 ? static_cast<float>(framebufferWidth) / static_cast<float>(frame.width) : 1.0f;
    scaleY_ = frame.height > 0 ? static_cast<float>(framebufferHeight) / static_cast<float>(frame.height) : 1.0f;
    framebufferHeight_ = framebufferHeight;
    glViewport(0, 0, framebufferWidth, framebufferHeight);
    // Clearing respects the scissor test, so it is turned off for the whole framebuffer to be
    // cleared.
    glDisable(GL_SCISSOR_TEST);
    const Vec4 clear = colorToVec4(frame.clearColor);
    glClearColor(clear.x, clear.y, clear.z, clear.w);
    glClear(GL_COLOR_BUFFER_BIT);
    // The cleared framebuffer is all that is drawn when either size is zero or less.
    if (frame.width <= 0 || frame.height <= 0) return;  // minimised

    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    // Colour uses straight alpha blending; alpha accumulates as srcA + dstA*(1-srcA).
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_SCISSOR_TEST);
    glUseProgram(program_);
    const float w = static_cast<float>(frame.width);
    const float h = static_cast<float>(frame.height);
    // Column-major: x' = 2x/w - 1 and y' = 1 - 2y/h. With w = 800, x 0 maps to -1 and 800 to 1,
    // and y 0 maps to the top edge.
    const float projection[16] = {2.0f / w, 0, 0, 0, 0, -2.0f / h, 0, 0, 0, 0, -1.0f, 0, -1.0f, 1.0f, 0, 1.0f};
    glUniformMatrix4fv(projectionLocation_, 1, GL_FALSE, projection);
    // Draws use texture unit 0, which is where the sampler uniform points when it is left at its
    // default.
    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(vao_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo_);

    // Commands are drawn in order, so later ones cover earlier ones.
    for (const DrawCommand& command : frame.commands) {
        if (const auto* box = std::get_if<RectangleRecord>(&command)) drawRectangle(*box);
        if (const auto* text = std::get_if<TextRecord>(&command)) drawText(*text);
        if (const auto* panel = std::get_if<PanelRecord>(&command)) drawPanel(*panel);
    }
    glDisable(GL_SCISSOR_TEST);
}

Image GlRenderer::readPixels(int framebufferWidth, int framebufferHeight) const {
    Image image;
    image.width = framebufferWidth;
    image.height = framebufferHeight;
    const std::size_t row = static_cast<std::size_t>(framebufferWidth) * 4;
    std::vector<std::uint8_t> bottomUp(row * static_cast<std::size_t>(framebufferHeight));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    // GL returns rows bottom first, so they are flipped below.
    glReadPixels(0, 0, framebufferWidth, framebufferHeight, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    image.rgba.resize(bottomUp.size());
    for (int y = 0; y < framebufferHeight; ++y) {
        // Output row y comes from source row height-1-y; with height 3, row 0 is taken from row 2.
        std::copy_n(bottomUp.data() + row * static_cast<std::size_t>(framebufferHeight - 1 - y), row,
                    image.rgba.data() + row * static_cast<std::size_t>(y));
    }
    // Blending can leave alpha under 255; every fourth byte from index 3 is alpha and is set to
    // opaque.
    for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;
    return image;
}

}  // namespace korvel::ui::detail
