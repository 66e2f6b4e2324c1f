// Ending the program releases the ASPI library once, however often the end is asked for.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "FormRig.h"

namespace gui_tests {
namespace {

// Whether the library is in the process (without loading it or keeping a reference).
bool Loaded(const char* path) {
    void* handle = ::dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
}

update::UpdaterOptions WithStubLibrary() {
    update::UpdaterOptions options;
    options.transport.libraryPath = MAVREK_NO_ADAPTER_LIBRARY;
    return options;
}

TEST(QuitApplication, ClosingTheWindowReleasesTheLibrary) {
    FormRig rig;
    app::TForm1& form = rig.Build(app::TForm1::kTick, WithStubLibrary());
    ASSERT_EQ(rig.answerer.seen.size(), 1u);
    ASSERT_TRUE(Loaded(MAVREK_NO_ADAPTER_LIBRARY)) << "the library stays loaded after a failed start";

    form.RequestWindowClose();
    EXPECT_TRUE(form.QuitRequested());
    EXPECT_FALSE(Loaded(MAVREK_NO_ADAPTER_LIBRARY));
    form.Logic().QuitApplication();
    EXPECT_FALSE(Loaded(MAVREK_NO_ADAPTER_LIBRARY));
}

// A reference held outside the program shows a second release: it would drop that one too.
TEST(QuitApplication, LaterCallsReleaseNothing) {
    FormRig rig;
    app::TForm1& form = rig.Build(app::TForm1::kTick, WithStubLibrary());
    void* ownReference = ::dlopen(MAVREK_NO_ADAPTER_LIBRARY, RTLD_NOW);
    ASSERT_NE(ownReference, nullptr);

    form.RequestWindowClose();
    form.Logic().QuitApplication();
    form.btnExitClick();
    form.Logic().QuitApplication();
    EXPECT_TRUE(Loaded(MAVREK_NO_ADAPTER_LIBRARY));

    ::dlclose(ownReference);
    EXPECT_FALSE(Loaded(MAVREK_NO_ADAPTER_LIBRARY));
}

}  // namespace
}  // namespace gui_tests
