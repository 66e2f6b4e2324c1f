// What the form's presenter asks of a window besides the Shell that the logic talks to: the
// texts it sets at start, the state of its close box, and the display of an exception.
#pragma once

#include <string_view>

namespace app {

class FormView {
public:
    virtual ~FormView() = default;

    virtual void SetCaption(std::string_view text) = 0;
    virtual void SetVersionText(std::string_view text) = 0;
    // Whether the caption shows the system menu with its close box.
    virtual bool SystemMenuShown() const = 0;
    // Shows the exception being handled; called from inside a catch block.
    virtual void ShowCurrentException() = 0;
};

}  // namespace app
