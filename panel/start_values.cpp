/*
 * Loads the settings before refreshing the controls, because the zoom, focus and white balance
 * rules read mode variables rather than their lists.
 */
#include "panel/start_values.h"

#include <cstdio>

#include "camera/operations.h"
#include "panel/widgets.h"

void LoadStartValues(Widgets* widgets) {
    LoadStartSettings();

    puts(" Connecting to camera was succesfull");

    widgets->Set_Gui_controls_ZoomMode();
    widgets->Set_Gui_controls_FocusMode();
    widgets->Set_Gui_controls_AWB();
    widgets->Set_Gui_controls_AEX();
    widgets->Set_Gui_SpecLevels();
    widgets->Set_Gui_IS_control();
}
