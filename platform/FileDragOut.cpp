#include "platform/FileDragOut.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace qv::platform
{
namespace
{
class DesktopFileDragOut final : public FileDragOut
{
public:
    bool start (const juce::String& path, std::function<void()> onEnded) override
    {
        // JUCE offers the files as a text/uri-list and passes anything that already looks like
        // a URI through untouched; the target may not move the file away.
        return juce::DragAndDropContainer::performExternalDragDropOfFiles ({ fileUri (path) }, false, nullptr,
                                                                           std::move (onEnded));
    }

    bool leftButtonDown() const override
    {
        return juce::ModifierKeys::getCurrentModifiersRealtime().isLeftButtonDown();
    }
};

FileDragOut*& current()
{
    static DesktopFileDragOut desktop;
    static FileDragOut* inUse = &desktop;
    return inUse;
}
} // namespace

FileDragOut& fileDragOut()
{
    return *current();
}

juce::String fileUri (const juce::String& path)
{
    return juce::URL (juce::File (path)).toString (false);
}

ScopedFileDragOutOverride::ScopedFileDragOutOverride (FileDragOut& replacement) noexcept
    : previous (current())
{
    current() = &replacement;
}

ScopedFileDragOutOverride::~ScopedFileDragOutOverride()
{
    current() = previous;
}
} // namespace qv::platform
