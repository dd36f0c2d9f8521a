// The QApplication of the widget tests: made once, before the first test, on
// the offscreen platform, with the application object beside it.
#pragma once

namespace platform_test {

// Lets posted events and deferred deletions run.
void ProcessEvents();

}  // namespace platform_test
