#include "app/qt/DisplayWatch.h"

#include <dlfcn.h>

#include <QGuiApplication>

namespace app {

DisplayWatch::DisplayWatch() {
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 == nullptr || x11->connection() == nullptr) return;
    // libxcb is already loaded by Qt's X11 platform; its error check is taken from there rather
    // than linked, so that the program needs no X11 library of its own.
    void* library = ::dlopen("libxcb.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (library == nullptr) return;
    hasError_ = reinterpret_cast<int (*)(xcb_connection_t*)>(::dlsym(library, "xcb_connection_has_error"));
    ::dlclose(library);  // the platform keeps it loaded
    if (hasError_ != nullptr) connection_ = x11->connection();
}

bool DisplayWatch::Lost() const { return connection_ != nullptr && hasError_(connection_) != 0; }

}  // namespace app
