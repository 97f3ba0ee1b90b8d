#ifndef VV_CAMERA_OPERATIONS_H
#define VV_CAMERA_OPERATIONS_H

// The operator's actions, one function each: which command goes out, with which value byte,
// and which setting is stored. The panel's handlers and lensctl both call these, so the same
// action sends the same frames from either. Each returns the command status (kStatusOk on
// success); an action of two frames sends both and returns the first failure.
//
// Values arrive as the operator means them: a speed as the speed, a mode as one of the modes
// below (their numbers are the panel's list rows), sliders as the byte or integer the control
// reads, switches as on/off, and the other lists as settings numbered as their rows.

// The ranges of the panel's controls that the camera link itself depends on.
constexpr unsigned char kMaxSpeed = 15;  // four bits of a drive command
constexpr int kMaxZoomPosition = 0x3FFF;
constexpr unsigned char kMaxWhiteBalanceGain = 20;
constexpr unsigned char kMaxIris = 13;

// The modes, by the order of the panel's lists.
constexpr unsigned char kZoomContinuous = 0;
constexpr unsigned char kZoomPositioning = 2;
constexpr unsigned char kFocusAuto = 0;
constexpr unsigned char kFocusManual = 1;
constexpr unsigned char kFocusOther = 2;
constexpr unsigned char kWhiteBalanceAuto = 0;
constexpr unsigned char kWhiteBalanceOnePush = 1;
constexpr unsigned char kWhiteBalanceManual = 2;

// The settings record as the panel opens, before any control is used; sends nothing.
void LoadStartSettings();

// Zoom. The drive commands run at zoomSpeed.
unsigned char ZoomIn();
unsigned char ZoomOut();
unsigned char ZoomStop();
void SetZoomSpeed(unsigned char speed);  // taken by the next drive command; nothing is sent
// Modes 0 and 1 drive, kZoomPositioning positions; nothing is sent.
void SetZoomMode(unsigned char mode);
unsigned char SetZoomPosition(int position);  // low 14 bits, high byte first
unsigned char GoToZoomPosition();  // sends only in the positioning mode, else returns kStatusOk

// Focus. The drive commands run at focusSpeed.
unsigned char FocusTele();
unsigned char FocusWide();
unsigned char FocusStop();
void SetFocusSpeed(unsigned char speed);
// Recording the mode and sending it are two steps: the panel updates its controls between them.
void SetFocusMode(unsigned char mode);
unsigned char SendFocusMode();  // a mode past the list sends nothing and returns kStatusOk

// White balance
void SetWhiteBalanceMode(unsigned char mode);
unsigned char SendWhiteBalanceMode();  // a mode past the list sends nothing and returns kStatusOk
unsigned char PushWhiteBalance();
unsigned char SetRedGain(unsigned char gain);  // limited to kMaxWhiteBalanceGain
unsigned char SetBlueGain(unsigned char gain);

// Exposure
unsigned char SetManualExposure(bool on);
unsigned char SetManualGain(unsigned char gain);
unsigned char SetIris(unsigned char iris);  // limited to kMaxIris
unsigned char SetShutter(unsigned char setting);

// Image enhancement
unsigned char SetWideDynamicRange(bool on);
unsigned char SetWdrLevel(unsigned char level);
unsigned char SetNoiseReduction(bool on);
unsigned char SetDnrLevel(unsigned char level);
unsigned char SetVideoMode(unsigned char setting);
unsigned char SetApertureGain(unsigned char setting);
unsigned char SetMirror(bool on);
unsigned char SetFlip(bool on);
unsigned char SetFreeze(bool on);
unsigned char SetStabilizer(bool on);
unsigned char SetStabilizerLevel(unsigned char setting);
unsigned char SetStabilizerFilter(unsigned char setting);

#endif
