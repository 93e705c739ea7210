#pragma once
#include <cstdint>

namespace korvel::ui::detail {

// A GPU back-end that keeps copies of textures installs a hook to drop its copy
// when a texture dies, and removes it (null) when it goes away itself; without
// a hook, destroying a texture touches no graphics state.
using TextureReleaseFn = void (*)(std::uint64_t textureId);
void setTextureReleaseHook(TextureReleaseFn hook) noexcept;
void releaseTexture(std::uint64_t textureId) noexcept;

}  // namespace korvel::ui::detail
