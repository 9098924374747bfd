// The "ControllerExLib" script library: touch queries answered from the
// mouse pointer. The pointer is the one touch, down while the current
// player's controller holds its left mouse button; tilt is not available.
// A touch keeps its id (a serial counted up as touches begin) until a
// GetNumTouches call sees the button up.
#pragma once

// Clears the touch-active flag and the serial, as at start-up.
void ControllerExLibReset();
