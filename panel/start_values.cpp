#include "start_values.h"

#include <cstdio>

#include "camera_settings.h"
#include "widgets.h"

namespace {
constexpr unsigned char kExposureModeMarker = '0';
}

void LoadStartValues(Widgets* widgets) {
    unsigned char defaultValues[kDefaultValueCount] = {};
    LoadDefaultValuesAtStartUp(defaultValues);

    zoomPos = defaultValues[kDefaultZoomPos];
    zoomSpeed = defaultValues[kDefaultZoomSpeed];
    focusSpeed = defaultValues[kDefaultFocusSpeed];
    manualgain = defaultValues[kDefaultManualGain];
    manualShutter = defaultValues[kDefaultManualShutter];
    manualIris = defaultValues[kDefaultManualIris];
    wdrLevel = defaultValues[kDefaultWdrLevel];
    dnrLevel = defaultValues[kDefaultDnrLevel];
    manRedGain = defaultValues[kDefaultManRedGain];
    manBlueGain = defaultValues[kDefaultManBlueGain];
    stableizerLevel = defaultValues[kDefaultStableizerLevel];
    stableizerFilter = defaultValues[kDefaultStableizerFilter];
    aperatureGain = defaultValues[kDefaultAperatureGain];
    videoMode = defaultValues[kDefaultVideoMode];

    // The modes start at row 0 whatever row the window file preselects.
    zoomMode = 0;
    focusMode = 0;
    awbModus = 0;
    aexModus = kExposureModeMarker;

    puts(" Connecting to camera was succesfull");

    widgets->Set_Gui_controls_ZoomMode();
    widgets->Set_Gui_controls_FocusMode();
    widgets->Set_Gui_controls_AWB();
    widgets->Set_Gui_controls_AEX();
    widgets->Set_Gui_SpecLevels();
    widgets->Set_Gui_IS_control();
}
