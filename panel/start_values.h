#ifndef VV_PANEL_START_VALUES_H
#define VV_PANEL_START_VALUES_H

class Widgets;

// Puts the settings record and the dependent controls' sensitivity into their start-up
// state. Sends nothing to the camera; call it before the signals are wired.
void LoadStartValues(Widgets* widgets);

#endif
