// The application's style with the icons of the overflow buttons of menu
// bars and tool bars (the ">>" shown when their items do not fit) made
// when first drawn. Qt gives every menu bar that button, hidden, with its
// icon loaded from an image file at once: reading that file loads Qt's
// image-format plugins and their libraries, some milliseconds and some
// hundreds of kilobytes before the first window is shown, for a button a
// fixed-size window never shows. The icon drawn, when it is drawn, is the
// style's own.
#pragma once

namespace nvx::gui {

// Puts the application's style (Qt's choice, or -style's) behind one that
// defers those icons. Call once the application is made, before the first
// window.
void deferOverflowIcons();

}  // namespace nvx::gui
