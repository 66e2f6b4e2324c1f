// mavrek-screenshot: a small helper for running the program on an X server without a person at
// it (the demo under Xvfb). It waits for windows by title, saves the screen or one window as a
// PNG file, lists the windows on screen, and asks windows to close as their close box would.
//
//   mavrek-screenshot [--wait-for TITLE]... [--timeout S] [--settle MS] [--window TITLE] OUT.png
//   mavrek-screenshot --list
//   mavrek-screenshot --close TITLE...
//
// It talks to the X server named by DISPLAY directly (xcb); Qt only writes the PNG file.
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QImage>
#include <QStringList>

namespace {

// The geometry fields stay zero when Place cannot read the window's geometry.
struct WindowInfo {
    xcb_window_t id = 0;
    std::string title;
    int x = 0;  // position on the screen
    int y = 0;
    int width = 0;
    int height = 0;
};

// xcb allocates its replies with malloc, so they are released with std::free. A null reply stays
// null.
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
ReplyPtr<Reply> Own(Reply* reply) {
    return ReplyPtr<Reply>(reply, &std::free);
}

// Owns one xcb connection for its whole life. Copying is deleted so the connection is disconnected
// exactly once. xcb_connect(nullptr, ...) uses DISPLAY and stores the chosen screen number.
class XServer {
public:
    XServer() : connection_(xcb_connect(nullptr, &screenNumber_)) {}
    ~XServer() { xcb_disconnect(connection_); }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // xcb_connection_has_error reports a failed connect. Screen() is null when the screen number
    // is beyond the server's roots. Every other method relies on both checks having passed.
    bool Connected() const { return xcb_connection_has_error(connection_) == 0 && Screen() != nullptr; }

    // Steps through the roots to the screen DISPLAY chose. For example, ":0.1" gives 1, so the
    // loop steps once.
    xcb_screen_t* Screen() const {
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
        for (int i = 0; i < screenNumber_ && it.rem > 0; ++i) xcb_screen_next(&it);
        return it.rem > 0 ? it.data : nullptr;
    }

    // only_if_exists is 0, so a missing atom is created rather than reported. A failed reply
    // yields XCB_ATOM_NONE.
    xcb_atom_t Atom(const char* name) {
        auto reply = Own(xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
        return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    }

    // Every viewable window that has a title, at any depth (a window manager puts the
    // program's windows inside frames of its own).
    std::vector<WindowInfo> TitledWindows() {
        std::vector<WindowInfo> found;
        // The walk starts at the chosen screen's root. Screen() is dereferenced here without a
        // check, so callers must test Connected first.
        Collect(Screen()->root, found);
        return found;
    }

    // Reads a rectangle of the root window in Z-pixmap format, with all planes selected by the ~0u
    // mask.
    std::optional<QImage> Grab(int x, int y, int width, int height) {
        xcb_screen_t* screen = Screen();
        auto reply = Own(xcb_get_image_reply(
            connection_,
            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                          static_cast<std::uint16_t>(height), ~0u),
            nullptr));
        if (!reply) return std::nullopt;
        // 24-bit colour in 32-bit pixels, the usual (and Xvfb's) layout.
        if (reply->depth != 24 && reply->depth != 32) return std::nullopt;
        const int length = xcb_get_image_data_length(reply.get());
        // This ensures 4 bytes per pixel for the whole rectangle before QImage reads it. For
        // example, 640x480 needs at least 1228800 bytes.
        if (length < width * height * 4) return std::nullopt;
        // The QImage only points into the reply's buffer, which is freed when the function
        // returns. copy() makes an image that owns its pixels.
        QImage image(xcb_get_image_data(reply.get()), width, height, width * 4, QImage::Format_RGB32);
        return image.copy();
    }

    // Asks the window to close, as its close box would.
    void RequestClose(xcb_window_t window) {
        // This is a WM_PROTOCOLS client message: data32[0] names the WM_DELETE_WINDOW protocol and
        // data32[1] carries the timestamp.
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = Atom("WM_PROTOCOLS");
        event.data.data32[0] = Atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        // Checked, so that the server has handled the request before this tool disconnects:
        // a request still unread when the connection closes may be dropped.
        const xcb_void_cookie_t cookie = xcb_send_event_checked(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                                                reinterpret_cast<const char*>(&event));
        // A refused request is only reported on stderr, so the caller cannot tell it apart from
        // success.
        if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
            std::fprintf(stderr, "mavrek-screenshot: close request refused (X error %d)\n", error->error_code);
            std::free(error);
        }
    }

private:
    // Walks the tree depth first, each parent before its descendants, in the order xcb_query_tree
    // returns. An untitled window is still searched, but a window that is not viewable is skipped
    // together with its whole subtree.
    void Collect(xcb_window_t window, std::vector<WindowInfo>& found) {
        auto tree = Own(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
        if (!tree) return;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        for (int i = 0; i < count; ++i) {
            const xcb_window_t child = children[i];
            auto attributes = Own(
                xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, child), nullptr));
            if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
            const std::string title = Title(child);
            if (!title.empty()) {
                WindowInfo info;
                info.id = child;
                info.title = title;
                Place(info);
                found.push_back(info);
            }
            Collect(child, found);
        }
    }

    // Tries _NET_WM_NAME first and then WM_NAME, taking the first non-empty value in 8-bit format.
    // The length argument counts 4-byte units, so at most 4096 bytes are read. An empty result
    // keeps the window out of the list.
    std::string Title(xcb_window_t window) {
        for (const xcb_atom_t property : {Atom("_NET_WM_NAME"), static_cast<xcb_atom_t>(XCB_ATOM_WM_NAME)}) {
            auto reply = Own(xcb_get_property_reply(
                connection_, xcb_get_property(connection_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
                nullptr));
            if (reply && reply->format == 8) {
                const int length = xcb_get_property_value_length(reply.get());
                if (length > 0) return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
            }
        }
        return {};
    }

    // Geometry gives only the size, because its x and y are relative to the parent. The position
    // is therefore translated to root coordinates. If either reply fails, the fields are left as
    // they were.
    void Place(WindowInfo& info) {
        auto geometry = Own(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, info.id), nullptr));
        auto origin = Own(xcb_translate_coordinates_reply(
            connection_, xcb_translate_coordinates(connection_, info.id, Screen()->root, 0, 0), nullptr));
        if (geometry && origin) {
            info.x = origin->dst_x;
            info.y = origin->dst_y;
            info.width = geometry->width;
            info.height = geometry->height;
        }
    }

    int screenNumber_ = 0;
    xcb_connection_t* connection_;
};

// Returns the first window, in TitledWindows order, whose title exactly equals any of the given
// titles.
std::optional<WindowInfo> FindWindow(XServer& x, const QStringList& titles) {
    for (const WindowInfo& window : x.TitledWindows()) {
        if (titles.contains(QString::fromStdString(window.title))) return window;
    }
    return std::nullopt;
}

// The returned 1 becomes main's exit status.
int Fail(const QString& text) {
    std::fprintf(stderr, "mavrek-screenshot: %s\n", qUtf8Printable(text));
    return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Screenshots and window requests on an X server."));
    parser.addHelpOption();
    const QCommandLineOption waitFor(QStringLiteral("wait-for"),
                                     QStringLiteral("Wait until a window with this title is shown (repeatable: any)."),
                                     QStringLiteral("title"));
    const QCommandLineOption timeout(QStringLiteral("timeout"), QStringLiteral("Longest wait in seconds (default 20)."),
                                     QStringLiteral("seconds"), QStringLiteral("20"));
    const QCommandLineOption settle(QStringLiteral("settle"),
                                    QStringLiteral("Pause after the window appears, for painting (default 500)."),
                                    QStringLiteral("ms"), QStringLiteral("500"));
    const QCommandLineOption window(QStringLiteral("window"),
                                    QStringLiteral("Save only the window with this title instead of the screen."),
                                    QStringLiteral("title"));
    const QCommandLineOption list(QStringLiteral("list"), QStringLiteral("List the titled windows on screen."));
    const QCommandLineOption close(QStringLiteral("close"),
                                   QStringLiteral("Ask every window with one of the given titles to close."));
    parser.addOptions({waitFor, timeout, settle, window, list, close});
    parser.addPositionalArgument(QStringLiteral("output"), QStringLiteral("PNG file to write (or titles for --close)."));
    // process() exits the program by itself on --help or on an option it does not know.
    parser.process(application);

    XServer x;
    if (!x.Connected()) return Fail(QStringLiteral("cannot connect to the X server (DISPLAY=%1)").arg(qEnvironmentVariable("DISPLAY")));

    // Each line shows the window id in hex, then width x height + x + y on the screen, then the
    // title.
    if (parser.isSet(list)) {
        for (const WindowInfo& w : x.TitledWindows()) {
            std::printf("0x%08x %dx%d+%d+%d \"%s\"\n", w.id, w.width, w.height, w.x, w.y, w.title.c_str());
        }
        return 0;
    }
    // For --close, the positional arguments are the titles. Every matching window is counted,
    // including one whose request the server refused.
    if (parser.isSet(close)) {
        const QStringList titles = parser.positionalArguments();
        int closed = 0;
        for (const WindowInfo& w : x.TitledWindows()) {
            if (titles.contains(QString::fromStdString(w.title))) {
                x.RequestClose(w.id);
                ++closed;
            }
        }
        std::printf("%d\n", closed);
        return 0;
    }

    if (parser.positionalArguments().size() != 1) return Fail(QStringLiteral("give exactly one output file"));
    const QString output = parser.positionalArguments().front();

    if (parser.isSet(waitFor)) {
        const QStringList titles = parser.values(waitFor);
        // toInt() yields 0 for text that is not a number. With a timeout of 0 the deadline is now,
        // so the window is looked for once before the tool fails. A settle value that is not a
        // number likewise gives no pause.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(parser.value(timeout).toInt());
        // Polls every 100 ms, and each poll walks the whole window tree again.
        while (!FindWindow(x, titles)) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return Fail(QStringLiteral("no window titled \"%1\" within %2 s").arg(titles.join(QStringLiteral("\" or \"")), parser.value(timeout)));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(parser.value(settle).toInt()));
    }

    xcb_screen_t* screen = x.Screen();
    // Without --window, the whole screen is saved.
    int left = 0, top = 0, width = screen->width_in_pixels, height = screen->height_in_pixels;
    if (parser.isSet(window)) {
        const auto found = FindWindow(x, {parser.value(window)});
        if (!found) return Fail(QStringLiteral("no window titled \"%1\" on screen").arg(parser.value(window)));
        // Only the part of the window that lies on the screen.
        left = std::max(0, found->x);
        top = std::max(0, found->y);
        width = std::min<int>(found->x + found->width, screen->width_in_pixels) - left;
        height = std::min<int>(found->y + found->height, screen->height_in_pixels) - top;
        if (width <= 0 || height <= 0) return Fail(QStringLiteral("the window lies outside the screen"));
    }
    const std::optional<QImage> image = x.Grab(left, top, width, height);
    if (!image) return Fail(QStringLiteral("cannot read the screen's pixels (only 24-bit colour is supported)"));
    if (!image->save(output, "PNG")) return Fail(QStringLiteral("cannot write %1").arg(output));
    std::printf("%s\n", qUtf8Printable(output));
    return 0;
}
