// Removing the installed product, from the command line or the menu entry's action.
#pragma once

namespace orbinet::app {

// Removes the product and prints each place it removed; 0 when it is gone, 1 after printing why
// not.
int run_uninstall();

}  // namespace orbinet::app
