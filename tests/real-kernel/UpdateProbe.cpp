// Runs the program's update logic from a terminal, through the ASPI library beside this
// executable, as the program does after its start-up: discovery, family, matching, then the
// update when Update is left enabled. It answers and prints boxes as `mavrek --headless --yes`
// does and ends with the same exit codes.
#include "ConsoleShell.h"
#include "package/EmbeddedPackage.h"
#include "update/Updater.h"

int main() {
    realkernel::ConsoleShell shell;
    shell.echo = true;
    update::Updater updater(shell, package::EmbeddedPackageBytes());
    updater.PrepareAtStartup();
    if (shell.quit || !shell.controlsVisible || !shell.updateEnabled) return 2;
    shell.updating = true;
    updater.bbFlashClick();
    updater.QuitApplication();
    return shell.ExitCode();
}
