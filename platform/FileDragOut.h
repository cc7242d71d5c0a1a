#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace qv::platform
{
/**
    Dragging a file out of the program into another one (a DAW's track, the file manager): the
    desktop's drag and drop (XDND), offered as a copy only. Tests install their own with
    ScopedFileDragOutOverride. Message thread.
*/
class FileDragOut
{
public:
    virtual ~FileDragOut() = default;

    /** Starts dragging the file at the full path out of the program; call it from a mouse drag.
        onEnded runs on the message thread once the drop or the cancel is over. False when no
        drag started (onEnded then never runs). */
    virtual bool start (const juce::String& path, std::function<void()> onEnded) = 0;

    /** Whether the left mouse button is held right now, read from the system rather than from
        the last mouse event. */
    virtual bool leftButtonDown() const = 0;
};

/** The drag in use: the desktop's, or a test's override. */
FileDragOut& fileDragOut();

/** The full path as a "file://" URI with every character that a URI list cannot carry escaped,
    so a name with blanks, "%" or "#" stays one file. */
juce::String fileUri (const juce::String& path);

/** Replaces the drag for the lifetime of this object (test use only). */
class ScopedFileDragOutOverride
{
public:
    explicit ScopedFileDragOutOverride (FileDragOut& replacement) noexcept;
    ~ScopedFileDragOutOverride();
    ScopedFileDragOutOverride (const ScopedFileDragOutOverride&) = delete;
    ScopedFileDragOutOverride& operator= (const ScopedFileDragOutOverride&) = delete;

private:
    FileDragOut* previous;
};
} // namespace qv::platform
