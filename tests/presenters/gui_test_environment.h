#pragma once
// Every window test of this folder runs against its own X server with a
// QGuiApplication on the test's main thread.

class QGuiApplication;

namespace velmora::presenters::testing {

// The application, made by the environment before the first test.
QGuiApplication& GuiApplication();

}  // namespace velmora::presenters::testing
