#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

// The gallery renders windows to PNG files so a person can look at them. A file
// in tests/gallery adds its windows with GALLERY_PICTURE(name) { ... return window; }.
// Whatever a window needs besides itself (state, a host) goes into the scene,
// which outlives the window.
namespace gallery {

class Scene
{
public:
    template <class T, class... Args> T& own(Args&&... args)
    {
        auto object = std::make_shared<T>(std::forward<Args>(args)...);
        m_owned.push_back(object);
        return *object;
    }

private:
    std::vector<std::shared_ptr<void>> m_owned;
};

using Factory = std::function<std::unique_ptr<QWidget>(Scene& scene)>;

bool add(const char* name, Factory factory);

} // namespace gallery

#define GALLERY_PICTURE(NAME)                                                                                          \
    static std::unique_ptr<QWidget> galleryMake_##NAME(gallery::Scene& scene);                                         \
    [[maybe_unused]] static const bool galleryAdded_##NAME = gallery::add(#NAME, &galleryMake_##NAME);                 \
    static std::unique_ptr<QWidget> galleryMake_##NAME([[maybe_unused]] gallery::Scene& scene)
