// The window's side of a --release bundle: its check's verdict told before the window is made
// (a refusal in a message box), and where the release came from shown on the window.
#pragma once

#include "app/terminal/ReleaseBundle.h"
#include "runlog/ReleaseSource.h"

namespace runlog {
class RunRecorder;
}

namespace app {

class TForm1;

// Each line of the check on standard error and in the log. A refused bundle is shown in a
// message box and false is returned: the program then ends without making the window. An
// accepted one is recorded as the run's release source.
bool AcceptBundleInWindow(const terminal::CheckedBundle& check, runlog::RunRecorder& recorder);

// The window's title gains who signed the release; the target version field's tooltip tells
// the bundle, the key and the signed comment. The form's controls stay where they are.
void ShowReleaseSource(TForm1& form, const runlog::ReleaseSource& source);

}  // namespace app
