pragma Singleton
import QtQml

// What a page asks of the window that shows it. Pages emit these; the window (main.qml) is the
// one that answers them, always for the page on top of its stack.
QtObject {
    // Ends the application.
    signal quitRequested()
    // Dismisses the notification page on top: the engine is told, the page goes.
    signal dismissRequested()
    // Goes back one page.
    signal backRequested()
    // Goes back to the home page.
    signal homeRequested()
}
