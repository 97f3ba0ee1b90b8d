#ifndef VV_CONTROL_ACTIONS_H
#define VV_CONTROL_ACTIONS_H

#include <functional>
#include <initializer_list>
#include <optional>

#include "control/told_state.h"

// The steps operations are made of: the camera operations, each recording in the told state
// what the module took. A step returns the transfer's status; what failed is not recorded.
// A command that needs a mode (focus tele needs manual focus, a WDR level needs WDR on) first
// sets it, unless the module was already told so, as an operator at the panel would.
namespace control::actions {

// Runs the steps in order and stops at the first that fails.
unsigned char InOrder(std::initializer_list<std::function<unsigned char()>> steps);

// Sends a switch and, once the module has it, records it.
unsigned char Remember(std::optional<bool>& told, bool on, unsigned char (*send)(bool));
// Sets a switch another command needs, unless the module was told so.
unsigned char Ensure(std::optional<bool>& told, unsigned char (*send)(bool));
// Sends a value and, once the module has it, records it.
unsigned char RememberValue(std::optional<unsigned>& told, unsigned value,
                            unsigned char (*send)(unsigned char));

unsigned char SelectFocusMode(ToldState& told, unsigned char mode);
unsigned char SelectWhiteBalanceMode(ToldState& told, unsigned char mode);
unsigned char EnsureWhiteBalanceMode(ToldState& told, unsigned char mode);

unsigned char GoToZoomPosition(ToldState& told, unsigned position);
unsigned char ZoomDrive(ToldState& told, int direction);   // +1 in, -1 out, 0 stop
unsigned char FocusDrive(ToldState& told, int direction);  // +1 tele, -1 wide, 0 stop
unsigned char PushWhiteBalanceOnce(ToldState& told);

}  // namespace control::actions

#endif
