#pragma once

// What the window tests ask of an X server directly: finding a top-level window by its name,
// its size, a pixel of it, the keyboard focus, and the window manager's close request (WM_DELETE_WINDOW), which an
// X server without a window manager never sends by itself.

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

namespace qv::test
{
class XConnection
{
public:
    explicit XConnection (const std::string& displayName) : display (XOpenDisplay (displayName.c_str()))
    {
        // A window that goes away between two requests makes them fail; Xlib's default handler
        // would end the test process for it, where the callers see a null image or a false.
        XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    }
    ~XConnection()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    XConnection (const XConnection&) = delete;
    XConnection& operator= (const XConnection&) = delete;

    bool isOpen() const noexcept  { return display != nullptr; }

    /** Makes the atoms of the window manager's protocols exist, as a window manager would: JUCE
        only takes part in protocols whose atoms exist when it starts. Call before the program starts. */
    void createWindowManagerAtoms()
    {
        for (const auto* name : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "WM_STATE" })
            XInternAtom (display, name, False);
        XSync (display, False);
    }

    /** The mapped top-level windows whose name is exactly name. */
    std::vector<Window> windowsNamed (const juce::String& name)
    {
        std::vector<Window> found;
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) == 0)
            return found;

        for (unsigned int i = 0; i < count; ++i)
        {
            XWindowAttributes attributes {};
            if (XGetWindowAttributes (display, children[i], &attributes) == 0 || attributes.map_state != IsViewable)
                continue;
            XTextProperty text {};
            if (XGetWMName (display, children[i], &text) != 0 && text.value != nullptr)
            {
                if (juce::String::fromUTF8 (reinterpret_cast<const char*> (text.value), (int) text.nitems) == name)
                    found.push_back (children[i]);
                XFree (text.value);
            }
        }
        if (children != nullptr)
            XFree (children);
        return found;
    }

    /** Waits up to timeoutMs for a mapped top-level window of that name. */
    std::optional<Window> waitForWindow (const juce::String& name, int timeoutMs)
    {
        for (int waited = 0; waited < timeoutMs; waited += 20)
        {
            if (const auto windows = windowsNamed (name); ! windows.empty())
                return windows.front();
            juce::Thread::sleep (20);
        }
        return std::nullopt;
    }

    /** Gives the window the keyboard focus, as a window manager would on a click, and waits up to
        timeoutMs until the server reports it focused. */
    bool focus (Window window, int timeoutMs)
    {
        XRaiseWindow (display, window);
        for (int waited = 0; waited < timeoutMs; waited += 50)
        {
            XSetInputFocus (display, window, RevertToParent, CurrentTime);
            XSync (display, False);
            Window focused = 0;
            int revert = 0;
            XGetInputFocus (display, &focused, &revert);
            if (focused == window)
                return true;
            juce::Thread::sleep (50);
        }
        return false;
    }

    /** The process a top-level window says it belongs to (_NET_WM_PID), 0 when it says none. */
    long processOf (Window window)
    {
        const auto property = XInternAtom (display, "_NET_WM_PID", True);
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        long pid = 0;
        if (property != None
            && XGetWindowProperty (display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) == Success
            && data != nullptr && format == 32 && items == 1)
            pid = *reinterpret_cast<long*> (data);
        if (data != nullptr)
            XFree (data);
        return pid;
    }

    juce::Rectangle<int> bounds (Window window)
    {
        XWindowAttributes attributes {};
        XGetWindowAttributes (display, window, &attributes);
        return { attributes.x, attributes.y, attributes.width, attributes.height };
    }

    /** The window's pixel as 0xRRGGBB (24-bit visuals). */
    juce::uint32 pixel (Window window, int x, int y)
    {
        auto* image = XGetImage (display, window, x, y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr)
            return 0xffffffffu;
        const auto value = (juce::uint32) XGetPixel (image, 0, 0) & 0xffffffu;
        XDestroyImage (image);
        return value;
    }

    /** A hash of the pixels of an area of the window: equal hashes, equal pictures. */
    juce::uint64 areaHash (Window window, juce::Rectangle<int> area)
    {
        auto* image = XGetImage (display, window, area.getX(), area.getY(), (unsigned) area.getWidth(),
                                 (unsigned) area.getHeight(), AllPlanes, ZPixmap);
        if (image == nullptr)
            return 0;
        juce::uint64 hash = 1469598103934665603ull;
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
                hash = (hash ^ (juce::uint64) XGetPixel (image, x, y)) * 1099511628211ull;
        XDestroyImage (image);
        return hash;
    }

    /** Sends the window manager's close request, as a title bar's close button does. */
    void requestClose (Window window)
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent (display, window, False, NoEventMask, &event);
        XFlush (display);
    }

private:
    Display* display;
};
} // namespace qv::test
