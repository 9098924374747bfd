// The control map of the XInput pad: its 20 controls (control k is joystick
// number k + 1; control 20, the disconnected flag, stays unbound) on the
// standard elements of the "Default" context, with the "GUID" line.
#pragma once
#include <string>

// The pad's device name, which is also the file's stem and GUID text.
extern const char* const kPadMapDeviceName;
// The settings text of the file.
std::string PadMapText();
bool WritePadMap(const std::string& path, std::string* error);
