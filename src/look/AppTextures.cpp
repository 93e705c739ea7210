/*
 * Caches textures decoded from the asset package for the whole process, keyed by name, and SVG
 * rasters keyed by name and pixel size. svg and texture look up the cache and load on a miss; a
 * failed load returns null and stores nothing, so the next call tries again and logs again.
 */
#include "look/AppTextures.h"

#include "look/AssetSize.h"
#include "services/Logger.h"
#include "services/PakFile.h"

#include "korvel/ui/Exceptions.h"
#include "korvel/ui/SVG.h"

#include <exception>

AppTextures& AppTextures::instance()
{
    static AppTextures cache;
    return cache;
}

const korvel::ui::Texture* AppTextures::svg(const std::string& name, std::uint32_t width, std::uint32_t height)
{
    AppTextures& cache = instance();
    // The size is part of the key, so one SVG at two sizes yields two textures.
    SvgKey key{name, width, height};
    if (const auto found = cache.svgs.find(key); found != cache.svgs.end())
        return &found->second;
    return cache.loadSvg(key);
}

const korvel::ui::Texture* AppTextures::texture(const std::string& name)
{
    AppTextures& cache = instance();
    if (const auto found = cache.textures.find(name); found != cache.textures.end())
        return &found->second;
    return cache.loadTexture(name);
}

const korvel::ui::Texture* AppTextures::loadSvg(const SvgKey& key)
{
    const auto entry = PakFile::find(key.name);
    // An asset missing from the package returns null without a log entry.
    if (!entry)
        return nullptr;
    try {
        // Sizes beyond the UI layer's int parameters are refused there as too large.
        const auto side = [](std::uint32_t pixels) {
            // Clamping keeps values above INT_MAX from turning negative in the int conversion, so
            // a huge request is refused as too large rather than read as a bad size.
            return pixels > static_cast<std::uint32_t>(korvel::ui::kMaxImageSide) ? korvel::ui::kMaxImageSide + 1
                                                                                  : static_cast<int>(pixels);
        };
        const korvel::ui::SVG document(entry->data, assetSizeAs<int>(*entry));
        korvel::ui::Texture raster = document.createTexture(side(key.width), side(key.height));
        // The key was absent when svg looked, so this inserts the new raster.
        const auto held = svgs.try_emplace(key, std::move(raster)).first;
        Logger::log(LogLevel::Trace, "Loaded SVG asset '{}' ({}x{})", key.name, key.width, key.height);
        return &held->second;
    } catch (const korvel::ui::ResourceException& e) {
        // Both handlers only log; control falls through to the null return.
        Logger::log(LogLevel::Error, "Failed to load svg asset '{}': RenderException code {}", key.name, e.code());
    } catch (const std::exception& e) {
        Logger::log(LogLevel::Error, "Failed to load svg asset '{}': {}", key.name, e.what());
    }
    return nullptr;
}

const korvel::ui::Texture* AppTextures::loadTexture(const std::string& name)
{
    const auto entry = PakFile::find(name);
    if (!entry)
        return nullptr;
    try {
        // The image is decoded straight from the package bytes; its size is converted to int by
        // assetSizeAs.
        korvel::ui::Texture image(entry->data, assetSizeAs<int>(*entry));
        const auto held = textures.try_emplace(name, std::move(image)).first;
        Logger::log(LogLevel::Trace, "Loaded texture asset '{}'", name);
        return &held->second;
    } catch (const korvel::ui::ResourceException& e) {
        Logger::log(LogLevel::Error, "Failed to load texture asset '{}': RenderException code {}", name, e.code());
    } catch (const std::exception& e) {
        Logger::log(LogLevel::Error, "Failed to load texture asset '{}': {}", name, e.what());
    }
    return nullptr;
}
